#!/usr/bin/env bash
# Builds Quorlin.dll and every test program, then runs the tests under Wine (one Wine process per
# test program, one Xvfb display and one wineserver for the whole run).
set -euo pipefail
cd "$(dirname "$0")/.."
tools/setup.sh

build="${QUORLIN_BUILD_DIR:-build}"
cmake -S . -B "$build" -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-i686.cmake -DQUORLIN_TESTS=ON >/dev/null
cmake --build "$build" -j "$(nproc)"

QUORLIN_BUILD="$(cd "$build" && pwd)"
. tools/wine-env.sh
wine_session_begin
trap wine_session_end EXIT

# ---- Heap validation: every program runs with the system heap's checks (tools/heap-check.sh), and
# a heap error that any program printed fails the run, even in a test that passed.
heap_logs="$QUORLIN_BUILD/heap-logs"
tools/heap-check.sh arm "$build" "$heap_logs"
export QUORLIN_WINE_LOG_DIR="$heap_logs" WINEDEBUG="${WINEDEBUG:--all},err+heap"
# ----

results="$QUORLIN_BUILD/test-results"
rm -rf "$results" && mkdir -p "$results"
status=0
GTEST_OUTPUT="xml:$(winepath -w "$results")\\" \
  ctest --test-dir "$build" --output-on-failure -j "$(nproc)" "$@" || status=$?

# One closing line over every test case of every program.
passed=0; failed=0
for xml in "$results"/*.xml; do
  [ -e "$xml" ] || continue
  line=$(grep -m1 '<testsuites ' "$xml")
  tests=$(sed -E 's/.* tests="([0-9]+)".*/\1/' <<<"$line")
  failures=$(sed -E 's/.* failures="([0-9]+)".*/\1/' <<<"$line")
  disabled=$(sed -E 's/.* disabled="([0-9]+)".*/\1/' <<<"$line")
  passed=$((passed + tests - failures - disabled))
  failed=$((failed + failures))
done
# ---- Each program that printed a heap error counts as one failure.
heap_failed=$(tools/heap-check.sh scan "$heap_logs")
tools/heap-check.sh disarm "$build"
[ "$heap_failed" -eq 0 ] || status=1
failed=$((failed + heap_failed))
# ----
echo "tests: $passed passed, $failed failed"
exit "$status"
