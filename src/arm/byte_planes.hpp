// Byte planes with Neon's structure loads and stores, in the Neon variant:
// pixels of 4 and 8 bytes 16 at a time. A four-way load (ld4) splits 16
// pixels of 4 bytes into their planes, and a four-way store (st4) weaves
// them back; pixels of 8 bytes take one more step, the even and odd lanes
// of two such loads (the low and high halves of each pixel). Included by
// format/byte_planes.cpp only.
#pragma once
#include <arm_neon.h>

#include <cstddef>
#include <cstdint>

#include "core/cpu.hpp"

namespace vorlix::arm {

template <bool ToPlanes>
size_t planes4(const uint8_t *from, size_t count, uint8_t *to) {
    size_t i = 0;
    for (; i + 16 <= count; i += 16) {
        if constexpr (ToPlanes) {
            const uint8x16x4_t x = vld4q_u8(from + 4 * i);
            for (size_t k = 0; k < 4; ++k) vst1q_u8(to + k * count + i, x.val[k]);
        } else {
            uint8x16x4_t x;
            for (size_t k = 0; k < 4; ++k) x.val[k] = vld1q_u8(from + k * count + i);
            vst4q_u8(to + 4 * i, x);
        }
    }
    return i;
}

template <bool ToPlanes>
size_t planes8(const uint8_t *from, size_t count, uint8_t *to) {
    size_t i = 0;
    for (; i + 16 <= count; i += 16) {
        // Lane 2q + h of a four-way load's register k is byte 4h + k of pixel q.
        if constexpr (ToPlanes) {
            const uint8x16x4_t a = vld4q_u8(from + 8 * i), b = vld4q_u8(from + 8 * i + 64);
            for (size_t k = 0; k < 4; ++k) {
                vst1q_u8(to + k * count + i, vuzp1q_u8(a.val[k], b.val[k]));
                vst1q_u8(to + (k + 4) * count + i, vuzp2q_u8(a.val[k], b.val[k]));
            }
        } else {
            uint8x16x4_t a, b;
            for (size_t k = 0; k < 4; ++k) {
                const uint8x16_t lo = vld1q_u8(from + k * count + i), hi = vld1q_u8(from + (k + 4) * count + i);
                a.val[k] = vzip1q_u8(lo, hi);
                b.val[k] = vzip2q_u8(lo, hi);
            }
            vst4q_u8(to + 8 * i, a);
            vst4q_u8(to + 8 * i + 64, b);
        }
    }
    return i;
}

template <bool ToPlanes>
size_t shuffle_planes(const uint8_t *from, size_t count, size_t width, uint8_t *to) {
    if (width == 4) return planes4<ToPlanes>(from, count, to);
    if (width == 8) return planes8<ToPlanes>(from, count, to);
    return 0;
}

}  // namespace vorlix::arm

namespace vorlix::arch {

// The roads from pixels to planes and back (format/byte_planes.hpp's
// PlaneRoad): the Neon variant's; the baseline moves every byte alone.
using PlaneRoad = size_t (*)(const uint8_t *from, size_t count, size_t width, uint8_t *to);
inline PlaneRoad planes_road(Isa v) { return v == Isa::Neon ? arm::shuffle_planes<true> : nullptr; }
inline PlaneRoad pixels_road(Isa v) { return v == Isa::Neon ? arm::shuffle_planes<false> : nullptr; }

}  // namespace vorlix::arch
