#!/usr/bin/env bash
# tools/test-run's verdicts, on a program that ends in each of the ways it must tell apart: each run
# in a prefix of its own, armed with the tree's heap checks as every test is. A stopped run leaves
# no process, no wineserver and no prefix behind.
# Usage: verdict_test.sh SOURCE_DIR BUILD_DIR
set -euo pipefail
tools="$(cd "$1" && pwd)/tools"
build="$(cd "$2" && pwd)"
failed=0

# mode, the exit status test-run must give, and the verdict line it must print (a pattern).
cases=(
  "pass|0|"
  "fail|1|exit status 1"
  "crash|1|(exit status [1-9]|no closing summary of googletest)"
  "cutoff|1|no closing summary of googletest: the program was cut off"
  "overrun|1|heap errors"
  "hang|1|still running after its timeout of 10 s: it was stopped"
)

# The wineserver of the prefix named by a server folder, server-DEV-INO.
server_of() {
  find /proc -mindepth 2 -maxdepth 2 -name cwd -lname "*/$1" 2>/dev/null | head -1
}

# The command lines of the processes that run in PREFIX.
in_prefix() {
  local file
  while read -r file; do
    { tr '\0' ' ' <"${file%/environ}/cmdline" && echo; } 2>/dev/null || true
  done < <(grep -lzx "WINEPREFIX=$1" /proc/[0-9]*/environ 2>/dev/null)
}

for entry in "${cases[@]}"; do
  IFS='|' read -r mode want pattern <<<"$entry"
  name="verdict_probe_$mode"
  prefix="$build/test-prefixes/$name"
  out="$build/test-results/$name.verdict"
  mkdir -p "$build/test-results"
  env -u WINEPREFIX_QUORLIN QUORLIN_TEST="$name" QUORLIN_OWN_PREFIX=1 QUORLIN_TEST_TIMEOUT=10 \
    "$tools/test-run" "$build" "$build/bin/verdict_probe.exe" "$mode" >"$out" 2>&1 &
  run=$!
  server=""
  if [ "$mode" = hang ]; then
    # Until the program's sleeping child runs, in this run's prefix (the other tree's run is beside).
    for _ in $(seq 1 100); do
      if [ -z "$server" ] && [ -d "$prefix" ]; then
        read -r dev ino < <(stat -c '%d %i' "$prefix")
        server="$(printf 'server-%x-%x' "$dev" "$ino")"
      fi
      in_prefix "$prefix" | grep -q 'verdict_probe.exe" sleep' && break
      sleep 0.2
    done
  fi
  status=0
  wait "$run" || status=$?
  if [ "$status" -ne "$want" ] || { [ -n "$pattern" ] && ! grep -Eq "^verdict: $name: $pattern" "$out"; }; then
    echo "verdict_test: $mode: exit status $status, wanted $want and /$pattern/; its output:"
    sed 's/^/  /' "$out"
    failed=1
    continue
  fi
  echo "verdict_test: $mode: ${pattern:-passed}"
  if [ "$mode" = hang ]; then
    left="$(in_prefix "$prefix")"
    [ -z "$left" ] || { echo "verdict_test: hang: processes left: $left"; failed=1; }
    [ ! -e "$prefix" ] || { echo "verdict_test: hang: its prefix $prefix is left"; failed=1; }
    if [ -z "$server" ]; then
      echo "verdict_test: hang: its prefix was never seen"
      failed=1
    elif [ -n "$(server_of "$server")" ]; then
      echo "verdict_test: hang: its wineserver is left"
      failed=1
    fi
  fi
done
exit "$failed"
