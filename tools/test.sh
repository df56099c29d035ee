#!/usr/bin/env bash
# Builds Quorlin.dll and every test program for 32-bit and for 64-bit hosts, then runs each build's
# tests with ctest under Wine, in a prefix of its own bitness (one Wine process per test program, one
# Xvfb display and one wineserver for each build's run). ctest alone decides each test
# (cmake/Tests.cmake); the last line counts its verdicts over both builds:
#   tests: N passed, N failed
# Arguments go to both ctest runs (-R NAME runs the tests NAME matches, and the heap fixture).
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

# One build tree's tests, in one Wine session; ctest's own report is its junit file.
run_tests() (
  QUORLIN_BUILD="$(cd "$1" && pwd)"
  shift
  . tools/wine-env.sh
  wine_session_begin
  trap wine_session_end EXIT
  echo "== tests of $QUORLIN_BUILD ($WINEARCH)"
  rm -rf "$QUORLIN_BUILD/test-results"
  ctest --test-dir "$QUORLIN_BUILD" --output-on-failure --no-tests=error -j "$(nproc)" \
    --output-junit "$QUORLIN_BUILD/ctest-junit.xml" "$@"
)

# "PASSED FAILED" over one tree's ctest verdicts: a test passed when ctest ran it and it passed
# (status "run"); every other test ctest lists (failed, crashed, timed out, not run because its
# fixture failed) failed; a tree whose run left no report counts one failure.
count_results() {
  local junit="$1/ctest-junit.xml" passed failed
  if [ ! -s "$junit" ]; then
    echo "0 1"
    return
  fi
  passed=$(grep -c '<testcase [^>]*status="run"' "$junit" || true)
  failed=$(grep -c '<testcase ' "$junit" || true)
  echo "$passed $((failed - passed))"
}

status=0
rm -f "$build/ctest-junit.xml" "$build64/ctest-junit.xml"
run_tests "$build" "$@" || status=$?
run_tests "$build64" "$@" || status=$?

read -r passed32 failed32 < <(count_results "$build")
read -r passed64 failed64 < <(count_results "$build64")
echo "32-bit build ($build): $passed32 tests passed, $failed32 failed"
echo "64-bit build ($build64): $passed64 tests passed, $failed64 failed"
echo "tests: $((passed32 + passed64)) passed, $((failed32 + failed64)) failed"
exit "$status"
