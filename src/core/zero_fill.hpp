// The zero fill after the last block of a packet or stream: whether bits
// from_bit to to_bit - 1 of p (most significant first) are all zero.
#pragma once
#include <cstdint>

namespace vorlix {

inline bool zero_bits(const uint8_t *p, uint64_t from_bit, uint64_t to_bit) {
    if (from_bit >= to_bit) return true;
    uint64_t byte = from_bit / 8;
    const uint64_t last = (to_bit - 1) / 8;
    // The bits of byte i from bit a (0: the top) to bit b (7: the bottom).
    auto part = [p](uint64_t i, uint32_t a, uint32_t b) {
        return (p[i] & ((0xFFu >> a) & (0xFFu << (7 - b)))) == 0;
    };
    const uint32_t first_bit = static_cast<uint32_t>(from_bit % 8), last_bit = static_cast<uint32_t>((to_bit - 1) % 8);
    if (byte == last) return part(byte, first_bit, last_bit);
    if (!part(byte, first_bit, 7)) return false;
    for (++byte; byte < last; ++byte)
        if (p[byte] != 0) return false;
    return part(last, 0, last_bit);
}

}  // namespace vorlix
