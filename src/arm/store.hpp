// Storage units with Neon, in the Neon variant (format/store.hpp): 16
// samples at a time, byte order by a byte reverse within each unit (rev16,
// rev32), 1-byte units as the low bytes' even lanes, 3-byte units as three
// byte planes written by one three-way store (st3). Included by
// format/store.cpp only.
#pragma once
#include <arm_neon.h>

#include <bit>
#include <cstddef>
#include <cstdint>

#include "core/cpu.hpp"

namespace vorlix::arm {

// value = (entry ^ flip) - bias, 16 entries from in.
inline void values16(const uint16_t *in, uint16_t flip, uint16_t bias, uint8x16_t v[2]) {
    const uint16x8_t f = vdupq_n_u16(flip), b = vdupq_n_u16(bias);
    for (int h = 0; h < 2; ++h) v[h] = vreinterpretq_u8_u16(vsubq_u16(veorq_u16(vld1q_u16(in + 8 * h), f), b));
}

inline void values32(const uint32_t *in, uint32_t flip, uint32_t bias, uint8x16_t v[4]) {
    const uint32x4_t f = vdupq_n_u32(flip), b = vdupq_n_u32(bias);
    for (int q = 0; q < 4; ++q) v[q] = vreinterpretq_u8_u32(vsubq_u32(veorq_u32(vld1q_u32(in + 4 * q), f), b));
}

// Stores the first entries as far as 16 at a time go; returns how many (the
// rest go one by one). Lanes are little-endian.
template <class T, uint32_t S, bool Msb>
size_t store_units(const T *in, size_t count, uint8_t *out, T flip, T bias) {
    size_t i = 0;
    for (; i + 16 <= count; i += 16) {
        if constexpr (sizeof(T) == 2) {
            uint8x16_t v[2];
            values16(in + i, flip, bias, v);
            if constexpr (S == 1) {
                vst1q_u8(out + i, vuzp1q_u8(v[0], v[1]));
            } else {
                for (int h = 0; h < 2; ++h) vst1q_u8(out + 2 * i + 16 * h, Msb ? vrev16q_u8(v[h]) : v[h]);
            }
        } else {
            uint8x16_t v[4];
            values32(in + i, flip, bias, v);
            if constexpr (S == 4) {
                for (int q = 0; q < 4; ++q) vst1q_u8(out + 4 * i + 16 * q, Msb ? vrev32q_u8(v[q]) : v[q]);
            } else {
                // Bytes 0 and 2, then 1 and 3, of each entry; then each byte's plane.
                const uint8x16_t even01 = vuzp1q_u8(v[0], v[1]), odd01 = vuzp2q_u8(v[0], v[1]);
                const uint8x16_t even23 = vuzp1q_u8(v[2], v[3]), odd23 = vuzp2q_u8(v[2], v[3]);
                const uint8x16_t b0 = vuzp1q_u8(even01, even23), b2 = vuzp2q_u8(even01, even23);
                const uint8x16_t b1 = vuzp1q_u8(odd01, odd23);
                uint8x16x3_t units;
                units.val[0] = Msb ? b2 : b0;
                units.val[1] = b1;
                units.val[2] = Msb ? b0 : b2;
                vst3q_u8(out + 3 * i, units);
            }
        }
    }
    return i;
}

}  // namespace vorlix::arm

namespace vorlix::arch {

// The Neon variant's road for units of S bytes, most significant byte first
// or not; null elsewhere (and on a big-endian aarch64, whose lanes these
// roads do not read).
template <class T, uint32_t S, bool Msb>
auto store_road(Isa v) -> size_t (*)(const T *, size_t, uint8_t *, T, T) {
    if (std::endian::native != std::endian::little || v != Isa::Neon) return nullptr;
    return arm::store_units<T, S, Msb>;
}

}  // namespace vorlix::arch
