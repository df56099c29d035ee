#!/usr/bin/env bash
# Builds Quorlin.dll, the reference host and the sample application for 32-bit and for 64-bit,
# registers each DLL in its build's Wine prefix, and runs each host's demo on the sample application
# in a process of its own, as a test engineer's application runs: a scripted user's real mouse and
# keyboard input recorded on the application's grid, the recording replayed on a fresh start of the
# application, the two grids compared, and a PNG of the replayed grid.
set -euo pipefail
cd "$(dirname "$0")/.."
tools/setup.sh

build="${QUORLIN_BUILD_DIR:-build}"
build64="${QUORLIN_BUILD64_DIR:-build64}"
cmake -S . -B "$build" -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-i686.cmake --no-warn-unused-cli >/dev/null
cmake -S . -B "$build64" -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-x86_64.cmake --no-warn-unused-cli >/dev/null
cmake --build "$build" -j "$(nproc)" --target Quorlin quorlin-host quorlin-sample >/dev/null
cmake --build "$build64" -j "$(nproc)" --target Quorlin quorlin-host quorlin-sample >/dev/null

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

  echo "== quorlin-host.exe demo --launch quorlin-sample.exe ($WINEARCH)"
  picture="$QUORLIN_BUILD/quorlin-demo.png"
  status=0
  "$QUORLIN_WINE" quorlin-host.exe demo ../quorlin-demo.png --launch quorlin-sample.exe || status=$?
  [ -f "$picture" ] && echo "PNG: $picture"
  exit "$status"
)

status=0
run_demo "$build" || status=$?
run_demo "$build64" || status=$?
exit "$status"
