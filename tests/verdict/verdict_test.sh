#!/usr/bin/env bash
# tools/test-run's verdicts, on a program that ends in each of the ways it must tell apart: each run
# in a prefix of its own, armed with the tree's heap checks as every test is, and the hang once more
# in a prefix it shares with another program, as most of the tree's tests share the test prefix. A
# stopped run leaves no process behind; in a prefix of its own, no wineserver and no prefix either;
# in a shared prefix, the other program still runs.
# Every run carries a mark of its own in its environment, which Windows programs hand on to the
# programs they start (its name and this test's process id: the other tree's run of this test is
# beside it), and this test looks for the marked processes in /proc: it is the witness of what
# test-run leaves, so it must see what test-run itself would not.
# Usage: verdict_test.sh SOURCE_DIR BUILD_DIR
set -euo pipefail
tools="$(cd "$1" && pwd)/tools"
build="$(cd "$2" && pwd)"
failed=0

# mode, the prefix it runs in, the exit status test-run must give, and the verdict line it must
# print (a pattern).
cases=(
  "pass|own|0|"
  "fail|own|1|exit status 1"
  "crash|own|1|(exit status [1-9]|no closing summary of googletest)"
  "cutoff|own|1|no closing summary of googletest: the program was cut off"
  "overrun|own|1|heap errors"
  "hang|own|1|still running after its timeout of 10 s: it was stopped"
  "hang|shared|1|still running after its timeout of 10 s: it was stopped"
)

# The prefix the shared case runs in, made as the test prefix is, and the program beside it there.
shared="$build/test-prefixes/verdict_shared"
beside="verdict_beside.$$"
beside_run=""

# The wineserver of the prefix named by a server folder, server-DEV-INO.
server_of() {
  find /proc -mindepth 2 -maxdepth 2 -name cwd -lname "*/$1" 2>/dev/null | head -1
}

# The command lines of the live processes that carry the mark MARK.
marked() {
  local file
  while read -r file; do
    { tr '\0' ' ' <"${file%/environ}/cmdline" && echo; } 2>/dev/null || true
  done < <(grep -lzxF "VERDICT_RUN=$1" /proc/[0-9]*/environ 2>/dev/null)
}

# Until the sleeping probe of the run MARK runs: the program's own child in a hang, or the program
# beside the shared case.
await_sleeper() {
  local _
  for _ in $(seq 1 100); do
    marked "$1" | grep -q 'verdict_probe.exe sleep' && return 0
    sleep 0.2
  done
  echo "verdict_test: $1: its sleeping probe never ran"
  return 1
}

# shellcheck disable=SC2317  # run by the trap
finish() {
  [ -z "$beside_run" ] || kill -TERM "$beside_run" 2>/dev/null || true
  [ -z "$beside_run" ] || wait "$beside_run" 2>/dev/null || true
  "$tools/test-prefix.sh" end "$build" "$shared" >/dev/null 2>&1 || true
  rm -rf "$shared" "$shared.lock"
}
trap finish EXIT

# The shared prefix, and a program in it that is no part of the case and must outlive it.
"$tools/test-prefix.sh" begin "$build" "$shared" >"$build/test-results/verdict_shared.out" 2>&1 ||
  { cat "$build/test-results/verdict_shared.out"; exit 1; }
env VERDICT_RUN="$beside" WINEPREFIX_QUORLIN="$shared" \
  "$tools/wine-run" "$build" "$build/bin/verdict_probe.exe" sleep >/dev/null 2>&1 &
beside_run=$!

for entry in "${cases[@]}"; do
  IFS='|' read -r mode where want pattern <<<"$entry"
  name="verdict_probe_${mode}_$where"
  mark="$name.$$"
  out="$build/test-results/$name.verdict"
  mkdir -p "$build/test-results"
  if [ "$where" = own ]; then
    prefix="$build/test-prefixes/$name"
    environment=(-u WINEPREFIX_QUORLIN QUORLIN_OWN_PREFIX=1)
  else
    prefix="$shared"
    environment=(-u QUORLIN_OWN_PREFIX WINEPREFIX_QUORLIN="$shared")
    await_sleeper "$beside" || { failed=1; continue; }
  fi
  env "${environment[@]}" VERDICT_RUN="$mark" QUORLIN_TEST="$name" QUORLIN_TEST_TIMEOUT=10 \
    "$tools/test-run" "$build" "$build/bin/verdict_probe.exe" "$mode" >"$out" 2>&1 &
  run=$!
  server=""
  if [ "$mode" = hang ] && await_sleeper "$mark"; then
    read -r dev ino < <(stat -c '%d %i' "$prefix")
    server="$(printf 'server-%x-%x' "$dev" "$ino")"
  fi
  status=0
  wait "$run" || status=$?
  if [ "$status" -ne "$want" ] || { [ -n "$pattern" ] && ! grep -Eq "^verdict: $name: $pattern" "$out"; }; then
    echo "verdict_test: $mode ($where prefix): exit status $status, wanted $want and /$pattern/; its output:"
    sed 's/^/  /' "$out"
    failed=1
    continue
  fi
  echo "verdict_test: $mode ($where prefix): ${pattern:-passed}"
  [ "$mode" = hang ] || continue
  [ -n "$server" ] || { failed=1; continue; }
  left="$(marked "$mark")"
  [ -z "$left" ] || { echo "verdict_test: hang ($where prefix): processes left: $left"; failed=1; }
  if [ "$where" = own ]; then
    [ ! -e "$prefix" ] || { echo "verdict_test: hang: its prefix $prefix is left"; failed=1; }
    [ -z "$(server_of "$server")" ] || { echo "verdict_test: hang: its wineserver is left"; failed=1; }
  elif marked "$beside" | grep -q 'verdict_probe.exe sleep'; then
    echo "verdict_test: hang (shared prefix): the program beside it still runs"
  else
    echo "verdict_test: hang (shared prefix): the program beside it was ended with it"
    failed=1
  fi
done
exit "$failed"
