#!/usr/bin/env bash
# Builds one Windows Installer package from packaging/Quorlin.wxs with wixl, the same bytes for the
# same sources: the staged files and the package's dates take the commit's time, the package code is
# given. wixl has no element for the RemoveRegistry table, so the counts the package takes over from
# an earlier regsvr32 registration (Counts-ARCH.txt, written by the harvest) are added to it after.
# Usage: pack.sh WXS STAGE_DIR OUTPUT ARCH VERSION PRODUCT_CODE PACKAGE_CODE SOURCE_DATE_EPOCH
#   STAGE_DIR holds x86/Quorlin.dll, Registry-x86.wxi and Counts-x86.txt, and for x64 the same of x64.
# The package appears whole at OUTPUT or not at all.
set -euo pipefail
wxs="$(cd "$(dirname "$1")" && pwd)/$(basename "$1")"
stage="$2" output="$3" arch="$4" version="$5" product_code="$6" package_code="$7" epoch="$8"

archs=(x86)
[ "$arch" = x64 ] && archs+=(x64)

# The component that carries each architecture's DLL, as Quorlin.wxs names it.
component_of() { case "$1" in x86) echo Dll32 ;; x64) echo Dll64 ;; esac; }

cd "$stage"
# The cabinet keeps each file's time.
for a in "${archs[@]}"; do
  touch -h -d "@$epoch" "$a/Quorlin.dll"
done

# wixl stamps the package with the time it runs and a random package code; it runs at the commit's
# time, and the package code is replaced below.
packing="$output.packing"
rm -f "$packing"
when="@$(TZ=UTC date -u -d "@$epoch" '+%Y-%m-%d %H:%M:%S')"
TZ=UTC faketime -f "$when" wixl -a "$arch" -D Arch="$arch" -D Version="$version" -D ProductCode="$product_code" \
  -I "$stage" -o "$packing" "$wxs"

# The RemoveRegistry table: each count value that a regsvr32 registration leaves, removed at install.
idt="$stage/RemoveRegistry.idt"
{
  printf 'RemoveRegistry\tRoot\tKey\tName\tComponent_\r\n'
  printf 's72\ti2\tl255\tL255\ts72\r\n'
  printf 'RemoveRegistry\tRemoveRegistry\r\n'
  for a in "${archs[@]}"; do
    n=0
    while IFS=$'\t' read -r key name; do
      n=$((n + 1))
      printf 'TakeOver%s_%d\t0\t%s\t%s\t%s\r\n' "$a" "$n" "$key" "$name" "$(component_of "$a")"
    done <"Counts-$a.txt"
  done
} >"$idt"
TZ=UTC faketime -f "$when" msibuild "$packing" -i "$idt"

template=$(msiinfo suminfo "$packing" | sed -n 's/^Template: //p')
TZ=UTC faketime -f "$when" msibuild "$packing" -s "Quorlin" "Vantrel" "$template" "$package_code"
mv -f "$packing" "$output"
