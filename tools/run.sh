#!/usr/bin/env bash
# Builds Quorlin.dll and shows what it offers Windows: its export table, the system DLLs it
# imports, and the interfaces its embedded type library declares.
set -euo pipefail
cd "$(dirname "$0")/.."
tools/setup.sh

build="${QUORLIN_BUILD_DIR:-build}"
cmake -S . -B "$build" -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-i686.cmake >/dev/null
cmake --build "$build" -j "$(nproc)" --target Quorlin TypeLibInfo >/dev/null

dll="$build/bin/Quorlin.dll"
echo "== $dll: exports"
i686-w64-mingw32-objdump -p "$dll" | sed -n '/^\[Ordinal\/Name Pointer\] Table/,/^$/p'
echo "== imports"
i686-w64-mingw32-objdump -p "$dll" | sed -n 's/^\tDLL Name: /  /p'
echo "== type library"
QUORLIN_BUILD="$(cd "$build" && pwd)"
tools/wine-run "$QUORLIN_BUILD" "$QUORLIN_BUILD/bin/TypeLibInfo.exe" "$(cd "$build/bin" && pwd)/Quorlin.dll"
