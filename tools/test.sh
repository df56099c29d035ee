#!/usr/bin/env bash
# Builds Quorlin.dll and every test program for 32-bit and for 64-bit hosts, then runs each build's
# tests under Wine in a prefix of its own bitness (one Wine process per test program, one Xvfb
# display and one wineserver for each build's run).
set -euo pipefail
cd "$(dirname "$0")/.."
tools/setup.sh

build="${QUORLIN_BUILD_DIR:-build}"
build64="${QUORLIN_BUILD64_DIR:-build64}"
cmake -S . -B "$build" -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-i686.cmake -DQUORLIN_TESTS=ON >/dev/null
# The 64-bit build's side-by-side test registers the 32-bit build's DLL beside its own.
cmake -S . -B "$build64" -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-x86_64.cmake -DQUORLIN_TESTS=ON \
  -DQUORLIN_WIN32_BUILD_DIR="$(cd "$build" && pwd)" >/dev/null
cmake --build "$build" -j "$(nproc)"
cmake --build "$build64" -j "$(nproc)"

# Runs one build tree's tests; the XML reports land in its test-results folder.
run_tests() (
  QUORLIN_BUILD="$(cd "$1" && pwd)"
  shift
  . tools/wine-env.sh
  wine_session_begin
  trap wine_session_end EXIT
  # ---- Heap validation: every program runs with the system heap's checks (tools/heap-check.sh),
  # and a heap error that any program printed fails the run, even in a test that passed.
  local heap_logs="$QUORLIN_BUILD/heap-logs"
  tools/heap-check.sh arm "$QUORLIN_BUILD" "$heap_logs"
  export QUORLIN_WINE_LOG_DIR="$heap_logs" WINEDEBUG="${WINEDEBUG:--all},err+heap"
  # ----
  results="$QUORLIN_BUILD/test-results"
  rm -rf "$results" && mkdir -p "$results"
  echo "== tests of $QUORLIN_BUILD ($WINEARCH)"
  local status=0
  GTEST_OUTPUT="xml:$(winepath -w "$results")\\" \
    ctest --test-dir "$QUORLIN_BUILD" --output-on-failure -j "$(nproc)" "$@" || status=$?
  # ---- Each program that printed a heap error counts as one failure (count_results reads it).
  local heap_failed
  heap_failed=$(tools/heap-check.sh scan "$heap_logs")
  tools/heap-check.sh disarm "$QUORLIN_BUILD"
  echo "$heap_failed" >"$results/heap-failed"
  [ "$heap_failed" -eq 0 ] || status=1
  # ----
  exit "$status"
)

# Test cases passed and failed in one build tree's reports, as "PASSED FAILED".
count_results() {
  local passed=0 failed=0 xml line tests failures disabled
  for xml in "$1"/test-results/*.xml; do
    [ -e "$xml" ] || continue
    line=$(grep -m1 '<testsuites ' "$xml")
    tests=$(sed -E 's/.* tests="([0-9]+)".*/\1/' <<<"$line")
    failures=$(sed -E 's/.* failures="([0-9]+)".*/\1/' <<<"$line")
    disabled=$(sed -E 's/.* disabled="([0-9]+)".*/\1/' <<<"$line")
    passed=$((passed + tests - failures - disabled))
    failed=$((failed + failures))
  done
  [ -f "$1/test-results/heap-failed" ] && failed=$((failed + $(cat "$1/test-results/heap-failed")))
  echo "$passed $failed"
}

status=0
run_tests "$build" "$@" || status=$?
run_tests "$build64" "$@" || status=$?

# One closing line over every test case of every program of both builds.
read -r passed32 failed32 < <(count_results "$build")
read -r passed64 failed64 < <(count_results "$build64")
echo "32-bit build ($build): $passed32 test cases passed, $failed32 failed"
echo "64-bit build ($build64): $passed64 test cases passed, $failed64 failed"
echo "tests: $((passed32 + passed64)) passed, $((failed32 + failed64)) failed"
exit "$status"
