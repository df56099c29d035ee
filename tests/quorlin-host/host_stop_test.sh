#!/usr/bin/env bash
# Ctrl-C during a recording on an application that runs, as a person presses it in the terminal
# of tools/wine-run: SIGINT to wine-run's process group, which Wine raises in the host as Ctrl-C.
# The host stops the recording, takes its agent out of the application, and only then ends: the
# moment it is gone, the application holds neither the agent nor Quorlin.dll, and another run
# attaches to it at once.
# Usage: host_stop_test.sh SOURCE_DIR BUILD_DIR
set -euo pipefail
tools="$(cd "$1" && pwd)/tools"
build="$(cd "$2" && pwd)"
QUORLIN_BUILD="$build"
# shellcheck source=tools/wine-env.sh
. "$tools/wine-env.sh"
work="$build/host-stop-test"
title="Stop test"
rm -rf "$work" && mkdir -p "$work"
failed=0 app=""

fail() {
  echo "host_stop: $*"
  failed=1
}

# shellcheck disable=SC2317  # run by the trap
finish() {
  [ -z "$app" ] || kill "$app" 2>/dev/null || true
  rm -rf "$work"
  wine_session_end
}
wine_session_begin
trap finish EXIT
cd "$build/bin"
"$tools/wine-run" "$build" regsvr32 /s Quorlin.dll
printf 'SelectCell 3 2\n' >"$work/one.txt"
# A user long enough to be still at it when Ctrl-C comes: the built-in one ends in under a second.
for i in $(seq 1 400); do echo "ClickCell $((i % 9 + 2)) $((i % 5 + 1))"; done >"$work/user.txt"

# The application, its own Unix process: its maps name the DLLs it holds.
"$QUORLIN_WINE" quorlin-sample.exe --title "$title" >/dev/null 2>&1 &
app=$!
holds_dlls() {
  grep -qiE 'quorlin-agent\.dll|quorlin\.dll' "/proc/$app/maps"
}
# A replay that attaches is the sign that its window shows.
attach() {
  "$tools/wine-run" "$build" quorlin-host.exe replay "$work/one.txt" --attach "$title" >"$work/attach.out" 2>&1
}
for _ in $(seq 1 30); do
  attach && break
done

# The recording in a process group of its own, as a terminal's foreground job, with SIGINT as a
# terminal's job has it (this script's own may ignore it).
set -m
env --default-signal=INT "$tools/wine-run" "$build" quorlin-host.exe record "$work/recorded.txt" \
  --user "$work/user.txt" --attach "$title" >"$work/record.out" 2>&1 &
recorder=$!
set +m
for _ in $(seq 1 600); do
  grep -q '^user: ' "$work/record.out" && break
  sleep 0.1
done
kill -INT -- "-$recorder"
status=0
wait "$recorder" || status=$?
if holds_dlls; then
  fail "the application still held the host's DLLs as the host ended:"
  grep -iE 'quorlin-agent\.dll|quorlin\.dll' "/proc/$app/maps" | awk '{print "  " $6}' | sort -u
fi
grep -qx 'quorlin-host: the run was stopped from outside (Ctrl-C, or its console closed)' "$work/record.out" ||
  fail "the host did not say it was stopped"
if [ "$status" -ne 6 ] ||
  ! grep -qx 'wine-run: quorlin-host.exe was ended from outside before it finished: wine-run was sent SIGINT' \
    "$work/record.out"; then
  fail "the stopped recording exited $status, its output:"
  sed 's/^/  /' "$work/record.out"
fi
if ! attach; then
  fail "the next attach at once failed:"
  sed 's/^/  /' "$work/attach.out"
fi
echo "host_stop: stopped with exit status $status; $(tail -1 "$work/attach.out")"
exit "$failed"
