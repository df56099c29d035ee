#!/usr/bin/env bash
# Writes the release of the checked-out commit to dist/: the Windows Installer packages, a zip of
# each bitness's DLL with its .debug file, and SHA256SUMS. The files are the build trees' own, the
# ones the tests load (both trees are built first where anything is out of date); every time stamp
# in them is the commit's, so two releases of one commit are the same bytes.
set -euo pipefail
cd "$(dirname "$0")/.."
tools/setup.sh zip

if [ -n "$(git status --porcelain --untracked-files=no 2>/dev/null)" ]; then
  echo "release: the working tree has changes that are not committed; a release is of a commit" >&2
  exit 1
fi
SOURCE_DATE_EPOCH="$(git log -1 --format=%ct)"
export SOURCE_DATE_EPOCH

build="${QUORLIN_BUILD_DIR:-build}"
build64="${QUORLIN_BUILD64_DIR:-build64}"
cmake -S . -B "$build" -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-i686.cmake >/dev/null
cmake -S . -B "$build64" -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-x86_64.cmake \
  -DQUORLIN_WIN32_BUILD_DIR="$(cd "$build" && pwd)" >/dev/null
cmake --build "$build" -j "$(nproc)" --target Quorlin quorlin_package >/dev/null
cmake --build "$build64" -j "$(nproc)" --target Quorlin quorlin_package >/dev/null

version=$(sed -n 's/^#define QUORLIN_VERSION_TEXT "\(.*\)"$/\1/p' "$build/version/QuorlinVersion.h")
[ -n "$version" ] || { echo "release: no version in $build/version/QuorlinVersion.h" >&2; exit 1; }

rm -rf dist
mkdir -p dist

# A zip of one tree's DLL and .debug file, and SHA256SUMS of the two, which `sha256sum -c` checks
# where the zip is unpacked: entries in a fixed order, with the commit's time and no owner or extra
# fields, so that the archive's bytes follow from the files alone.
zip_dll() {
  local tree="$1" name="$2" stage
  stage=$(mktemp -d)
  cp "$tree/bin/Quorlin.dll" "$tree/bin/Quorlin.dll.debug" "$stage/"
  (cd "$stage" && sha256sum Quorlin.dll Quorlin.dll.debug >SHA256SUMS)
  touch -d "@$SOURCE_DATE_EPOCH" "$stage/Quorlin.dll" "$stage/Quorlin.dll.debug" "$stage/SHA256SUMS"
  (cd "$stage" && TZ=UTC zip -q -X -D "$OLDPWD/dist/$name" Quorlin.dll Quorlin.dll.debug SHA256SUMS)
  rm -rf "$stage"
}

zip_dll "$build" "Quorlin-$version-win32.zip"
zip_dll "$build64" "Quorlin-$version-win64.zip"
cp "$build/packaging/Quorlin-$version-x86.msi" "$build64/packaging/Quorlin-$version-x64.msi" dist/

# The sums of what dist/ holds, so that `sha256sum -c SHA256SUMS` there checks a whole download;
# each zip carries the sums of the files inside it.
(cd dist && sha256sum Quorlin-* >SHA256SUMS)
echo "release: dist/ of $(git rev-parse --short HEAD), version $version"
cat dist/SHA256SUMS
