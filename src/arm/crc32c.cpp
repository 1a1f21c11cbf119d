// CRC-32C by the ARMv8 crc32c instructions: optional in ARMv8.0, so built
// for the +crc extension alone and taken only where the kernel reports it.
#include "core/arch.hpp"

#ifdef VORLIX_ARM
#include <arm_acle.h>

#include <cstring>

#include "arm/cpu_features.hpp"
#include "arm/crc32c.hpp"

namespace vorlix::arch {

namespace {

[[gnu::target("+crc")]] uint32_t crc_instruction(uint32_t c, const uint8_t *p, size_t n) {
    for (; n >= 8; n -= 8, p += 8) {
        uint64_t w;
        std::memcpy(&w, p, 8);
        c = __crc32cd(c, w);
    }
    if (n >= 4) {
        uint32_t w;
        std::memcpy(&w, p, 4);
        c = __crc32cw(c, w);
        n -= 4, p += 4;
    }
    for (; n > 0; --n, ++p) c = __crc32cb(c, *p);
    return c;
}

}  // namespace

Crc32cRoad crc32c_road(uint32_t features) { return (features & arm::kCrc32) ? crc_instruction : nullptr; }

}  // namespace vorlix::arch
#endif
