// libaec's interface (aec/aec.cpp) with arbitrary configurations and bytes,
// through the buffer calls and the streaming calls in pieces whose sizes
// come from the input. No call touches a byte outside its buffers (each a
// heap block of exactly its size), decodes past what it reports, stalls, or
// returns a status the interface does not define; configurations are
// refused exactly where the interface says.
//  - decode (mode 0): the streaming calls give the bytes of the buffer call
//    with the same room and agree on its status: the buffer call's AEC_OK
//    is theirs, and its error is theirs too unless the stream ended soundly
//    before the room (the streaming calls have no count: their caller sees
//    total_out short). The one difference a count makes: the buffer call
//    gives the samples of a last block cut short whose bits hold the room's
//    samples, which the streaming calls, to the end, report as a cut (fewer
//    than a block more; asked for the whole block, the buffer call fails).
//    A successful decode re-encodes, through both kinds of call, to one
//    stream that decodes to the same samples.
//  - encode (mode 1): samples that fit their n bits (signed ones either
//    sign-extended or as n-bit fields) encode, through both kinds of call,
//    to one stream that decodes to them; others are AEC_DATA_ERROR.
//
// Input: bits per sample, block size, rsi (each one selector byte, then 4
// bytes when it is 200 or more), the flags (1 byte, and 1 more: its low bit
// adds a flag bit above the known ones), the mode (1), the room (4 bytes, up
// to 256 KiB), four input piece sizes and four output piece sizes (1 byte
// each), then the stream (mode 0, at most 64 KiB) or the samples (mode 1).
#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

#include "aec_calls.hpp"
#include "fuzz_input.hpp"

namespace {

using aeccalls::Bytes;
using aeccalls::Config;
using aeccalls::Result;

Config take_config(fuzz::Input &in) {
    static const int32_t kBits[] = {1, 2, 3, 4, 5, 7, 8, 9, 12, 15, 16, 17, 20, 24, 25, 30, 31, 32, 0, 33};
    static const int32_t kBlocks[] = {8, 16, 32, 64, 2, 4, 6, 10, 14, 30, 62, 0, 1, 7, 66, 128};
    static const int32_t kRsis[] = {1, 2, 3, 7, 32, 64, 128, 4096, 0, 4097};
    Config c;
    c.n = static_cast<unsigned>(in.wild_int(kBits, sizeof kBits / sizeof kBits[0]));
    c.J = static_cast<unsigned>(in.wild_int(kBlocks, sizeof kBlocks / sizeof kBlocks[0]));
    c.rsi = static_cast<unsigned>(in.wild_int(kRsis, sizeof kRsis / sizeof kRsis[0]));
    c.flags = in.take<uint8_t>();  // every known bit, AEC_NOT_ENFORCE and GRIB2's top bit
    if (in.take<uint8_t>() & 1) c.flags |= 1u << 20;
    return c;
}

// What the interface takes: n 1..32, rsi 1..4096, every even block size up
// to 64 (to encode: the standard's four, others with AEC_NOT_ENFORCE), the
// restricted set except at 5 to 8 bits.
bool usable(const Config &c, bool encode) {
    const bool standard = c.J == 8 || c.J == 16 || c.J == 32 || c.J == 64;
    const bool even = c.J >= 2 && c.J <= 64 && c.J % 2 == 0;
    if (c.n < 1 || c.n > 32 || c.rsi < 1 || c.rsi > 4096 || !even) return false;
    if (encode && !standard && !(c.flags & AEC_NOT_ENFORCE)) return false;
    return !((c.flags & AEC_RESTRICTED) && c.n > 4 && c.n <= 8);
}

size_t piece_size(uint8_t b) {
    if (b <= 200) return b;  // 0: a call with none
    if (b == 255) return SIZE_MAX;
    return size_t{b - 200u} * 331;
}

// The sizes in turn; pieces that are not empty at least `least` bytes.
aeccalls::Split cycle(const uint8_t (&sizes)[4], size_t least = 0) {
    auto at = std::make_shared<size_t>(0);
    return [sizes, at, least] {
        const size_t k = piece_size(sizes[(*at)++ % 4]);
        return k ? std::max(k, least) : 0;
    };
}

bool defined(int rc) {
    return rc == AEC_OK || rc == AEC_CONF_ERROR || rc == AEC_STREAM_ERROR || rc == AEC_DATA_ERROR ||
           rc == AEC_MEM_ERROR;
}

// A sample's storage unit as a number.
uint64_t load(const Config &c, const uint8_t *p) {
    const size_t S = aeccalls::storage(c);
    uint64_t u = 0;
    for (size_t b = 0; b < S; ++b) u |= uint64_t{p[(c.flags & AEC_DATA_MSB) ? S - 1 - b : b]} << (8 * b);
    return u;
}

void put(const Config &c, uint8_t *p, uint64_t u) {
    const size_t S = aeccalls::storage(c);
    for (size_t b = 0; b < S; ++b) p[(c.flags & AEC_DATA_MSB) ? S - 1 - b : b] = static_cast<uint8_t>(u >> (8 * b));
}

// Whether a sample fits: unsigned ones within n bits; signed ones
// sign-extended in their unit within range, or as the n-bit field.
bool fits(const Config &c, const uint8_t *p) {
    const uint64_t u = load(c, p), mask = (uint64_t{1} << c.n) - 1;
    if ((u & ~mask) == 0) return true;
    if (!(c.flags & AEC_DATA_SIGNED)) return false;
    const size_t S = aeccalls::storage(c);
    const uint64_t unit = (uint64_t{1} << (8 * S)) - 1;
    const uint64_t high = unit & ~(mask >> 1);  // bit n-1 and every bit above it in the unit
    return (u & high) == high;
}

// Samples that fit, as the decoder lays them out: signed ones without the
// preprocessor as the n-bit field, the others sign-extended in the unit.
Bytes as_decoded(const Config &c, const Bytes &samples) {
    const size_t S = aeccalls::storage(c);
    const bool signed_ = c.flags & AEC_DATA_SIGNED, field = signed_ && !(c.flags & AEC_DATA_PREPROCESS);
    const uint64_t mask = (uint64_t{1} << c.n) - 1, sign = uint64_t{1} << (c.n - 1);
    Bytes out(samples);
    for (size_t i = 0; i + S <= out.size(); i += S) {
        uint64_t u = load(c, out.data() + i) & mask;
        if (signed_ && !field && (u & sign)) u |= ~mask;
        put(c, out.data() + i, u);
    }
    return out;
}

// Encodes whole samples through both kinds of call: the same status and
// bytes; then the stream decodes to them. Returns the status.
int round_trip(const Config &c, const Bytes &samples, const aeccalls::Split &in_split,
               const aeccalls::Split &out_split) {
    const Result e = aeccalls::buffer_encode(c, samples, aeccalls::stream_room(c, samples.size()));
    FUZZ_CHECK(e.rc == AEC_OK || e.rc == AEC_DATA_ERROR, e.rc);
    FUZZ_CHECK(e.book);  // (an encoder may use all its room while it codes)
    const Result s = aeccalls::stream_encode(c, samples, aeccalls::stream_room(c, samples.size()), in_split, out_split);
    FUZZ_CHECK(!s.stalled && s.book);
    if (e.rc != AEC_OK) {
        FUZZ_CHECK(s.rc == e.rc, s.rc, e.rc);
        return e.rc;
    }
    FUZZ_CHECK(e.total_in == samples.size(), static_cast<long>(e.total_in));
    FUZZ_CHECK(s.rc == AEC_OK && s.end == AEC_OK, s.rc, s.end);
    FUZZ_CHECK(s.total_in == samples.size() && s.out == e.out, static_cast<long>(s.out.size()),
               static_cast<long>(e.out.size()));
    const Bytes want = as_decoded(c, samples);
    const Result d = aeccalls::buffer_decode(c, e.out, want.size());
    FUZZ_CHECK(d.rc == AEC_OK && d.out == want, d.rc);
    return AEC_OK;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    fuzz::Input in(data, size);
    Config c = take_config(in);
    const int mode = static_cast<int>(in.range(0, 1));
    const size_t room = static_cast<size_t>(in.range(0, 1 << 18));
    uint8_t in_sizes[4], out_sizes[4];
    for (uint8_t &b : in_sizes) b = in.take<uint8_t>();
    for (uint8_t &b : out_sizes) b = in.take<uint8_t>();
    Bytes rest = in.rest();
    // A block cut by a piece's end is decoded again from its first bit with
    // the next piece: a long one (zero bytes make them) fed in single bytes
    // costs a window of decoding a call. Longer streams come in pieces of
    // 256 bytes or more, so that a run is not spent there.
    const aeccalls::Split in_split = cycle(in_sizes, rest.size() > 4096 ? 256 : 0), out_split = cycle(out_sizes);
    const size_t S = usable(c, false) ? aeccalls::storage(c) : 1;

    if (mode == 0) {
        // A stream shorter than the decoder's window: no block it holds is
        // too long for the window (VORLIX_STREAM_WINDOW), whatever the pieces.
        if (rest.size() >= VORLIX_STREAM_WINDOW) rest.resize(VORLIX_STREAM_WINDOW - 1);
        const Result b = aeccalls::buffer_decode(c, rest, room);
        FUZZ_CHECK(defined(b.rc), b.rc);
        FUZZ_CHECK(b.book, b.rc);
        if (!usable(c, false)) {
            FUZZ_CHECK(b.rc == AEC_CONF_ERROR && b.total_out == 0 && b.untouched, b.rc);
            const Result t = aeccalls::stream_decode(c, rest, room, in_split, out_split);
            FUZZ_CHECK(t.rc == AEC_CONF_ERROR, t.rc);
            return 0;
        }
        FUZZ_CHECK(b.rc == AEC_OK || b.rc == AEC_DATA_ERROR, b.rc);
        FUZZ_CHECK(b.rc != AEC_OK || b.out.size() == room, static_cast<long>(b.out.size()));
        const Result t = aeccalls::stream_decode(c, rest, room, in_split, out_split);
        FUZZ_CHECK(!t.stalled && t.book && t.untouched, t.rc);
        FUZZ_CHECK(t.rc == AEC_OK || t.rc == AEC_DATA_ERROR, t.rc);
        FUZZ_CHECK(t.end == AEC_OK || t.end == AEC_DATA_ERROR, t.end);
        const bool t_ok = t.rc == AEC_OK && t.end == AEC_OK;
        const size_t block = c.J * S;
        if (b.rc == AEC_OK && t.out.size() < b.out.size()) {
            // A last block cut short that holds the room's samples.
            FUZZ_CHECK(t.out.size() % block == 0 && b.out.size() - t.out.size() < block && !t_ok,
                       static_cast<long>(t.out.size()), static_cast<long>(b.out.size()));
            FUZZ_CHECK(std::equal(t.out.begin(), t.out.end(), b.out.begin()));
            const Result whole = aeccalls::buffer_decode(c, rest, (b.out.size() + block - 1) / block * block);
            FUZZ_CHECK(whole.rc == AEC_DATA_ERROR, whole.rc);
        } else {
            FUZZ_CHECK(t.out == b.out, static_cast<long>(t.out.size()), static_cast<long>(b.out.size()));
            if (b.rc == AEC_OK) FUZZ_CHECK(t_ok, t.rc, t.end);
            else FUZZ_CHECK(!t_ok || t.out.size() < room, t.rc, t.end);
        }
        if (b.rc == AEC_OK && b.out.size() >= S) {
            // The whole samples decoded code again; the encoder takes the
            // decoder's block size with AEC_NOT_ENFORCE.
            Config e = c;
            e.flags |= AEC_NOT_ENFORCE;
            const Bytes samples(b.out.begin(), b.out.begin() + static_cast<long>(b.out.size() / S * S));
            const int rc = round_trip(e, samples, in_split, out_split);
            FUZZ_CHECK(rc == AEC_OK, rc);
        }
        return 0;
    }

    // Samples to encode: whole ones (a partial one stays with the caller).
    const Result e = aeccalls::buffer_encode(c, rest, usable(c, true) ? aeccalls::stream_room(c, rest.size()) : 64);
    FUZZ_CHECK(defined(e.rc) && e.book, e.rc);
    if (!usable(c, true)) {
        FUZZ_CHECK(e.rc == AEC_CONF_ERROR && e.total_out == 0 && e.untouched, e.rc);
        FUZZ_CHECK(aeccalls::stream_encode(c, rest, 64, in_split, out_split).rc == AEC_CONF_ERROR);
        return 0;
    }
    rest.resize(rest.size() / S * S);
    bool all_fit = true;
    for (size_t i = 0; i < rest.size(); i += S) all_fit = all_fit && fits(c, rest.data() + i);
    const int rc = round_trip(c, rest, in_split, out_split);
    FUZZ_CHECK(rc == (all_fit ? AEC_OK : AEC_DATA_ERROR), rc);
    return 0;
}
