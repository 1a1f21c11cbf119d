// Formats for the standard-stream fuzz targets: mostly usable ones (every
// width, block size and flag combination), now and then any field value.
#pragma once
#include <cstdint>

#include "fuzz_input.hpp"
#include "vorlix.h"

namespace fuzz {

inline vorlix_format take_format(Input &in) {
    static const int32_t kWidths[] = {1, 2, 3, 4, 5, 7, 8, 9, 12, 13, 15, 16, 17, 20, 23, 24, 25, 31, 32, 0, 33};
    static const int32_t kBlocks[] = {8, 16, 32, 64, 8, 16, 32, 64, 0, 7, 128};
    static const int32_t kIntervals[] = {1, 2, 3, 32, 64, 100, 128, 4096, 1, 2, 0, 4097};
    vorlix_format f;
    f.bits_per_sample = in.wild_int(kWidths, sizeof kWidths / sizeof kWidths[0]);
    f.block_size = in.wild_int(kBlocks, sizeof kBlocks / sizeof kBlocks[0]);
    f.rsi = in.wild_int(kIntervals, sizeof kIntervals / sizeof kIntervals[0]);
    const uint8_t flags = in.take<uint8_t>();
    // Mostly the six known bits; a set top bit adds an unknown one.
    f.flags = (flags & 0x3Fu) | ((flags & 0x80u) ? 0x40u << (flags & 0x7u) : 0u);
    return f;
}

inline uint32_t storage_bytes(const vorlix_format &f) {
    const int32_t n = f.bits_per_sample;
    if (n <= 8) return 1;
    if (n <= 16) return 2;
    if (n <= 24 && (f.flags & VORLIX_FMT_3BYTE)) return 3;
    return 4;
}

inline bool format_usable(const vorlix_format &f) {
    const int32_t J = f.block_size;
    return f.bits_per_sample >= 1 && f.bits_per_sample <= 32 && (J == 8 || J == 16 || J == 32 || J == 64) &&
           f.rsi >= 1 && f.rsi <= 4096 && (f.flags & ~0x3Fu) == 0 &&
           (!(f.flags & VORLIX_FMT_RESTRICTED) || f.bits_per_sample <= 4 || f.bits_per_sample > 8);
}

}  // namespace fuzz
