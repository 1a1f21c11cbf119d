// CRC-32C's road by SSE4.2's crc32 instruction (stream/crc32c.hpp), which
// every variant takes where the processor has the feature. Included by
// stream/crc32c.cpp only.
#pragma once
#include <cstdint>

#include <cstddef>

namespace vorlix::arch {

// The instruction's road where features have SSE4.2, else null (a road as
// stream/crc32c.hpp's CrcRoad).
using Crc32cRoad = uint32_t (*)(uint32_t state, const uint8_t *p, size_t n);
Crc32cRoad crc32c_road(uint32_t features);

}  // namespace vorlix::arch
