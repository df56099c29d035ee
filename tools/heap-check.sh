#!/usr/bin/env bash
# Heap validation for the test command: every Windows program of the build runs with the system
# heap's checks, and every line a heap check prints fails the run.
#   heap-check.sh arm BUILD_DIR LOG_DIR   sets the checks for each program and empties LOG_DIR
#   heap-check.sh disarm BUILD_DIR         takes the checks away again (the main command's demo runs
#                                         without them)
#   heap-check.sh scan LOG_DIR            prints each program's heap errors (on stderr) and the
#                                         number of programs that had any
# Wine 8 reads the GlobalFlag of a program's file name under Image File Execution Options when it
# starts. 0xF0 is tail checking, free checking, parameter validation and the whole heap validated at
# every heap call. tools/wine-run copies each program's error output to LOG_DIR, where this looks.
set -euo pipefail

ifeo='HKEY_LOCAL_MACHINE\Software\Microsoft\Windows NT\CurrentVersion\Image File Execution Options'
full=0xF0
# Tail, free and parameter checks alone. Wine 8 walks a heap for the whole-heap check while other
# threads change it and reports sound blocks as damaged: programs that run many threads on one heap
# take these. The full-length soak takes them too, for speed (its short run has the full checks).
per_block=0x70
per_block_programs=(reliability_threads_test.exe reliability_soak.exe)

# A 64-bit build tree runs the same code as the 32-bit one, whose programs take the full checks: its
# programs take the per-block checks, which keep the whole run within its time on a two-core machine
# (the whole-heap walk made the 64-bit reliability_test alone take six minutes).
tree_flag="$full"

flag_for() {
  local program
  [ "$tree_flag" = "$full" ] || { echo "$tree_flag"; return; }
  for program in "${per_block_programs[@]}"; do
    [ "$1" = "$program" ] && { echo "$per_block"; return; }
  done
  echo "$full"
}

# Wine's own regsvr32 loads the DLL for the registration tests.
programs() {
  (cd "$1/bin" && ls *.exe)
  echo regsvr32.exe
}

# Writes the checks for every program (set), or deletes their keys (anything else).
apply() {
  local build="$1" what="$2" name reg
  reg="$(mktemp --suffix=.reg)"
  printf 'REGEDIT4\r\n\r\n' >"$reg"
  for name in $(programs "$build"); do
    if [ "$what" = set ]; then
      printf '[%s\\%s]\r\n"GlobalFlag"=dword:%08x\r\n\r\n' "$ifeo" "$name" "$(flag_for "$name")" >>"$reg"
    else
      printf '[-%s\\%s]\r\n\r\n' "$ifeo" "$name" >>"$reg"
    fi
  done
  "${QUORLIN_WINE:-wine}" regedit /s "$(winepath -w "$reg")"
  rm -f "$reg"
}

arm() {
  local arch=win32
  [ -f "$1/wine-arch" ] && read -r arch <"$1/wine-arch"
  [ "$arch" = win64 ] && tree_flag="$per_block"
  rm -rf "$2" && mkdir -p "$2"
  apply "$1" set
}

scan() {
  local logs="$1" log found=0
  for log in "$logs"/*.log; do
    [ -e "$log" ] || continue
    if grep -q 'err:heap' "$log"; then
      found=$((found + 1))
      echo "heap: $(basename "$log" .log):" >&2
      grep -m 20 'err:heap' "$log" | sed 's/^/  /' >&2
    fi
  done
  echo "$found"
}

case "${1:-}" in
  arm) arm "$2" "$3" ;;
  disarm) apply "$2" delete ;;
  scan) scan "$2" ;;
  *) echo "usage: heap-check.sh arm BUILD_DIR LOG_DIR | disarm BUILD_DIR | scan LOG_DIR" >&2; exit 2 ;;
esac
