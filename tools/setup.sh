#!/usr/bin/env bash
# Installs the Debian packages that building and testing Quorlin need, when any is missing, and
# generates the locale the tests run under. Only these steps need root: they run directly as root,
# through sudo for another user when sudo is there, and otherwise the script stops before anything
# is built, naming what to install. Does nothing when everything is already there. Packages named
# on its command line are installed with the others.
set -euo pipefail

packages=(
  cmake make
  g++-mingw-w64-i686 binutils-mingw-w64-i686 mingw-w64-tools
  g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64
  libwine-dev wine wine32:i386 wine64
  clang lld  # the contract test built as the host is built, in Microsoft's ABI
  xvfb xauth
  x11-utils  # xprop, the client that holds a session's display until the session ends
  googletest
  locales
  wixl msitools faketime
  shellcheck
)
# A command that needs more (the coverage command's gcovr) names it: tools/setup.sh PACKAGE...
packages+=("$@")

# Wine takes the ANSI code page from the Linux locale it runs under, and a locale that isn't
# generated falls back to C: the recorder's multi-byte test run needs ja_JP.UTF-8 to exist.
wanted_locale="ja_JP.UTF-8"

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
locale_missing=false
locale -a 2>/dev/null | grep -qix 'ja_JP\.utf-\?8' || locale_missing=true
add_i386=false
dpkg --print-foreign-architectures | grep -qx i386 || add_i386=true

if [ ${#missing[@]} -eq 0 ] && ! $locale_missing; then
  exit 0
fi

# How this script gets root for the steps that need it; empty when it can't.
if [ "$(id -u)" -eq 0 ]; then
  as_root=()
elif command -v sudo >/dev/null 2>&1; then
  as_root=(sudo)
else
  steps=()
  if [ ${#missing[@]} -gt 0 ]; then
    $add_i386 && steps+=("dpkg --add-architecture i386")
    steps+=("apt-get update" "apt-get install ${missing[*]}")
  fi
  $locale_missing && steps+=("echo '$wanted_locale UTF-8' >>/etc/locale.gen" "locale-gen")
  needed=$(printf ' && %s' "${steps[@]}")
  echo "setup: installing needs root, and there is no sudo; as root, run:${needed# &&}; then run this again" >&2
  exit 1
fi

if [ ${#missing[@]} -gt 0 ]; then
  echo "setup: installing ${missing[*]}" >&2
  if $add_i386; then
    "${as_root[@]}" dpkg --add-architecture i386
  fi
  "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -qq
  "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive \
    apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

if $locale_missing; then
  echo "setup: generating locale $wanted_locale" >&2
  if grep -qE "^#[[:space:]]*$wanted_locale UTF-8\$" /etc/locale.gen 2>/dev/null; then
    "${as_root[@]}" sed -i -E "s/^#[[:space:]]*($wanted_locale UTF-8)\$/\1/" /etc/locale.gen
  elif ! grep -qx "$wanted_locale UTF-8" /etc/locale.gen 2>/dev/null; then
    echo "$wanted_locale UTF-8" | "${as_root[@]}" tee -a /etc/locale.gen >/dev/null
  fi
  "${as_root[@]}" locale-gen >/dev/null
fi
