// libaec as a black-box peer for standard streams of every format. Values
// travel as plain numbers; this header lays them out the way libaec 1.0.6
// reads and writes them, which differs from vorlix_format for signed data:
//  - its encoder reads a signed sample as the n-bit two's complement field
//    with the bits above n clear; a sign-extended value of fewer bits than
//    its storage unit gives, with the preprocessor, a stream of other
//    samples, and without it a stream that codes the unit's value, bits
//    above n included (aec_encode_units);
//  - its decoder writes signed samples sign-extended when the preprocessor
//    is on, and as the bare n-bit field when it is off.
// At full storage width (8, 16, 32 bits, 24 in 3 bytes) the two readings
// coincide. The flag bits are the same as VORLIX_FMT_*.
#pragma once
#include <libaec.h>

#include <cstdint>
#include <vector>

#include "format_signals.hpp"
#include "vorlix.h"

namespace vconf {

inline aec_stream aec_format_setup(const vorlix_format &f) {
    aec_stream s{};
    s.bits_per_sample = static_cast<unsigned>(f.bits_per_sample);
    s.block_size = static_cast<unsigned>(f.block_size);
    s.rsi = static_cast<unsigned>(f.rsi);
    s.flags = f.flags;
    return s;
}

inline int64_t n_bit_field(int64_t v, const vorlix_format &f) {
    return static_cast<int64_t>(static_cast<uint64_t>(v) & ((uint64_t{1} << f.bits_per_sample) - 1));
}

// libaec's stream of the sample bytes in; false when libaec refuses.
inline bool aec_encode_bytes(const Bytes &in, const vorlix_format &f, Bytes &stream) {
    stream.assign(in.size() + in.size() / 2 + 4096, 0);
    aec_stream s = aec_format_setup(f);
    s.next_in = in.data();
    s.avail_in = in.size();
    s.next_out = stream.data();
    s.avail_out = stream.size();
    if (aec_buffer_encode(&s) != AEC_OK) return false;
    stream.resize(s.total_out);
    return true;
}

// libaec's stream for x, given in its layout; false when libaec refuses.
inline bool aec_encode_values(const Values &x, const vorlix_format &f, Bytes &stream) {
    Values fields = x;
    if (f.flags & VORLIX_FMT_SIGNED)
        for (int64_t &v : fields) v = n_bit_field(v, f);
    vorlix_format as_unsigned = f;
    as_unsigned.flags &= ~VORLIX_FMT_SIGNED;  // only for the byte layout
    return aec_encode_bytes(store(fields, as_unsigned), f, stream);
}

// libaec's stream for x handed over as vorlix_format stores it (signed
// samples sign-extended in their units), as a C program holding int8,
// int16 or int32 data calls it.
inline bool aec_encode_units(const Values &x, const vorlix_format &f, Bytes &stream) {
    return aec_encode_bytes(store(x, f), f, stream);
}

// libaec's decoding of count values; false when it fails or stops short.
inline bool aec_decode_values(const Bytes &stream, const vorlix_format &f, size_t count, Values &x) {
    Bytes out(count * storage_of(f));
    if (count == 0) {
        x.clear();
        return true;
    }
    aec_stream s = aec_format_setup(f);
    s.next_in = stream.data();
    s.avail_in = stream.size();
    s.next_out = out.data();
    s.avail_out = out.size();
    if (aec_buffer_decode(&s) != AEC_OK || s.total_out != out.size()) return false;
    x = load(out, f);
    if ((f.flags & VORLIX_FMT_SIGNED) && !(f.flags & VORLIX_FMT_PREPROCESS)) {
        const int64_t sign = int64_t{1} << (f.bits_per_sample - 1);
        for (int64_t &v : x) v = (n_bit_field(v, f) ^ sign) - sign;
    }
    return true;
}

}  // namespace vconf
