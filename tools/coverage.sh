#!/usr/bin/env bash
# Line and branch coverage of the DLL's own code. Builds everything with --coverage in a tree of its
# own (build-coverage, unoptimised so that lines and branches map to the source), runs the test
# suite and a short fuzz run under Wine, and prints the coverage of each of the DLL's folders; the
# HTML report is build-coverage/coverage/index.html. The last line reads
#   coverage: L% lines, B% branches
# Branches that only throw are left out of the branch figures (gcovr --exclude-throw-branches).
# Usage: tools/coverage.sh [--fuzz-iterations N]   (default 4000 per fuzzer)
set -euo pipefail
cd "$(dirname "$0")/.."

iterations=4000
while [ $# -gt 0 ]; do
  case "$1" in
    --fuzz-iterations) iterations="$2"; shift 2 ;;
    *) echo "usage: tools/coverage.sh [--fuzz-iterations N]" >&2; exit 2 ;;
  esac
done

# The build's packages and gcovr, which reads the counts through the cross toolchain's gcov.
tools/setup.sh gcovr

build="${QUORLIN_COVERAGE_DIR:-build-coverage}"
cmake -S . -B "$build" -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-i686.cmake -DQUORLIN_TESTS=ON -DQUORLIN_COVERAGE=ON \
  -DCMAKE_BUILD_TYPE=Debug >/dev/null
cmake --build "$build" -j "$(nproc)"
find "$build" -name '*.gcda' -delete

QUORLIN_BUILD="$(cd "$build" && pwd)"
. tools/wine-env.sh
wine_session_begin
trap wine_session_end EXIT

# One program at a time: programs that link the same objects add their counts to the same files.
# reliability_soak is reliability_test's soak again, which adds no line; the heap checks only slow it.
status=0
ctest --test-dir "$build" --output-on-failure -j 1 -E '^(reliability_soak|heap_arm|heap_disarm)$' -FA '.*' || status=$?
(cd "$QUORLIN_BUILD/bin" && wine fuzz_long.exe 1 "$iterations" --registration) || status=$?

report="$QUORLIN_BUILD/coverage"
rm -rf "$report" && mkdir -p "$report"
root="$(pwd)"
folders=(server automation replay grid recording module platform)
filters=()
for folder in "${folders[@]}"; do
  filters+=(--filter "$root/$folder/")
done
# Counts are looked for in this tree alone: the sources' folder holds other trees, whose own counts
# are not this run's. gcovr follows symbolic links, and each Wine prefix in the tree has them out of
# it (dosdevices' z: is /, drive_c's user folders are the home's): walking those ran through the
# whole machine and failed when a process's /proc entry went away under it.
gcovr --gcov-executable i686-w64-mingw32-gcov-posix --root "$root" --object-directory "$QUORLIN_BUILD" \
  --exclude-directories '/.*/(dosdevices|drive_c)$' \
  "${filters[@]}" --exclude-throw-branches --gcov-ignore-parse-errors \
  --json-summary "$report/summary.json" --html-details "$report/index.html" "$QUORLIN_BUILD" >/dev/null

python3 - "$report/summary.json" "${folders[@]}" <<'PY'
import json, sys
summary = json.load(open(sys.argv[1]))
folders = sys.argv[2:]
totals = {folder: [0, 0, 0, 0] for folder in folders}
for entry in summary["files"]:
    folder = entry["filename"].split("/")[0]
    if folder in totals:
        t = totals[folder]
        t[0] += entry["line_covered"]; t[1] += entry["line_total"]
        t[2] += entry["branch_covered"]; t[3] += entry["branch_total"]
def percent(covered, total):
    return 100.0 * covered / total if total else 100.0
print("%-12s %18s %22s" % ("folder", "lines", "branches"))
for folder in folders:
    c, n, bc, bn = totals[folder]
    print("%-12s %6.1f%% (%4d/%4d) %8.1f%% (%4d/%4d)" % (folder + "/", percent(c, n), c, n, percent(bc, bn), bc, bn))
c = sum(t[0] for t in totals.values()); n = sum(t[1] for t in totals.values())
bc = sum(t[2] for t in totals.values()); bn = sum(t[3] for t in totals.values())
print("report: %s" % sys.argv[1].replace("summary.json", "index.html"))
print("coverage: %.1f%% lines, %.1f%% branches" % (percent(c, n), percent(bc, bn)))
PY
exit "$status"
