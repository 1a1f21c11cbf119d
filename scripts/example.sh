#!/usr/bin/env bash
# Builds everything and runs the example host on the bundled packet: the
# library's console report, then the host's summary of the samples.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh test
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build -j "$(nproc)"
exec build/examples/vorlix_host examples/instrument.pkt 0x22 build/src/libVorlix.so.1 examples/instrument.u16
