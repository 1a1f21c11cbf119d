// CRC-32C's road by the ARMv8 crc32c instructions (stream/crc32c.hpp), which
// every variant takes where the processor has them (HWCAP_CRC32). Included
// by stream/crc32c.cpp only.
#pragma once
#include <cstddef>
#include <cstdint>

namespace vorlix::arch {

// The instructions' road where features have them, else null (a road as
// stream/crc32c.hpp's CrcRoad).
using Crc32cRoad = uint32_t (*)(uint32_t state, const uint8_t *p, size_t n);
Crc32cRoad crc32c_road(uint32_t features);

}  // namespace vorlix::arch
