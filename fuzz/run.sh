#!/usr/bin/env bash
# Builds the fuzz targets (clang-14, libFuzzer, ASan + UBSan) in build-fuzz
# and runs each of them on a scratch copy of its committed seeds.
#
#   fuzz/run.sh [--short | --seconds N] [--jobs N] [--cpus LIST] [--keep-going] [targets...]
#   fuzz/run.sh --seeds          rewrite fuzz/corpus/ from the encoder
#
# --short runs every target for a few seconds, all at once (the test command
# uses it); --seconds N runs each for N seconds. Targets run in parallel, at
# most --jobs (default: all) at a time; --cpus 0-7 pins them to those cores.
# --keep-going (for long campaigns) lets a target go on after a finding and
# keeps every failing input. Exit status 1 when any target finds a crash, a
# leak, a sanitizer report or a failed check; the inputs that did it are left
# in fuzz/corpus-work/artifacts/, the logs in fuzz/corpus-work/logs/. JOBS
# (default: all cores) sets the parallel build jobs.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
seconds=60
jobs=64
cpus=""
keep_going=0
seeds=0
targets=()
while [ $# -gt 0 ]; do
  case "$1" in
    --short) seconds=5; shift ;;
    --seconds) seconds="$2"; shift 2 ;;
    --jobs) jobs="$2"; shift 2 ;;
    --cpus) cpus="$2"; shift 2 ;;
    --keep-going) keep_going=1; shift ;;
    --seeds) seeds=1; shift ;;
    -h|--help) sed -n 2,16p "$0"; exit 0 ;;
    *) targets+=("$1"); shift ;;
  esac
done

build=build-fuzz
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 \
  -DVORLIX_BUILD_FUZZ=ON -DVORLIX_BUILD_TESTS=OFF -DVORLIX_BUILD_BENCH=OFF \
  -DVORLIX_BUILD_EXAMPLES=OFF -DVORLIX_BUILD_TOOLS=ON >/dev/null
cmake --build "$build" --target vorlix_fuzz_all vorlix_fuzz_seeds -j "${JOBS:-$(nproc)}" >/dev/null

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
  rm -f "$work/artifacts/$t-"*
  # Committed seeds and the regression inputs start every run.
  local dirs=("$corpus")
  [ -d "fuzz/corpus/$t" ] && dirs+=("fuzz/corpus/$t")
  [ -d "fuzz/regressions/$t" ] && dirs+=("fuzz/regressions/$t")
  local mode=(-print_final_stats=1)
  [ "$keep_going" = 1 ] && mode=(-fork=1 -ignore_crashes=1 -ignore_timeouts=1 -ignore_ooms=1)
  local pin=()
  [ -n "$cpus" ] && pin=(taskset -c "$cpus")
  "${pin[@]}" "$build/fuzz/fuzz_$t" "${dirs[@]}" "${mode[@]}" -max_total_time="$seconds" -timeout=10 \
    -rss_limit_mb=2048 -max_len=70000 -artifact_prefix="$work/artifacts/${t}-" >"$work/logs/$t.log" 2>&1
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
  rc=0
  wait "${pids[$i]}" || rc=$?
  log="$work/logs/$t.log"
  findings=$(find "$work/artifacts" -name "$t-*" -type f | wc -l)
  # Executions, coverage and corpus from the last status line.
  last=$(grep -E '^#[0-9]+:?[[:space:]]+(cov|INITED|NEW|REDUCE|pulse|DONE)' "$log" | tail -1 || true)
  execs=$(echo "$last" | sed -E 's/^#([0-9]+).*/\1/')
  cov=$(echo "$last" | grep -oE 'cov: [0-9]+ ft: [0-9]+' || true)
  corp=$(echo "$last" | grep -oE 'corp: [0-9]+(/[0-9]+[a-zA-Z]*)?' || true)
  if [ "$rc" -eq 0 ] && [ "$findings" -eq 0 ]; then
    echo "fuzz $t: ok, ${execs} runs in ${seconds} s, ${cov}, ${corp}"
  else
    echo "fuzz $t: FAILED ($findings failing inputs in $root/$work/artifacts), see $root/$log" >&2
    grep -E 'ERROR: |fuzz check failed|SUMMARY|runtime error' "$log" | head -20 >&2
    status=1
  fi
done
exit $status
