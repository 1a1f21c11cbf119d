// Bit reader of the packet: most significant bit first, one byte loaded at a
// time and only when a read needs it. Quiet: exhaustion is reported to a sink.
#pragma once
#include <concepts>
#include <cstdint>

namespace vorlix {

inline constexpr uint32_t kAllOnes = 0xFFFFFFFFu;

// The reading state of one packet, as the host interface passes it in three
// pointers.
struct Cursor {
    uint8_t cur_byte = 0;    // unconsumed bits of the last loaded byte, left-aligned
    uint32_t bits_left = 0;  // how many of them
    int32_t byte_index = 0;  // next byte to load
};

// Shifts that give 0 instead of undefined behaviour for wide counts, so that a
// direct call with an out-of-range width or k stays defined.
inline uint32_t shl32(uint32_t v, uint32_t n) { return n >= 32 ? 0u : v << n; }
inline uint32_t shr32(uint32_t v, uint32_t n) { return n >= 32 ? 0u : v >> n; }

// byte_index only grows; saturate instead of wrapping to a negative index.
inline void bump_index(Cursor &c) {
    if (c.byte_index != INT32_MAX) ++c.byte_index;
}

// A negative index (only a hand-made cursor has one) counts as exhausted, so
// no byte outside the packet is ever read.
inline bool can_load(const Cursor &c, int32_t data_size) {
    return c.byte_index >= 0 && c.byte_index < data_size;
}

// Told of each failed fixed-width read: the bits still missing and those
// gathered (the host interface prints them, the quiet one counts them).
template <class S>
concept ExhaustionSink = requires(S &sink, int32_t to_read, uint32_t read_value) {
    sink.exhausted(to_read, read_value);
};

template <ExhaustionSink Sink>
inline uint32_t read_bits(const uint8_t *data, int32_t nbits, Cursor &c, int32_t data_size,
                          Sink &sink) {
    uint32_t value = 0;
    uint32_t to_read = static_cast<uint32_t>(nbits);  // compared as unsigned, printed signed
    while (c.bits_left < to_read) {
        value = shl32(value, c.bits_left) | shr32(c.cur_byte, 8u - c.bits_left);
        to_read -= c.bits_left;
        if (!can_load(c, data_size)) {
            bump_index(c);
            sink.exhausted(static_cast<int32_t>(to_read), value);
            return kAllOnes;
        }
        c.cur_byte = data[c.byte_index];
        ++c.byte_index;
        c.bits_left = 8;
    }
    if (to_read == 0) return value;
    value = shl32(value, to_read) | shr32(c.cur_byte, 8u - to_read);
    c.cur_byte = static_cast<uint8_t>(shl32(c.cur_byte, to_read));
    c.bits_left -= to_read;
    return value;
}

// Fundamental-sequence code: the number of 0 bits before the closing 1 bit.
inline uint32_t read_fs(const uint8_t *data, uint32_t max_zeros, Cursor &c, int32_t data_size) {
    uint32_t count = 0;
    while (count < max_zeros) {
        if (c.bits_left == 0) {
            if (!can_load(c, data_size)) {
                bump_index(c);
                return kAllOnes;
            }
            c.cur_byte = data[c.byte_index];
            ++c.byte_index;
            c.bits_left = 8;
        }
        if (c.cur_byte == 0) {
            // Every bit in hand is 0: take them (up to the limit) at once.
            uint32_t take = c.bits_left;
            if (take > max_zeros - count) take = max_zeros - count;
            c.bits_left -= take;
            count += take;
            continue;
        }
        --c.bits_left;
        const bool one = (c.cur_byte & 0x80u) != 0;
        c.cur_byte = static_cast<uint8_t>(c.cur_byte << 1);
        if (one) return count;
        ++count;
    }
    return max_zeros + 1u;
}

}  // namespace vorlix
