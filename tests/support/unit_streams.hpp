// Signed streams without the preprocessor as an encoder writes them that
// codes each sample by its storage unit, as libaec does: a negative sample's
// split-sample value is its unit's value, sign-extended past n bits (n = 30
// in 4 bytes: -1 as 0xFFFFFFFF, at k = 27 a high part of 31). A plain bit
// writer, independent of the library's encoder, for the tests and fuzz
// targets that check every decoder reads such streams, and (with the code
// values given as they are) that codes no encoder writes stay refused.
#pragma once
#include <cstdint>
#include <vector>

#include "packets.hpp"

namespace vtest {

// Option identifier bits of the full set of options: 3 up to 8 bits per
// sample, 4 up to 16, 5 beyond; split-sample k up to 2^bits - 3.
inline uint32_t full_id_bits(uint32_t n) { return n <= 8 ? 3u : n <= 16 ? 4u : 5u; }
inline uint32_t full_kmax(uint32_t n) { return (1u << full_id_bits(n)) - 3u; }

// A sample as its unit of unit_bits (8, 16, 24 or 32) holds it: two's
// complement, every bit above n a copy of the sign.
inline uint64_t unit_value(int64_t x, uint32_t unit_bits) {
    return static_cast<uint64_t>(x) & ((uint64_t{1} << unit_bits) - 1u);
}

// One split-sample block at k of the code values v[0..J) exactly as given
// (any width): identifier, every high part v >> k, then every k-bit low part.
inline void split_block(BitWriter &w, uint32_t n, uint32_t k, const std::vector<uint64_t> &v) {
    w.put(k + 1, static_cast<int>(full_id_bits(n)));
    for (uint64_t x : v) w.fs(static_cast<uint32_t>(x >> k));
    if (k > 0)
        for (uint64_t x : v) w.put(x & ((uint64_t{1} << k) - 1u), static_cast<int>(k));
}

// One no-compression block: the n-bit fields of v.
inline void nocomp_block(BitWriter &w, uint32_t n, const std::vector<uint64_t> &v) {
    w.put((1u << full_id_bits(n)) - 1u, static_cast<int>(full_id_bits(n)));
    for (uint64_t x : v) w.put(x & ((uint64_t{1} << n) - 1u), static_cast<int>(n));
}

// The stream of signed n-bit samples x (blocks of J, the last one filled
// with zeros) coded from units of unit_bits: block b as split-sample at
// k_of(b) (taken down to the largest k the identifiers name), unless one of
// its high parts would pass longest bits, which no encoder that counts
// bits writes: that block goes as no compression. Zero fill to the byte.
// Any interval length reads it: without the preprocessor and without
// zero-block runs, intervals leave no mark.
template <class KOf>
inline Bytes unit_coded_stream(const std::vector<int64_t> &x, uint32_t n, uint32_t J, uint32_t unit_bits, KOf k_of,
                               uint64_t longest = 4096) {
    BitWriter w;
    std::vector<uint64_t> v(J);
    for (size_t at = 0, b = 0; at < x.size(); at += J, ++b) {
        for (uint32_t i = 0; i < J; ++i) v[i] = at + i < x.size() ? unit_value(x[at + i], unit_bits) : 0;
        uint32_t k = k_of(b);
        if (k > full_kmax(n)) k = full_kmax(n);
        uint64_t high = 0;
        for (uint64_t c : v) high = c >> k > high ? c >> k : high;
        if (high > longest)
            nocomp_block(w, n, v);
        else
            split_block(w, n, k, v);
    }
    return w.bytes();
}

}  // namespace vtest
