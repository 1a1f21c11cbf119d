// libaec as a black-box peer: its buffer encoder and decoder for unsigned
// 16-bit samples with the unit-delay preprocessor. Samples travel as
// big-endian bytes (AEC_DATA_MSB); without AEC_DATA_SIGNED they are unsigned.
#pragma once
#include <libaec.h>

#include <cstdint>
#include <vector>

#include "signals.hpp"

namespace vconf {

constexpr unsigned kAecFlags = AEC_DATA_PREPROCESS | AEC_DATA_MSB;

inline std::vector<uint8_t> to_msb(const Samples &x) {
    std::vector<uint8_t> b(2 * x.size());
    for (size_t i = 0; i < x.size(); ++i) {
        b[2 * i] = static_cast<uint8_t>(x[i] >> 8);
        b[2 * i + 1] = static_cast<uint8_t>(x[i]);
    }
    return b;
}

inline aec_stream aec_setup(unsigned J, unsigned rsi) {
    aec_stream s{};
    s.bits_per_sample = 16;
    s.block_size = J;
    s.rsi = rsi;
    s.flags = kAecFlags;
    return s;
}

// One packet from libaec's encoder; empty on failure.
inline std::vector<uint8_t> aec_pack(const Samples &x, unsigned J, unsigned rsi) {
    std::vector<uint8_t> in = to_msb(x);
    std::vector<uint8_t> out(in.size() * 2 + 1024);
    aec_stream s = aec_setup(J, rsi);
    s.next_in = in.data();
    s.avail_in = in.size();
    s.next_out = out.data();
    s.avail_out = out.size();
    if (aec_buffer_encode(&s) != AEC_OK) return {};
    out.resize(s.total_out);
    return out;
}

// libaec's decoding of a packet into n samples; empty on failure.
inline Samples aec_unpack(const uint8_t *data, size_t size, unsigned J, unsigned rsi, size_t n) {
    std::vector<uint8_t> out(2 * n);
    aec_stream s = aec_setup(J, rsi);
    s.next_in = data;
    s.avail_in = size;
    s.next_out = out.data();
    s.avail_out = out.size();
    if (aec_buffer_decode(&s) != AEC_OK || s.total_out != out.size()) return {};
    Samples x(n);
    for (size_t i = 0; i < n; ++i) x[i] = static_cast<uint16_t>(out[2 * i] << 8 | out[2 * i + 1]);
    return x;
}

}  // namespace vconf
