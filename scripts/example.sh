#!/usr/bin/env bash
# Builds everything and runs the example host on the bundled packet: the
# library's console report, then the host's summary of the samples. Needs
# only a compiler, make and CMake; the tests and benchmarks whose frameworks
# or peers are missing are left out with a message (scripts/test.sh
# installs them).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh build
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DVORLIX_REQUIRE_PEERS=OFF >/dev/null
cmake --build build -j "$(nproc)"
exec build/examples/vorlix_host examples/instrument.pkt 0x22 build/src/libVorlix.so.1 examples/instrument.u16
