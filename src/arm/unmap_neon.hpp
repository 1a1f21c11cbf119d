// Reconstruction with Neon vectors: eight 16-bit lanes for samples of up to
// 16 bits, four 32-bit lanes for 17 to 32 bits. Included by
// arm/unmap_roads.cpp only.
//
// The run of x86/unmap16_impl.hpp: a lane's error is its residual's half,
// negated when the residual is odd; a prefix sum across the lanes, added to
// the sample before the vector, gives the samples. Beside it runs the range
// test: the magnitude (v + 1) / 2 may not exceed theta = min(p, xmax - p) of
// the lane's prediction p. It is gathered over up to kUnmapChunk samples; a
// chunk where it fails anywhere is redone exactly from a copy of its
// residuals (out may be the residual buffer itself), made as the vectors
// are loaded.
#pragma once
#include <arm_neon.h>

#include <cstdint>

#include "core/reconstruct.hpp"

namespace vorlix::arm {

// Full: xmax is 65535, and xmax - p is the complement of p. Otherwise fewer
// bits, where a packet's reference sample can lie above xmax: the scalar
// step never folds about such a prediction, so the test fails there too.
// A valid chunk stays within 0..xmax, so the 16-bit sums need no mask.
template <bool Full>
inline uint32_t unmap_run16(const uint16_t *mapped, uint16_t *out, uint32_t from, uint32_t to, uint32_t p,
                            uint32_t xmax) {
    constexpr uint32_t kLanes = 8;
    uint32_t j = from;
    const uint16x8_t one = vdupq_n_u16(1), zero = vdupq_n_u16(0);
    const uint16x8_t top = vdupq_n_u16(static_cast<uint16_t>(xmax));
    while (to - j >= kLanes) {
        const uint32_t len = (to - j) >= kUnmapChunk ? kUnmapChunk : (to - j) & ~(kLanes - 1);
        alignas(16) uint16_t d[kUnmapChunk];
        uint16x8_t last = vdupq_n_u16(static_cast<uint16_t>(p));  // the sample before, in lane 7
        uint16x8_t bad = zero;
        for (uint32_t i = 0; i < len; i += kLanes) {
            const uint16x8_t v = vld1q_u16(mapped + j + i);
            vst1q_u16(d + i, v);
            const uint16x8_t err = veorq_u16(vshrq_n_u16(v, 1), vsubq_u16(zero, vandq_u16(v, one)));
            const uint16x8_t mag = vrhaddq_u16(v, zero);  // (v + 1) >> 1 without overflow
            // Inclusive prefix sum: one, two, four lanes up.
            uint16x8_t sum = vaddq_u16(err, vextq_u16(zero, err, 7));
            sum = vaddq_u16(sum, vextq_u16(zero, sum, 6));
            sum = vaddq_u16(sum, vextq_u16(zero, sum, 4));
            const uint16x8_t x = vaddq_u16(vdupq_laneq_u16(last, 7), sum);
            const uint16x8_t pred = vextq_u16(last, x, 7);  // the sample before each lane
            const uint16x8_t room = Full ? vmvnq_u16(pred) : vsubq_u16(top, pred);
            bad = vorrq_u16(bad, vcgtq_u16(mag, vminq_u16(pred, room)));
            if constexpr (!Full) bad = vorrq_u16(bad, vcgtq_u16(pred, top));
            vst1q_u16(out + j + i, x);
            last = x;
        }
        if (vmaxvq_u16(bad) != 0) [[unlikely]]
            unmap_scalar(d, out + j, 0, len, p, static_cast<int32_t>(xmax));
        p = out[j + len - 1];
        j += len;
    }
    return unmap_scalar(mapped, out, j, to, p, static_cast<int32_t>(xmax));
}

// 17 to 32 bits (a stream's samples, never above xmax).
inline uint32_t unmap_run32(const uint32_t *mapped, uint32_t *out, uint32_t from, uint32_t to, uint32_t p,
                            uint32_t xmax) {
    constexpr uint32_t kLanes = 4;
    uint32_t j = from;
    const uint32x4_t one = vdupq_n_u32(1), zero = vdupq_n_u32(0);
    const uint32x4_t top = vdupq_n_u32(xmax);
    while (to - j >= kLanes) {
        const uint32_t len = (to - j) >= kUnmapChunk ? kUnmapChunk : (to - j) & ~(kLanes - 1);
        alignas(16) uint32_t d[kUnmapChunk];
        uint32x4_t last = vdupq_n_u32(p);  // the sample before, in lane 3
        uint32x4_t bad = zero;
        for (uint32_t i = 0; i < len; i += kLanes) {
            const uint32x4_t v = vld1q_u32(mapped + j + i);
            vst1q_u32(d + i, v);
            const uint32x4_t half = vshrq_n_u32(v, 1), odd = vandq_u32(v, one);
            const uint32x4_t err = veorq_u32(half, vsubq_u32(zero, odd));
            const uint32x4_t mag = vaddq_u32(half, odd);  // (v + 1) >> 1 without overflow
            uint32x4_t sum = vaddq_u32(err, vextq_u32(zero, err, 3));
            sum = vaddq_u32(sum, vextq_u32(zero, sum, 2));
            const uint32x4_t x = vaddq_u32(vdupq_laneq_u32(last, 3), sum);
            const uint32x4_t pred = vextq_u32(last, x, 3);
            bad = vorrq_u32(bad, vcgtq_u32(mag, vminq_u32(pred, vsubq_u32(top, pred))));
            vst1q_u32(out + j + i, x);
            last = x;
        }
        if (vmaxvq_u32(bad) != 0) [[unlikely]]
            unmap_scalar32(d, out + j, 0, len, p, xmax);
        p = out[j + len - 1];
        j += len;
    }
    return unmap_scalar32(mapped, out, j, to, p, xmax);
}

}  // namespace vorlix::arm
