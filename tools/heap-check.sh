#!/usr/bin/env bash
# The heap fixture of a build tree's tests (cmake/Tests.cmake runs it before and after them): every
# Windows program of the build, and the system's msiexec, regsvr32 and cscript that install, register
# and load the DLL, runs with the system heap's checks; a heap error that any of them prints fails
# its test (tools/test-run).
#   heap-check.sh arm BUILD_DIR FLAGS [NAME.exe=FLAGS...] [PROBE.exe...]
#       sets GlobalFlag FLAGS for each program (NAME.exe its own FLAGS), turns Wine's crash dialog
#       off (a crash then ends its program at once instead of waiting on a debugger's window), and
#       fails unless the build's
#       heap probe, and each PROBE given (the probe of the other bitness), reads FLAGS back in a
#       process of its own
#   heap-check.sh disarm BUILD_DIR
#       takes the checks away again (the main command's demo runs without them)
# Wine 8 reads the GlobalFlag of a program's file name under Image File Execution Options when it
# starts. 0xF0 is tail checking, free checking, parameter validation and the whole heap validated at
# every heap call; 0x70 is the first three alone.
set -euo pipefail
tools="$(cd "$(dirname "$0")" && pwd)"

ifeo='HKEY_LOCAL_MACHINE\Software\Microsoft\Windows NT\CurrentVersion\Image File Execution Options'
probe=heap_probe.exe

programs() {
  (cd "$1/bin" && ls *.exe)
  echo msiexec.exe
  echo regsvr32.exe
  echo cscript.exe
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

arm() {
  local build="$1" flags="$2" name status=0 own=() probes=()
  shift 2
  for name in "$@"; do
    if [[ "$name" == *=* ]]; then own+=("$name"); else probes+=("$name"); fi
  done
  {
    printf 'REGEDIT4\r\n\r\n[HKEY_CURRENT_USER\\Software\\Wine\\WineDbg]\r\n"ShowCrashDialog"=dword:00000000\r\n\r\n'
    for name in $(programs "$build"); do
      printf '[%s\\%s]\r\n"GlobalFlag"=dword:%08x\r\n\r\n' "$ifeo" "$name" "$(flags_of "$name" "$flags" "${own[@]}")"
    done
  } | apply
  for name in "$build/bin/$probe" "${probes[@]}"; do
    "$QUORLIN_WINE" "$name" "$flags" || status=1
  done
  [ "$status" -eq 0 ] || echo "heap-check: the heap checks $flags are not in force in $WINEPREFIX" >&2
  return "$status"
}

# The checks of one program: its own NAME.exe=FLAGS when it has one, else the default.
flags_of() {
  local name="$1" flags="$2" entry
  shift 2
  for entry in "$@"; do
    [ "${entry%%=*}" != "$name" ] || flags="${entry#*=}"
  done
  echo "$flags"
}

disarm() {
  local name
  {
    printf 'REGEDIT4\r\n\r\n'
    for name in $(programs "$1"); do
      printf '[-%s\\%s]\r\n\r\n' "$ifeo" "$name"
    done
  } | apply
}

[ $# -ge 2 ] || { echo "usage: heap-check.sh arm BUILD_DIR FLAGS [NAME.exe=FLAGS...] [PROBE.exe...] | disarm BUILD_DIR" >&2; exit 2; }
QUORLIN_BUILD="$(cd "$2" && pwd)"
. "$tools/wine-env.sh"
case "$1" in
  arm) [ $# -ge 3 ] || { echo "heap-check.sh arm: FLAGS missing" >&2; exit 2; }; shift; arm "$QUORLIN_BUILD" "${@:2}" ;;
  disarm) disarm "$QUORLIN_BUILD" ;;
  *) echo "usage: heap-check.sh arm BUILD_DIR FLAGS [NAME.exe=FLAGS...] [PROBE.exe...] | disarm BUILD_DIR" >&2; exit 2 ;;
esac
