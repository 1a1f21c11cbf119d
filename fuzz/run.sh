#!/usr/bin/env bash
# Builds the fuzz targets (clang-14, libFuzzer, ASan + UBSan) in build-fuzz
# and runs each of them on a scratch copy of its committed seeds.
#
#   fuzz/run.sh [--short | --seconds N] [--jobs N] [targets...]
#   fuzz/run.sh --seeds          rewrite fuzz/corpus/ from the encoder
#
# --short runs every target for a few seconds, all at once (the test command
# uses it); --seconds N runs each for N seconds. Targets run in parallel, at
# most --jobs (default 8) at a time. Exit status 1 when any target finds a
# crash, a leak, a sanitizer report or a failed check; the input that did it
# is left in fuzz/corpus-work/artifacts/.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
seconds=60
jobs=8
seeds=0
targets=()
while [ $# -gt 0 ]; do
  case "$1" in
    --short) seconds=5; shift ;;
    --seconds) seconds="$2"; shift 2 ;;
    --jobs) jobs="$2"; shift 2 ;;
    --seeds) seeds=1; shift ;;
    -h|--help) sed -n 2,13p "$0"; exit 0 ;;
    *) targets+=("$1"); shift ;;
  esac
done

build=build-fuzz
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 \
  -DVORLIX_BUILD_FUZZ=ON -DVORLIX_BUILD_TESTS=OFF -DVORLIX_BUILD_BENCH=OFF \
  -DVORLIX_BUILD_EXAMPLES=OFF -DVORLIX_BUILD_TOOLS=ON >/dev/null
cmake --build "$build" --target vorlix_fuzz_all vorlix_fuzz_seeds -j "$(nproc)" >/dev/null

if [ "$seeds" = 1 ]; then
  rm -rf fuzz/corpus
  "$build/fuzz/vorlix_fuzz_seeds" fuzz/corpus
  exit 0
fi

if [ ${#targets[@]} -eq 0 ]; then
  for exe in "$build"/fuzz/fuzz_*; do targets+=("$(basename "$exe" | sed 's/^fuzz_//')"); done
fi

work=fuzz/corpus-work
mkdir -p "$work/artifacts" "$work/logs"
export ASAN_OPTIONS=halt_on_error=1:detect_leaks=1:allocator_may_return_null=1
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1

run_one() {
  local t=$1
  local corpus="$work/$t"
  mkdir -p "$corpus"
  # Committed seeds and the regression inputs start every run.
  local dirs=("$corpus")
  [ -d "fuzz/corpus/$t" ] && dirs+=("fuzz/corpus/$t")
  [ -d "fuzz/regressions/$t" ] && dirs+=("fuzz/regressions/$t")
  "$build/fuzz/fuzz_$t" "${dirs[@]}" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
    -max_len=70000 -print_final_stats=1 -artifact_prefix="$work/artifacts/${t}-" \
    >"$work/logs/$t.log" 2>&1
}

pids=()
names=()
status=0
for t in "${targets[@]}"; do
  if [ ! -x "$build/fuzz/fuzz_$t" ]; then
    echo "no fuzz target $t" >&2
    status=1
    continue
  fi
  while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do sleep 0.2; done
  run_one "$t" &
  pids+=($!)
  names+=("$t")
done
for i in "${!pids[@]}"; do
  t=${names[$i]}
  if wait "${pids[$i]}"; then
    summary=$(grep -E '^stat::(number_of_executed_units|peak_rss_mb)' "$work/logs/$t.log" | tr '\n' ' ')
    cov=$(grep -oE 'cov: [0-9]+ ft: [0-9]+' "$work/logs/$t.log" | tail -1)
    echo "fuzz $t: ok (${cov}; ${summary})"
  else
    echo "fuzz $t: FAILED, see $root/$work/logs/$t.log" >&2
    tail -40 "$work/logs/$t.log" >&2
    status=1
  fi
done
exit $status
