// Standard streams from and to any reference sample interval, inside the
// core: decoding from each interval's bit offset (as an index gives it),
// pieces of whole intervals encoded apart and joined at bit positions, a
// decode that goes on after the bits ran out once more arrive, and the even
// block sizes that only the internal entries take.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "format/model.hpp"
#include "format_signals.hpp"
#include "format/stream.hpp"

namespace {

using vconf::Bytes;
using vconf::Values;
using vorlix::fmt::Rules;

Rules rules_of(const vorlix_format &f) {
    Rules r{};
    EXPECT_TRUE(vorlix::fmt::make_rules(f, r, vorlix::fmt::BlockSizes::AnyEven));
    return r;
}

struct Encoded {
    Bytes stream;
    uint64_t bits = 0;
    std::vector<uint64_t> starts;  // every interval's first bit
};

Encoded encode(const Bytes &samples, const Rules &r) {
    const size_t count = samples.size() / r.storage;
    const size_t per = size_t{r.J} * r.rsi;
    Encoded e;
    e.stream.resize(count * r.storage * 2 + 64);
    e.starts.assign((count + per - 1) / per, ~uint64_t{0});
    vorlix::fmt::Piece piece;
    EXPECT_EQ(vorlix::fmt::encode_samples(samples.data(), count, r, e.stream.data(), e.stream.size(), piece,
                                          e.starts.data()),
              VORLIX_OK);
    e.stream.resize(piece.bytes);
    e.bits = piece.bits;
    return e;
}

// Formats with every identifier width, with and without the preprocessor and
// padding, signed and not, and block sizes no multiple of four.
const vorlix_format kFormats[] = {
    {2, 8, 3, VORLIX_FMT_RESTRICTED | VORLIX_FMT_PREPROCESS},
    {4, 16, 2, VORLIX_FMT_RESTRICTED | VORLIX_FMT_PAD_RSI},
    {8, 16, 5, VORLIX_FMT_PREPROCESS | VORLIX_FMT_PAD_RSI},
    {12, 32, 4, VORLIX_FMT_PREPROCESS | VORLIX_FMT_SIGNED | VORLIX_FMT_MSB},
    {16, 64, 2, 0},
    {16, 10, 7, VORLIX_FMT_PREPROCESS},
    {24, 8, 9, VORLIX_FMT_PREPROCESS | VORLIX_FMT_3BYTE | VORLIX_FMT_SIGNED},
    {32, 6, 3, VORLIX_FMT_PREPROCESS | VORLIX_FMT_PAD_RSI | VORLIX_FMT_MSB},
    {17, 2, 64, VORLIX_FMT_SIGNED},
};

std::string what(const vorlix_format &f, const std::string &signal) {
    return "n " + std::to_string(f.bits_per_sample) + " J " + std::to_string(f.block_size) + " rsi " +
           std::to_string(f.rsi) + " flags " + std::to_string(f.flags) + " " + signal;
}

// From the first bit of any interval, the samples from there on; and m whole
// intervals end exactly at the start of the interval after them.
TEST(FormatStream, DecodesFromEveryIntervalStart) {
    for (const vorlix_format &f : kFormats) {
        const Rules r = rules_of(f);
        const size_t per = size_t{r.J} * r.rsi;
        for (const vconf::FormatSignal &s : vconf::format_signals(f, per * 6 + r.J + 3, 4)) {
            SCOPED_TRACE(what(f, s.name));
            const Bytes samples = vconf::store(s.x, f);
            const Encoded e = encode(samples, r);
            ASSERT_EQ(e.starts.size(), 7u);
            ASSERT_EQ(e.starts[0], 0u);
            for (size_t i = 0; i < e.starts.size(); ++i) {
                if (f.flags & VORLIX_FMT_PAD_RSI) {
                    EXPECT_EQ(e.starts[i] % 8, 0u);
                }
                const size_t first = i * per, rest = s.x.size() - first;
                vorlix::fmt::StreamState st = vorlix::fmt::interval_start(e.starts[i]);
                Bytes out(rest * r.storage);
                size_t got = 0;
                ASSERT_EQ(vorlix::fmt::decode_samples(e.stream.data(), e.stream.size(), r, st, out.data(), rest, got),
                          VORLIX_OK);
                ASSERT_EQ(got, rest);
                ASSERT_EQ(vconf::load(out, f), Values(s.x.begin() + static_cast<long>(first), s.x.end()));
                if (i + 2 < e.starts.size()) {
                    st = vorlix::fmt::interval_start(e.starts[i]);
                    ASSERT_EQ(vorlix::fmt::decode_samples(e.stream.data(), e.stream.size(), r, st, out.data(),
                                                          2 * per, got),
                              VORLIX_OK);
                    EXPECT_EQ(st.bit, e.starts[i + 2]);
                    EXPECT_EQ(st.block, 0u);
                }
            }
        }
    }
}

// Pieces of whole intervals, each encoded on its own from its interval's
// start, join at bit positions into the stream of all the samples.
TEST(FormatStream, PiecesOfWholeIntervalsJoinIntoTheStream) {
    for (const vorlix_format &f : kFormats) {
        const Rules r = rules_of(f);
        const size_t per = size_t{r.J} * r.rsi;
        for (const vconf::FormatSignal &s : vconf::format_signals(f, per * 7 + r.J / 2, 6)) {
            SCOPED_TRACE(what(f, s.name));
            const Bytes samples = vconf::store(s.x, f);
            const Encoded whole = encode(samples, r);
            // Pieces of 1, 2, 3 and the rest of the intervals.
            Bytes joined(whole.stream.size() + 64, 0xEE);
            uint64_t at = 0;
            size_t first = 0;
            for (size_t intervals : {1, 2, 3, 100}) {
                const size_t count = std::min(intervals * per, s.x.size() - first);
                const Encoded piece =
                    encode(Bytes(samples.begin() + static_cast<long>(first * r.storage),
                                 samples.begin() + static_cast<long>((first + count) * r.storage)),
                           r);
                if (r.pad_rsi) at = (at + 7) / 8 * 8;
                EXPECT_EQ(at, whole.starts[first / per]);
                vorlix::fmt::join_bits(joined.data(), at, piece.stream.data(), piece.bits);
                at += piece.bits;
                first += count;
                if (first == s.x.size()) break;
            }
            EXPECT_EQ(at, whole.bits);
            joined.resize((at + 7) / 8);
            EXPECT_EQ(joined, whole.stream);
        }
    }
}

// join_bits at every shift and length keeps the bits before and zero-fills
// after, against a bit-by-bit copy.
TEST(FormatStream, JoinBitsAtEveryShift) {
    const Bytes src = {0xFF, 0x5A, 0xC3, 0x81, 0xFF};
    for (uint64_t dst_bit = 0; dst_bit < 20; ++dst_bit)
        for (uint64_t bits = 0; bits <= 40; ++bits) {
            Bytes got(8, 0xFF), want(8, 0xFF);
            vorlix::fmt::join_bits(got.data(), dst_bit, src.data(), bits);
            const uint64_t end = dst_bit + bits;
            for (uint64_t i = dst_bit; i < (end + 7) / 8 * 8; ++i) {
                const bool bit = i < end && ((src[(i - dst_bit) / 8] >> (7 - (i - dst_bit) % 8)) & 1);
                want[i / 8] = static_cast<uint8_t>((want[i / 8] & ~(0x80u >> (i % 8))) | (bit ? 0x80u >> (i % 8) : 0));
            }
            ASSERT_EQ(got, want) << "at " << dst_bit << " bits " << bits;
        }
}

// A stream that arrives in pieces: each decode that runs out of bits stops
// at the start of the block it could not finish, and the same call with more
// of the stream goes on from there; in the end every sample is the same.
TEST(FormatStream, GoesOnAfterTheBitsRanOut) {
    for (const vorlix_format &f : kFormats) {
        const Rules r = rules_of(f);
        for (const vconf::FormatSignal &s : vconf::format_signals(f, size_t{r.J} * r.rsi * 3 + 5, 8)) {
            SCOPED_TRACE(what(f, s.name));
            const Encoded e = encode(vconf::store(s.x, f), r);
            Bytes out(s.x.size() * r.storage);
            vorlix::fmt::StreamState st;
            size_t done = 0;
            for (size_t have = 0; have <= e.stream.size() && done < s.x.size(); have += 1 + have / 3) {
                size_t got = 0;
                const int32_t status =
                    vorlix::fmt::decode_samples(e.stream.data(), have, r, st, out.data() + done * r.storage,
                                                s.x.size() - done, got);
                ASSERT_TRUE(status == VORLIX_OK || status == VORLIX_ERR_TRUNCATED) << status;
                done += got;
                ASSERT_LE(st.bit, have * 8);
                if (status == VORLIX_OK) {
                    ASSERT_EQ(done, s.x.size());
                }
            }
            if (done < s.x.size()) {
                size_t got = 0;
                ASSERT_EQ(vorlix::fmt::decode_samples(e.stream.data(), e.stream.size(), r, st,
                                                      out.data() + done * r.storage, s.x.size() - done, got),
                          VORLIX_OK);
                done += got;
            }
            ASSERT_EQ(done, s.x.size());
            EXPECT_EQ(vconf::load(out, f), s.x);
        }
    }
}

// Every even block size from 2 to 64: the encoder's stream reads back through
// the fast decoder and the model to the samples.
TEST(FormatStream, EveryEvenBlockSize) {
    for (int32_t J = 2; J <= 64; J += 2)
        for (const vorlix_format base : {vorlix_format{8, 0, 3, VORLIX_FMT_PREPROCESS},
                                         vorlix_format{16, 0, 32, VORLIX_FMT_PREPROCESS | VORLIX_FMT_MSB},
                                         vorlix_format{13, 0, 2, 0},
                                         vorlix_format{32, 0, 4, VORLIX_FMT_PREPROCESS | VORLIX_FMT_SIGNED}}) {
            vorlix_format f = base;
            f.block_size = J;
            const Rules r = rules_of(f);
            for (const vconf::FormatSignal &s : vconf::format_signals(f, size_t(J) * f.rsi * 2 + 7, 3)) {
                SCOPED_TRACE(what(f, s.name));
                const Encoded e = encode(vconf::store(s.x, f), r);
                Bytes out(s.x.size() * r.storage);
                vorlix::fmt::StreamState st;
                size_t got = 0;
                ASSERT_EQ(vorlix::fmt::decode_samples(e.stream.data(), e.stream.size(), r, st, out.data(),
                                                      s.x.size(), got),
                          VORLIX_OK);
                EXPECT_EQ(vconf::load(out, f), s.x);
                Bytes model(out.size());
                const vorlix::fmt::ModelResult m =
                    vorlix::fmt::model_decode(e.stream.data(), e.stream.size(), r, model.data(), s.x.size());
                EXPECT_EQ(m.status, VORLIX_OK);
                EXPECT_EQ(model, out);
            }
        }
}

#ifdef VORLIX_HAVE_SZIP_PEER
}  // namespace

// libaec's szip interface, as HDF5 calls it (declared here from its
// documented interface).
extern "C" {
typedef struct {
    int options_mask, bits_per_pixel, pixels_per_block, pixels_per_scanline;
} SZ_com_t;
int SZ_BufftoBuffCompress(void *dest, size_t *destLen, const void *source, size_t sourceLen, SZ_com_t *param);
int SZ_BufftoBuffDecompress(void *dest, size_t *destLen, const void *source, size_t sourceLen, SZ_com_t *param);
}

namespace {

constexpr int kSzRaw = 128, kSzNn = 32, kSzEc = 4, kSzMsb = 16, kSzLsb = 8;

// The block sizes HDF5 stores beyond the standard's (any even one up to 32):
// what libaec's szip library writes, the internal entry reads, and what the
// internal entry writes, libaec reads. Scanlines of 12 blocks are intervals
// of 12 blocks.
TEST(FormatStream, SzipPeerAtEveryEvenBlockSize) {
    for (int32_t J = 2; J <= 32; J += 2)
        for (int32_t n : {8, 16})
            for (bool nn : {true, false})
                for (bool msb : {true, false}) {
                    if (n == 8 && !msb) continue;  // one byte: no order
                    const vorlix_format f{n, J, 12,
                                          (nn ? VORLIX_FMT_PREPROCESS : 0u) | (msb ? VORLIX_FMT_MSB : 0u)};
                    const Rules r = rules_of(f);
                    SZ_com_t sz{kSzRaw | (nn ? kSzNn : kSzEc) | (msb ? kSzMsb : kSzLsb), n, J, J * 12};
                    for (const vconf::FormatSignal &s : vconf::format_signals(f, size_t(J) * 12 * 4, 2)) {
                        SCOPED_TRACE(what(f, s.name));
                        const Bytes samples = vconf::store(s.x, f);
                        Bytes theirs(samples.size() * 2 + 256);
                        size_t len = theirs.size();
                        ASSERT_EQ(SZ_BufftoBuffCompress(theirs.data(), &len, samples.data(), samples.size(), &sz), 0);
                        theirs.resize(len);
                        Bytes out(samples.size());
                        vorlix::fmt::StreamState st;
                        size_t got = 0;
                        ASSERT_EQ(vorlix::fmt::decode_samples(theirs.data(), theirs.size(), r, st, out.data(),
                                                              s.x.size(), got),
                                  VORLIX_OK);
                        EXPECT_EQ(out, samples) << "ours reading libaec's";
                        const Encoded ours = encode(samples, r);
                        Bytes back(samples.size());
                        len = back.size();
                        ASSERT_EQ(SZ_BufftoBuffDecompress(back.data(), &len, ours.stream.data(), ours.stream.size(), &sz),
                                  0);
                        EXPECT_EQ(back, samples) << "libaec reading ours";
                    }
                }
}
#endif

}  // namespace
