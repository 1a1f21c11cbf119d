// CRC-32C's road by SSE4.2's crc32 instruction (stream/crc32c.hpp), which
// every variant takes where the processor has the feature. Included by
// stream/crc32c.cpp only.
#pragma once
#include <cstdint>

#include "stream/crc32c.hpp"

namespace vorlix::arch {

// The instruction's road where features have SSE4.2, else null.
stream::CrcRoad crc32c_road(uint32_t features);

}  // namespace vorlix::arch
