// aarch64's processor features: the bits that detect_features() sets, from
// the kernel's hardware capabilities.
#pragma once
#include <cstdint>

namespace vorlix::arm {

enum Feature : uint32_t {
    kAsimd = 1u << 0,  // Advanced SIMD: the Neon variant
    kCrc32 = 1u << 1,  // the crc32c instructions, which CRC-32C takes in every variant
    kPmull = 1u << 2,
};

}  // namespace vorlix::arm
