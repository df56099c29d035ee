#!/usr/bin/env bash
# Installs the Debian packages that building and testing Quorlin need, when any is missing.
# Runs as root on Debian 12; does nothing when everything is already there.
set -euo pipefail

packages=(
  cmake make
  g++-mingw-w64-i686 binutils-mingw-w64-i686 mingw-w64-tools
  g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64
  libwine-dev wine wine32:i386 wine64
  xvfb xauth
  googletest
  locales
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  if [ "$(id -u)" -ne 0 ]; then
    echo "setup: missing packages (${missing[*]}); run as root to install them" >&2
    exit 1
  fi
  echo "setup: installing ${missing[*]}" >&2
  if ! dpkg --print-foreign-architectures | grep -qx i386; then
    dpkg --add-architecture i386
  fi
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# Wine takes the ANSI code page from the Linux locale it runs under, and a locale that isn't
# generated falls back to C: the recorder's multi-byte test run needs ja_JP.UTF-8 to exist.
wanted_locale="ja_JP.UTF-8"
if ! locale -a 2>/dev/null | grep -qix 'ja_JP\.utf-\?8'; then
  if [ "$(id -u)" -ne 0 ]; then
    echo "setup: locale $wanted_locale missing; run as root to generate it" >&2
    exit 1
  fi
  echo "setup: generating locale $wanted_locale" >&2
  if grep -qE "^#[[:space:]]*$wanted_locale UTF-8\$" /etc/locale.gen 2>/dev/null; then
    sed -i -E "s/^#[[:space:]]*($wanted_locale UTF-8)\$/\1/" /etc/locale.gen
  elif ! grep -qx "$wanted_locale UTF-8" /etc/locale.gen 2>/dev/null; then
    echo "$wanted_locale UTF-8" >>/etc/locale.gen
  fi
  locale-gen >/dev/null
fi
