#!/usr/bin/env bash
# Builds Quorlin.dll and the reference host for 32-bit and for 64-bit hosts, registers each DLL in
# its build's Wine prefix, and runs each host's demo: a scripted user's real mouse and keyboard input
# recorded on the simulated grid, the recording replayed on a fresh grid, the two grids compared,
# and a PNG of the replayed grid.
set -euo pipefail
cd "$(dirname "$0")/.."
tools/setup.sh

build="${QUORLIN_BUILD_DIR:-build}"
build64="${QUORLIN_BUILD64_DIR:-build64}"
cmake -S . -B "$build" -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-i686.cmake --no-warn-unused-cli >/dev/null
cmake -S . -B "$build64" -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-x86_64.cmake --no-warn-unused-cli >/dev/null
cmake --build "$build" -j "$(nproc)" --target Quorlin quorlin-host >/dev/null
cmake --build "$build64" -j "$(nproc)" --target Quorlin quorlin-host >/dev/null

# One build's demo, in its own prefix, with the host and the DLL of its bitness.
run_demo() (
  QUORLIN_BUILD="$(cd "$1" && pwd)"
  . tools/wine-env.sh
  wine_session_begin
  trap wine_session_end EXIT

  # Registration is counted (each regsvr32 adds one, each regsvr32 /u takes one away): the prefix
  # holds one registration, made by the first run, so that one regsvr32 /u undoes it.
  cd "$QUORLIN_BUILD/bin"
  if "$QUORLIN_WINE" reg query 'HKCR\Corvane.FormulaGridSupport\CLSID' >/dev/null 2>&1; then
    echo "== Quorlin.dll is registered in $WINEPREFIX"
  else
    echo "== registering Quorlin.dll in $WINEPREFIX"
    "$QUORLIN_WINE" regsvr32 /s Quorlin.dll
  fi

  echo "== quorlin-host.exe demo ($WINEARCH)"
  picture="$QUORLIN_BUILD/quorlin-demo.png"
  status=0
  "$QUORLIN_WINE" quorlin-host.exe demo ../quorlin-demo.png || status=$?
  [ -f "$picture" ] && echo "PNG: $picture"
  exit "$status"
)

status=0
run_demo "$build" || status=$?
run_demo "$build64" || status=$?
exit "$status"
