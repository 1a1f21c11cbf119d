#!/usr/bin/env bash
# The whole test suite: the release build with every test, the same tests
# under AddressSanitizer and UndefinedBehaviorSanitizer (a Debug build), the
# concurrency tests under ThreadSanitizer, and a short run of every fuzz
# target. Both test runs include the runs under each instruction-set variant
# below the processor's widest (CTest label variant). JOBS (default: all
# cores) sets the parallel build and test jobs.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh test
jobs=${JOBS:-$(nproc)}

echo "== release build and tests"
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build -j "$jobs"
ctest --test-dir build --output-on-failure -j "$jobs"

echo "== AddressSanitizer + UndefinedBehaviorSanitizer build and tests"
cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DVORLIX_SANITIZE=address,undefined \
  -DVORLIX_BUILD_BENCH=OFF >/dev/null
cmake --build build-asan -j "$jobs"
ASAN_OPTIONS=halt_on_error=1:detect_leaks=1 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
  ctest --test-dir build-asan --output-on-failure -j "$jobs" -LE nosan

if ctest --test-dir build -N -L tsan | grep -q "Total Tests: [1-9]"; then
  echo "== ThreadSanitizer build and concurrency tests"
  cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=Debug -DVORLIX_SANITIZE=thread \
    -DVORLIX_BUILD_BENCH=OFF >/dev/null
  cmake --build build-tsan -j "$jobs"
  TSAN_OPTIONS=halt_on_error=1 ctest --test-dir build-tsan --output-on-failure -L tsan
fi

if [ -x fuzz/run.sh ]; then
  echo "== short fuzz runs"
  fuzz/run.sh --short
fi
echo "== all tests passed"
