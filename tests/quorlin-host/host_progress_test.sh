#!/usr/bin/env bash
# The suite's progress line. On a terminal (inside script(1)'s pseudo-terminal, which Wine hands the
# host as its console) the line shows the script in turn and the line it is at, "[2/3] b-long.txt,
# line 812"; with the output in a pipe, not a character of it. Both runs say every script's tally.
# Usage: host_progress_test.sh SOURCE_DIR BUILD_DIR
set -euo pipefail
tools="$(cd "$1" && pwd)/tools"
build="$(cd "$2" && pwd)"
work="$build/host-progress-test"
rm -rf "$work" && mkdir -p "$work/suite"
trap 'rm -rf "$work"' EXIT
failed=0

fail() {
  echo "host_progress: $*"
  failed=1
}

printf 'RowCount\n' >"$work/suite/a.txt"
# Long enough for the line to be looked at many times while it runs.
for _ in $(seq 300); do echo 'GetCellData 1 1 "Region"'; done >"$work/suite/b-long.txt"
printf 'ColumnCount\n' >"$work/suite/c.txt"
suite="Z:${work//\//\\}\\suite"

host=("$tools/wine-run" "$build" quorlin-host.exe)
cd "$build/bin"
"$tools/wine-run" "$build" regsvr32 /s Quorlin.dll

# What the terminal was sent, its control sequences left out. The terminal is wide enough for any
# line of the run: the console would wrap a longer one, and a tally split in two would not be found.
script -qec "stty cols 1000 rows 50; $(printf '%q ' "${host[@]}" replay "$suite")" /dev/null >"$work/terminal.raw" ||
  fail "the run on a terminal exited $?"
sed 's/\x1b\[[0-9;?]*[A-Za-z]//g' "$work/terminal.raw" >"$work/terminal"
"${host[@]}" replay "$suite" 2>&1 | cat >"$work/pipe" || true

grep -qaE '\[2/3\] b-long\.txt, line [1-9][0-9]*' "$work/terminal" ||
  fail "the terminal never showed '[2/3] b-long.txt, line N'"
if grep -qaE '\[[0-9]+/3\]' "$work/pipe"; then
  fail "the progress line went into the pipe: $(grep -aoE '\[[0-9]+/3\][^\r]*' "$work/pipe" | head -1)"
fi
for output in terminal pipe; do
  for tally in 'a.txt: 1 passed, 0 failed' 'b-long.txt: 300 passed, 0 failed' 'c.txt: 1 passed, 0 failed' \
    '3 scripts: 3 passed, 0 failed'; do
    grep -qaF "$tally" "$work/$output" || fail "the run into a $output did not say '$tally'"
  done
done
if [ "$failed" -ne 0 ]; then
  echo "host_progress: what the terminal showed:"
  tr '\r' '\n' <"$work/terminal" | grep -a '\[' | head -20
fi
exit "$failed"
