#!/usr/bin/env bash
# Arms the system heap's checks in a prefix of the build tree's tests: every Windows program of the
# build, and the system's msiexec, regsvr32 and cscript that install, register and load the DLL,
# runs with them there, and a heap error that any of them prints fails its test (tools/test-run).
#   heap-check.sh arm BUILD_DIR
# reads the checks from BUILD_DIR/heap-checks (written by cmake/Tests.cmake), one a line:
#   flags FLAGS          every program's checks
#   program NAME FLAGS   the checks of the program NAME.exe, where they are not the others'
#   probe PATH           a heap probe of the other bitness, for the programs of that bitness
# sets GlobalFlag FLAGS for each program, turns Wine's crash dialog off (a crash then ends its
# program at once instead of waiting on a debugger's window), and fails unless the build's heap
# probe, and each further probe, reads FLAGS back in a process of its own. The prefix is
# WINEPREFIX_QUORLIN's (tools/wine-env.sh), made from the tree's template when it is missing.
# Wine 8 reads the GlobalFlag of a program's file name under Image File Execution Options when it
# starts. 0xF0 is tail checking, free checking, parameter validation and the whole heap validated at
# every heap call; 0x70 is the first three alone.
set -euo pipefail
tools="$(cd "$(dirname "$0")" && pwd)"

ifeo='HKEY_LOCAL_MACHINE\Software\Microsoft\Windows NT\CurrentVersion\Image File Execution Options'

usage() {
  echo "usage: heap-check.sh arm BUILD_DIR" >&2
  exit 2
}

programs() {
  (cd "$QUORLIN_BUILD/bin" && ls ./*.exe) | sed 's|^\./||'
  printf '%s\n' msiexec.exe regsvr32.exe cscript.exe
}

# Applies a registry script to the prefix, in each registry view its programs read: a 64-bit
# prefix's 32-bit programs read the 32-bit view.
apply() {
  local reg
  reg="$(mktemp --suffix=.reg)"
  cat >"$reg"
  "$QUORLIN_WINE" regedit /s "Z:${reg//\//\\}"
  if [ "$WINEARCH" = win64 ]; then
    wine regedit /s "Z:${reg//\//\\}"
  fi
  rm -f "$reg"
}

# The checks of one program: its own line when it has one, else every program's.
flags_of() {
  local own
  own="$(awk -v name="${1%.exe}" '$1 == "program" && $2 == name { print $3 }' "$checks")"
  echo "${own:-$flags}"
}

arm() {
  local name status=0
  {
    printf 'REGEDIT4\r\n\r\n[HKEY_CURRENT_USER\\Software\\Wine\\WineDbg]\r\n"ShowCrashDialog"=dword:00000000\r\n\r\n'
    for name in $(programs); do
      printf '[%s\\%s]\r\n"GlobalFlag"=dword:%08x\r\n\r\n' "$ifeo" "$name" "$(flags_of "$name")"
    done
  } | apply
  for name in "$QUORLIN_BUILD/bin/heap_probe.exe" $(awk '$1 == "probe" { print $2 }' "$checks"); do
    "$QUORLIN_WINE" "$name" "$flags" || status=1
  done
  [ "$status" -eq 0 ] || echo "heap-check: the heap checks $flags are not in force in $WINEPREFIX" >&2
  return "$status"
}

if [ $# -ne 2 ] || [ "$1" != arm ]; then
  usage
fi
QUORLIN_BUILD="$(cd "$2" && pwd)"
checks="$QUORLIN_BUILD/heap-checks"
flags="$(awk '$1 == "flags" { print $2 }' "$checks")"
# shellcheck source=tools/wine-env.sh
. "$tools/wine-env.sh"
wine_session_begin
trap wine_session_end EXIT
arm
