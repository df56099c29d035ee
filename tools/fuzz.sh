#!/usr/bin/env bash
# A fuzz campaign: the fuzzers (build/bin/fuzz_long.exe) in one process per core, each with a seed
# of its own, for a given time or number of inputs (an input is one fuzz iteration: a few calls on a
# server object, a message sequence, a registry script or a registration). Each process runs in a
# Wine prefix of its own (hard-linked copies of the build's), so that the processes share no
# wineserver and no registry, and with the system heap's per-block checks: a heap error a process
# prints is a finding too. It prints the seeds, each finding with the command that runs it again
# alone, and last
#   fuzz: N inputs in S s (R per second), F findings
# It exits 1 when there is a finding.
# Usage: tools/fuzz.sh [--seconds S] [--inputs N] [--seed X] [--jobs J]
#   (default: 60 seconds, a seed from /dev/urandom, one process per core that this may use)
set -euo pipefail
cd "$(dirname "$0")/.."

usage() {
  echo "usage: tools/fuzz.sh [--seconds S] [--inputs N] [--seed X] [--jobs J]" >&2
  exit 2
}
seconds="" inputs="" seed="" jobs="$(nproc)"
while [ $# -gt 0 ]; do
  [ $# -ge 2 ] || usage
  case "$1" in
    --seconds) seconds="$2" ;;
    --inputs) inputs="$2" ;;
    --seed) seed="$2" ;;
    --jobs) jobs="$2" ;;
    *) usage ;;
  esac
  shift 2
done
[ -n "$seconds" ] || [ -n "$inputs" ] || seconds=60
[ -n "$seed" ] || seed=$(( $(od -An -N4 -tu4 /dev/urandom) % 4000000000 ))

tools/setup.sh
build="${QUORLIN_BUILD_DIR:-build}"
cmake -S . -B "$build" -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-i686.cmake -DQUORLIN_TESTS=ON >/dev/null
cmake --build "$build" -j "$(nproc)" --target Quorlin fuzz_long heap_probe >/dev/null

QUORLIN_BUILD="$(cd "$build" && pwd)"
# shellcheck source=tools/wine-env.sh
. tools/wine-env.sh
campaign="$QUORLIN_BUILD/fuzz-campaign"
pids=()
# shellcheck disable=SC2317  # run by the trap
finish() {
  local pid
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wine_display_end
}
wine_display_begin
trap finish EXIT

# The heap checks of the tree (fuzz_long has the per-block ones: cheap, and sound with threads) and
# no crash dialog, armed in a template of the campaign's own, made from the tree's: its wineserver,
# which nobody else uses, is then stopped, so that its registry is on disk when the template is
# copied into each process's prefix, where the processes share no wineserver and no registry.
rm -rf "$campaign" && mkdir -p "$campaign"
template="$campaign/template"
WINEPREFIX_QUORLIN="$template" tools/heap-check.sh arm "$QUORLIN_BUILD" >/dev/null
wine_prefix_stop "$template"
for k in $(seq 0 $((jobs - 1))); do
  wine_prefix_copy "$template" "$campaign/prefix$k"
done

if [ -n "$inputs" ]; then
  echo "fuzz: $jobs processes, $inputs inputs in all, seeds $seed to $((seed + jobs - 1))"
else
  echo "fuzz: $jobs processes for $seconds s, seeds $seed to $((seed + jobs - 1))"
fi
start=$(date +%s.%N)
for k in $(seq 0 $((jobs - 1))); do
  if [ -n "$inputs" ]; then
    share=$(( inputs / jobs + (k < inputs % jobs ? 1 : 0) ))
    what=(--inputs "$share")
  else
    what=(--seconds "$seconds")
  fi
  (
    export WINEPREFIX="$campaign/prefix$k" WINEDEBUG="-all,err+heap"
    cd "$QUORLIN_BUILD/bin"
    status=0
    "$QUORLIN_WINE" fuzz_long.exe $((seed + k)) "${what[@]}" --registration >"$campaign/out$k.log" 2>"$campaign/err$k.log" ||
      status=$?
    echo "$status" >"$campaign/status$k"
    wineserver -k 2>/dev/null || true
  ) &
  pids+=($!)
done
for pid in "${pids[@]}"; do wait "$pid" || true; done
pids=()
end=$(date +%s.%N)

# What each process found: its findings (fuzzer, seed, iteration), a crash, heap errors, no end, or
# an end that failed after its summary (module clean-up, static destructors).
total=0 findings=0
repro() {  # fuzzer name as printed, seed, iteration
  local option
  case "$1" in
    replay) option=replay ;;
    recorder) option=recorder ;;
    "registry scripts") option=registry ;;
    *) option=registration ;;
  esac
  echo "tools/wine-run $build $build/bin/fuzz_long.exe $2 1 $3 --only $option"
}
for k in $(seq 0 $((jobs - 1))); do
  out="$campaign/out$k.log" err="$campaign/err$k.log" s=$((seed + k))
  line=$(grep -m1 '^total: ' "$out" || true)
  n=0
  if [ -n "$line" ]; then
    n=$(sed -E 's/^total: ([0-9]+) inputs.*/\1/' <<<"$line")
  else
    findings=$((findings + 1))
    crash=$(grep -m1 '^CRASH ' "$out" || true)
    if [[ "$crash" =~ in\ (.+),\ seed\ ([0-9]+),\ iteration\ ([0-9]+) ]]; then
      echo "fuzz: finding: $crash"
      echo "  again: $(repro "${BASH_REMATCH[1]}" "${BASH_REMATCH[2]}" "${BASH_REMATCH[3]}")"
    else
      echo "fuzz: finding: the process with seed $s ended without its summary (status $(cat "$campaign/status$k"))"
    fi
    # Inputs done before it ended, by the rounds it printed (none: a crash ends the process).
  fi
  total=$((total + n))
  echo "fuzz: seed $s: ${line:-no summary}"
  status=$(cat "$campaign/status$k")
  if [ -n "$line" ] && [ "$status" != 0 ]; then
    findings=$((findings + 1))
    echo "fuzz: finding: the process with seed $s printed its summary, then ended with status $status"
    echo "  again: tools/wine-run $build $build/bin/fuzz_long.exe $s ${inputs:+--inputs $(( inputs / jobs ))}${seconds:+--seconds $seconds} --registration"
  fi
  while IFS= read -r finding; do
    findings=$((findings + 1))
    echo "fuzz: finding:$finding"
    if [[ "$finding" =~ ^\ \ (.+),\ seed\ ([0-9]+),\ iteration\ ([0-9]+): ]]; then
      echo "  again: $(repro "${BASH_REMATCH[1]}" "${BASH_REMATCH[2]}" "${BASH_REMATCH[3]}")"
    fi
  done < <(sed -n '/^total: /q; /^  /p' "$out")
  if grep -q 'err:heap' "$err"; then
    findings=$((findings + 1))
    echo "fuzz: finding: heap errors in the process with seed $s:"
    grep -m 5 'err:heap' "$err" | sed 's/^/  /'
    echo "  again (with the heap checks of tools/heap-check.sh): tools/wine-run $build $build/bin/fuzz_long.exe $s ${inputs:+--inputs $(( inputs / jobs ))}${seconds:+--seconds $seconds} --registration"
  fi
done
elapsed=$(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.1f", b - a }')
rate=$(awk -v n="$total" -v t="$elapsed" 'BEGIN { printf "%.0f", (t > 0 ? n / t : 0) }')
echo "fuzz: $total inputs in $elapsed s ($rate per second), $findings findings"
[ "$findings" -eq 0 ]
