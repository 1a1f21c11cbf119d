#!/usr/bin/env bash
# The whole test suite: the release build with every test, the same tests
# under AddressSanitizer and UndefinedBehaviorSanitizer (a Debug build), the
# concurrency tests under ThreadSanitizer, a short run of every fuzz
# target, and on x86-64 an aarch64 build by the cross toolchain (no warning
# allowed) with its tests under qemu-aarch64. Both x86-64 test runs include
# the runs under each instruction-set variant below the processor's widest
# (CTest label variant). Every peer must be found (VORLIX_REQUIRE_PEERS):
# as root the script installs them. JOBS (default: all cores) sets the
# parallel build and test jobs.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh test
jobs=${JOBS:-$(nproc)}

echo "== release build and tests"
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DVORLIX_REQUIRE_PEERS=ON >/dev/null
cmake --build build -j "$jobs"
ctest --test-dir build --output-on-failure -j "$jobs"

echo "== AddressSanitizer + UndefinedBehaviorSanitizer build and tests"
cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DVORLIX_SANITIZE=address,undefined \
  -DVORLIX_BUILD_BENCH=OFF -DVORLIX_REQUIRE_PEERS=ON >/dev/null
cmake --build build-asan -j "$jobs"
ASAN_OPTIONS=halt_on_error=1:detect_leaks=1 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
  ctest --test-dir build-asan --output-on-failure -j "$jobs" -LE nosan

if ctest --test-dir build -N -L tsan | grep -q "Total Tests: [1-9]"; then
  echo "== ThreadSanitizer build and concurrency tests"
  cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=Debug -DVORLIX_SANITIZE=thread \
    -DVORLIX_BUILD_BENCH=OFF -DVORLIX_REQUIRE_PEERS=ON >/dev/null
  cmake --build build-tsan -j "$jobs"
  TSAN_OPTIONS=halt_on_error=1 ctest --test-dir build-tsan --output-on-failure -L tsan
fi

if [ -x fuzz/run.sh ]; then
  echo "== short fuzz runs"
  fuzz/run.sh --short
fi
# There is no aarch64 libaec here: its peer tests stay with the x86-64 runs.
if [ "$(uname -m)" = x86_64 ]; then
  scripts/deps.sh cross
  if command -v aarch64-linux-gnu-g++ >/dev/null && command -v qemu-aarch64 >/dev/null; then
    echo "== aarch64 build (cross toolchain, warnings as errors) and tests under qemu-aarch64"
    cmake -S . -B build-aarch64 -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/aarch64-linux-gnu.cmake" \
      -DCMAKE_BUILD_TYPE=Release -DCMAKE_COMPILE_WARNING_AS_ERROR=ON >/dev/null
    cmake --build build-aarch64 -j "$jobs"
    ctest --test-dir build-aarch64 --output-on-failure -j "$jobs"
  else
    echo "== aarch64 stage left out: no aarch64-linux-gnu-g++ or qemu-aarch64 (as root, this script installs them)" >&2
  fi
fi
echo "== all tests passed"
