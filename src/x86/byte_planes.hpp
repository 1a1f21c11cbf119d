// Byte planes with SSE2 byte interleaves, in every x86 variant: pixels of
// 4 and 8 bytes 16 at a time (twice as fast as strided bytes, which took 5
// to 10 % of a float64 chunk's read or write through the szip interface).
// Included by format/byte_planes.cpp only.
#pragma once
#include <emmintrin.h>

#include <cstddef>
#include <cstdint>

#include "core/cpu.hpp"

namespace vorlix::x86 {

// Interleaves register k with register k + W/2, bytewise: over the W x 16
// bytes, one step moves each byte's index bits one place round (the top
// register bit becomes the lowest offset bit). W / 4 + 1 steps turn planes
// into pixels, four steps pixels into planes.
template <size_t W>
inline void interleave_step(__m128i *x) {
    __m128i y[W];
    for (size_t k = 0; k < W / 2; ++k) {
        y[2 * k] = _mm_unpacklo_epi8(x[k], x[k + W / 2]);
        y[2 * k + 1] = _mm_unpackhi_epi8(x[k], x[k + W / 2]);
    }
    for (size_t k = 0; k < W; ++k) x[k] = y[k];
}

// Moves 16 pixels at a time between planes and pixels; returns how many it did.
template <size_t W, bool ToPlanes>
size_t shuffle_planes(const uint8_t *from, size_t count, uint8_t *to) {
    size_t i = 0;
    for (; i + 16 <= count; i += 16) {
        __m128i x[W];
        for (size_t k = 0; k < W; ++k)
            x[k] = _mm_loadu_si128(
                reinterpret_cast<const __m128i *>(ToPlanes ? from + i * W + 16 * k : from + k * count + i));
        for (size_t step = 0; step < (ToPlanes ? 4 : W / 4 + 1); ++step) interleave_step<W>(x);
        for (size_t k = 0; k < W; ++k)
            _mm_storeu_si128(reinterpret_cast<__m128i *>(ToPlanes ? to + k * count + i : to + i * W + 16 * k), x[k]);
    }
    return i;
}

template <bool ToPlanes>
size_t shuffle_planes(const uint8_t *from, size_t count, size_t width, uint8_t *to) {
    if (width == 4) return shuffle_planes<4, ToPlanes>(from, count, to);
    if (width == 8) return shuffle_planes<8, ToPlanes>(from, count, to);
    return 0;
}

}  // namespace vorlix::x86

namespace vorlix::arch {

// The roads from pixels to planes and back (format/byte_planes.hpp's
// PlaneRoad). SSE2 is x86-64's baseline: every variant takes them.
using PlaneRoad = size_t (*)(const uint8_t *from, size_t count, size_t width, uint8_t *to);
inline PlaneRoad planes_road(Isa) { return x86::shuffle_planes<true>; }
inline PlaneRoad pixels_road(Isa) { return x86::shuffle_planes<false>; }

}  // namespace vorlix::arch
