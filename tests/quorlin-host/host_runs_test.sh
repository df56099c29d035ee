#!/usr/bin/env bash
# Host runs leave each other alone. Eight replays started at once in the test prefix, beside the
# test run's own programs, each with a script of its own, all pass on grids of their own, and the
# test run's wineserver is the one it was. A run ended from outside (wine-run sent SIGTERM, the
# prefix's wineserver stopped) says so and exits 6: those runs are in a copy of the prefix, whose
# wineserver this test may stop.
# Usage: host_runs_test.sh SOURCE_DIR BUILD_DIR
set -euo pipefail
tools="$(cd "$1" && pwd)/tools"
build="$(cd "$2" && pwd)"
tree="${WINEPREFIX_QUORLIN:?the test prefix}"
QUORLIN_BUILD="$build"
# shellcheck source=tools/wine-env.sh
. "$tools/wine-env.sh"
work="$build/host-runs-test"
copy="$work/prefix"
rm -rf "$work" && mkdir -p "$work"
failed=0

fail() {
  echo "host_runs: $*"
  failed=1
}

# A command as a user runs it, in the build's bin, outside the test run's session. env becomes the
# command, so that a signal sent to the process started reaches it.
as_user=(env -C "$build/bin" -u DISPLAY -u QUORLIN_DISPLAY -u QUORLIN_SESSION)

# wine-run as a user runs it; the first argument is the prefix.
user_run() {
  local prefix="$1"
  shift
  "${as_user[@]}" WINEPREFIX_QUORLIN="$prefix" "$tools/wine-run" "$build" "$@"
}

# The wineserver of a prefix: the process that works in the folder named by the prefix's device and
# inode.
server_of() {
  local device inode cwd
  read -r device inode < <(stat -c '%d %i' "$1")
  cwd="$(find /proc -mindepth 2 -maxdepth 2 -name cwd -lname "*/$(printf 'server-%x-%x' "$device" "$inode")" \
    2>/dev/null | head -1)"
  cwd="${cwd#/proc/}"
  echo "${cwd%/cwd}"
}

# shellcheck disable=SC2317  # run by the trap
finish() {
  user_run "$tree" regsvr32 /s /u Quorlin.dll || true
  WINEPREFIX="$copy" wineserver -k 2>/dev/null || true
  rm -rf "$work"
}
trap finish EXIT
user_run "$tree" regsvr32 /s Quorlin.dll

# ---- Eight at once: run K clicks, writes and double-clicks cells of its own, and ends on its own
# active cell.
session_server="$(server_of "$tree")"
pids=()
for k in 1 2 3 4 5 6 7 8; do
  printf '%s\n' "SelectCell $((k + 2)) $k" "SetCellData $((k + 10)) $k \"run $k\"" \
    "ActivateCell $((k + 3)) $((k + 1))" "GetCellData $((k + 10)) $k \"run $k\"" "SelectColumn $((k + 5))" \
    "SelectCell $((k + 20)) $((k + 1))" >"$work/run$k.txt"
  user_run "$tree" quorlin-host.exe replay "$work/run$k.txt" >"$work/run$k.out" 2>&1 &
  pids+=($!)
done
for k in 1 2 3 4 5 6 7 8; do
  status=0
  wait "${pids[k - 1]}" || status=$?
  out="$work/run$k.out"
  if [ "$status" -ne 0 ] || ! tail -1 "$out" | grep -qx '6 passed, 0 failed' ||
    ! grep -q "^grid: sheet 1, active ($((k + 20)), $((k + 1))), .* (1, $((k + 10)), $k) \"run $k\" }$" "$out"; then
    fail "replay $k of 8 at once: exit status $status, its output:"
    sed 's/^/  /' "$out"
  fi
done
echo "host_runs: 8 replays at once: $(grep -lx '6 passed, 0 failed' "$work"/run*.out | wc -l) passed"
[ "$(server_of "$tree")" = "$session_server" ] ||
  fail "the test run's wineserver ($session_server) was ended by the replays (now: $(server_of "$tree"))"

# ---- Ended from outside, in a copy of the prefix (hard links but for the registry files).
wine_prefix_copy "$tree" "$copy"
user_run "$copy" regsvr32 /s Quorlin.dll
for i in $(seq 1 3000); do echo "SelectCell $((i % 20 + 1)) $((i % 10 + 1))"; done >"$work/long.txt"

# Starts the long replay, waits for its line 20, ends it with COMMAND, and checks what it said.
ended_by() {
  local expected="$1" out="$work/ended.out" pid status=0
  shift
  "${as_user[@]}" WINEPREFIX_QUORLIN="$copy" "$tools/wine-run" "$build" quorlin-host.exe replay "$work/long.txt" \
    >"$out" 2>&1 &
  pid=$!
  for _ in $(seq 1 600); do
    grep -q '^line 20: ' "$out" && break
    sleep 0.1
  done
  "$@" "$pid"
  wait "$pid" || status=$?
  if [ "$status" -ne 6 ] || ! grep -qx "wine-run: quorlin-host.exe was ended from outside before it finished: $expected" "$out"; then
    fail "a replay ended by $*: exit status $status, the end of its output:"
    tail -3 "$out" | sed 's/^/  /'
  else
    echo "host_runs: ended by $1: $(tail -1 "$out")"
  fi
}
# shellcheck disable=SC2317  # run by ended_by
stop_server() {
  WINEPREFIX="$copy" wineserver -k
}
ended_by "wine-run was sent SIGTERM" kill -TERM
ended_by "the Wine session of $copy ended under it (its wineserver was stopped)" stop_server
exit "$failed"
