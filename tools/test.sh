#!/usr/bin/env bash
# Builds Quorlin.dll and every test program for 32-bit and for 64-bit hosts, checks the tools'
# scripts with shellcheck, then runs both builds' tests side by side with ctest under Wine (the
# 32-bit build's while the 64-bit build is made), each build's in a prefix of its own bitness made
# afresh for the run (BUILD/test-prefix, apart from the prefix of the user's own runs) and on an
# Xvfb display of its own. tools/test-run decides each
# test's verdict, by the rules its quorlin_test() call gives it (cmake/Tests.cmake); each build's
# output follows once it is done, and the last line counts ctest's verdicts over both builds:
#   tests: N passed, N failed
# Arguments go to both ctest runs (-R NAME runs the tests NAME matches, and the test prefix's fixture).
set -euo pipefail
cd "$(dirname "$0")/.."
# The report test opens the host's HTML report in a browser; tools/run.sh needs none.
tools/setup.sh chromium

build="${QUORLIN_BUILD_DIR:-build}"
build64="${QUORLIN_BUILD64_DIR:-build64}"

status=0
shellcheck -x tools/*.sh tools/test-run tools/wine-run tests/*.sh tests/*/*.sh packaging/*.sh || status=1

cmake -S . -B "$build" -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-i686.cmake -DQUORLIN_TESTS=ON >/dev/null
# The 64-bit build's side-by-side test registers the 32-bit build's DLL beside its own.
cmake -S . -B "$build64" -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-x86_64.cmake -DQUORLIN_TESTS=ON \
  -DQUORLIN_WIN32_BUILD_DIR="$(cd "$build" && pwd)" >/dev/null

# One build tree's tests, on a display of their own; ctest's output goes to BUILD/ctest.log.
run_tests() (
  QUORLIN_BUILD="$(cd "$1" && pwd)"
  shift
  # shellcheck source=tools/wine-env.sh
  . tools/wine-env.sh
  wine_display_begin
  trap wine_display_end EXIT
  rm -rf "$QUORLIN_BUILD/test-results"
  ctest --test-dir "$QUORLIN_BUILD" --output-on-failure --no-tests=error -j "$(nproc)" "$@" \
    >"$QUORLIN_BUILD/ctest.log" 2>&1
)

# "PASSED FAILED" from the summary of one tree's ctest run, "N% tests passed, F tests failed out of
# T", which counts a test not run because its fixture failed as failed; a run that printed no
# summary counts one failure.
count_results() {
  local summary
  summary="$(grep -E '^[0-9]+% tests passed, [0-9]+ tests? failed out of [0-9]+' "$1/ctest.log" | tail -1)"
  if [[ "$summary" =~ ([0-9]+)\ tests?\ failed\ out\ of\ ([0-9]+) ]]; then
    echo "$((BASH_REMATCH[2] - BASH_REMATCH[1])) ${BASH_REMATCH[1]}"
  else
    echo "0 1"
  fi
}

# The 32-bit tree's tests run while the 64-bit tree builds: many of them spend their time waiting
# (on a window's input, a program's start, a prefix's server), which the build's compilers fill.
rm -f "$build/ctest.log" "$build64/ctest.log"
cmake --build "$build" -j "$(nproc)"
run_tests "$build" "$@" &
tests32=$!
if cmake --build "$build64" -j "$(nproc)"; then
  run_tests "$build64" "$@" &
  tests64=$!
else
  status=1
  tests64=""
fi
wait "$tests32" || status=1
echo "== tests of $build ($(cat "$build/wine-arch"))"
cat "$build/ctest.log"
if [ -n "$tests64" ]; then
  wait "$tests64" || status=1
  echo "== tests of $build64 ($(cat "$build64/wine-arch"))"
  cat "$build64/ctest.log"
fi

read -r passed32 failed32 < <(count_results "$build")
read -r passed64 failed64 < <(count_results "$build64")
echo "32-bit build ($build): $passed32 tests passed, $failed32 failed"
echo "64-bit build ($build64): $passed64 tests passed, $failed64 failed"
echo "tests: $((passed32 + passed64)) passed, $((failed32 + failed64)) failed"
exit "$status"
