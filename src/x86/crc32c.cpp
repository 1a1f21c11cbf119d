// CRC-32C by SSE4.2's crc32 instruction.
#include "core/arch.hpp"

#ifdef VORLIX_X86
#include <nmmintrin.h>

#include <array>
#include <cstring>

#include "x86/cpu_features.hpp"
#include "x86/crc32c.hpp"

namespace vorlix::arch {

namespace {

constexpr uint32_t kPoly = 0x82F63B78u;  // reflected

// The instruction takes 8 bytes a cycle but waits 3 cycles for its result:
// three runs over three stretches of kLane bytes keep it busy. A CRC state
// after a stretch of kLane bytes is the state before it, moved through
// kLane zero bytes (a linear map, four tables here), xor the stretch's own
// CRC from 0; so the three runs join into one.
constexpr size_t kLane = 512;

struct Shift {
    std::array<std::array<uint32_t, 256>, 4> t{};
    Shift() {
        uint32_t basis[32];
        for (int b = 0; b < 32; ++b) {
            uint32_t c = uint32_t{1} << b;
            for (size_t i = 0; i < 8 * kLane; ++i) c = (c >> 1) ^ (kPoly & (0u - (c & 1u)));
            basis[b] = c;
        }
        for (int k = 0; k < 4; ++k)
            for (uint32_t v = 0; v < 256; ++v) {
                uint32_t m = 0;
                for (int b = 0; b < 8; ++b)
                    if (v >> b & 1) m ^= basis[8 * k + b];
                t[k][v] = m;
            }
    }
    uint32_t operator()(uint32_t c) const {
        return t[0][c & 0xFF] ^ t[1][(c >> 8) & 0xFF] ^ t[2][(c >> 16) & 0xFF] ^ t[3][c >> 24];
    }
};

[[gnu::target("sse4.2")]] uint32_t crc_instruction(uint32_t c, const uint8_t *p, size_t n) {
    static const Shift shift;
    uint64_t c0 = c;
    for (; n >= 3 * kLane; n -= 3 * kLane, p += 3 * kLane) {
        uint64_t c1 = 0, c2 = 0;
        for (size_t i = 0; i < kLane; i += 8) {
            uint64_t w0, w1, w2;
            std::memcpy(&w0, p + i, 8);
            std::memcpy(&w1, p + kLane + i, 8);
            std::memcpy(&w2, p + 2 * kLane + i, 8);
            c0 = _mm_crc32_u64(c0, w0);
            c1 = _mm_crc32_u64(c1, w1);
            c2 = _mm_crc32_u64(c2, w2);
        }
        c0 = shift(shift(static_cast<uint32_t>(c0)) ^ static_cast<uint32_t>(c1)) ^ static_cast<uint32_t>(c2);
    }
    for (; n >= 8; n -= 8, p += 8) {
        uint64_t w;
        std::memcpy(&w, p, 8);
        c0 = _mm_crc32_u64(c0, w);
    }
    uint32_t c32 = static_cast<uint32_t>(c0);
    for (; n > 0; --n, ++p) c32 = _mm_crc32_u8(c32, *p);
    return c32;
}

}  // namespace

Crc32cRoad crc32c_road(uint32_t features) { return (features & x86::kSse42) ? crc_instruction : nullptr; }

}  // namespace vorlix::arch
#endif
