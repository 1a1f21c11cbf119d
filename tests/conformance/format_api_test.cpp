// The contract of vorlix_format_encode, vorlix_format_decode and the bound:
// statuses, argument checks, sample ranges, output capacity.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "format_harness.hpp"

namespace vconf {
namespace {

// Output buffers are filled with this byte before a call, so comparing them with a fresh fill
// afterwards shows whether the call wrote where it must not.
constexpr uint8_t kSentinel = 0xA5;
// A nonzero start for the written count: a call that leaves the count alone is then told apart
// from one that stores 0.
constexpr size_t kUnset = 12345;

TEST(FormatApi, UnusableFormatsAreRefusedByAllThree) {
    // Each row spoils one property of an otherwise usable format. The restricted rows take both
    // ends of the refused widths, 5 and 8; their neighbours 4 and 9 are accepted in the second
    // loop.
    const struct {
        const char *what;
        vorlix_format f;
    } cases[] = {
        {"n 0", {0, 16, 32, 0}},
        {"n 33", {33, 16, 32, 0}},
        {"n -1", {-1, 16, 32, 0}},
        {"J 7", {16, 7, 32, 0}},
        {"J 0", {16, 0, 32, 0}},
        {"J 4", {16, 4, 32, 0}},
        {"J 12", {16, 12, 32, 0}},
        {"J 128", {16, 128, 32, 0}},
        {"rsi 0", {16, 16, 0, 0}},
        {"rsi -5", {16, 16, -5, 0}},
        {"rsi 4097", {16, 16, 4097, 0}},
        {"restricted n 5", {5, 16, 32, VORLIX_FMT_RESTRICTED}},
        {"restricted n 8", {8, 16, 32, VORLIX_FMT_RESTRICTED | VORLIX_FMT_PREPROCESS}},
        {"flag 64", {16, 16, 32, 64}},
        {"flag 128", {8, 16, 32, VORLIX_FMT_PREPROCESS | 128}},
        {"flag 1 << 31", {32, 16, 32, 1u << 31}},
    };
    // 256 bytes are whole samples for units of 1, 2 or 4 bytes, so the size gives no reason of its
    // own for a refusal.
    const Bytes in(64 * 4, 0);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        Bytes out(256, kSentinel);
        size_t written = kUnset;
        EXPECT_EQ(vorlix_format_encode(in.data(), in.size(), &c.f, out.data(), out.size(), &written),
                  VORLIX_ERR_PARAMS);
        EXPECT_EQ(written, 0u);
        // The encode call has just set this to 0; without the reset the decode check below would
        // pass on that leftover.
        written = kUnset;
        EXPECT_EQ(vorlix_format_decode(in.data(), in.size(), &c.f, out.data(), 64, &written), VORLIX_ERR_PARAMS);
        EXPECT_EQ(written, 0u);
        // Both calls were given the same buffer, so one comparison covers the two of them.
        EXPECT_EQ(out, Bytes(256, kSentinel));
        // The bound has no status to return, so a refused format shows as 0.
        EXPECT_EQ(vorlix_format_encode_bound(in.size(), &c.f), 0u);
    }
    // The limits themselves are usable, 3BYTE is accepted at any width, and
    // RESTRICTED above 8 bits (GRIB2 masks 24, 28 and 30).
    for (const vorlix_format &f : {vorlix_format{1, 8, 1, 0}, vorlix_format{32, 64, 4096, 0},
                                   vorlix_format{4, 16, 32, VORLIX_FMT_RESTRICTED}, vorlix_format{12, 32, 128, 14},
                                   vorlix_format{32, 32, 128, 14}, vorlix_format{9, 16, 32, 24},
                                   vorlix_format{16, 32, 128, 28}, vorlix_format{24, 32, 128, 30}}) {
        SCOPED_TRACE(describe(f));
        int32_t status = -99;
        // The value 1 fits even one unsigned bit (0..1), and 100 samples end in a partial block at
        // every block size listed here.
        our_encode(Values(100, 1), f, &status);
        EXPECT_EQ(status, VORLIX_OK);
    }
}

TEST(FormatApi, ArgumentErrors) {
    const vorlix_format f16{16, 16, 32, VORLIX_FMT_PREPROCESS};
    const vorlix_format f20{20, 16, 32, VORLIX_FMT_3BYTE};  // 3-byte samples
    // 96 bytes are 48 two-byte or 32 three-byte samples, so each call below fails only for the
    // argument it spoils.
    const Bytes in(96, 1);
    Bytes out(512, kSentinel);
    size_t written = kUnset;
    // Resetting the count before each call means that a 0 seen afterwards was stored by that very
    // call.
    auto enc = [&](const void *src, size_t size, const vorlix_format *f, uint8_t *dst, size_t cap, size_t *w) {
        written = kUnset;
        return vorlix_format_encode(src, size, f, dst, cap, w);
    };
    auto dec = [&](const uint8_t *src, size_t size, const vorlix_format *f, void *dst, size_t cap, size_t *w) {
        written = kUnset;
        return vorlix_format_decode(src, size, f, dst, cap, w);
    };
    EXPECT_EQ(enc(in.data(), in.size(), nullptr, out.data(), out.size(), &written), VORLIX_ERR_ARGUMENT);
    EXPECT_EQ(written, 0u);
    // With no place to store the count, only the status can be checked; `written` keeps the value
    // the lambda gave it.
    EXPECT_EQ(enc(in.data(), in.size(), &f16, out.data(), out.size(), nullptr), VORLIX_ERR_ARGUMENT);
    EXPECT_EQ(enc(nullptr, in.size(), &f16, out.data(), out.size(), &written), VORLIX_ERR_ARGUMENT);
    EXPECT_EQ(enc(in.data(), in.size(), &f16, nullptr, out.size(), &written), VORLIX_ERR_ARGUMENT);
    EXPECT_EQ(enc(in.data(), 95, &f16, out.data(), out.size(), &written), VORLIX_ERR_ARGUMENT);
    // 94 is even but leaves one byte over after 31 three-byte samples, so the size has to be
    // checked against this format's own sample size.
    EXPECT_EQ(enc(in.data(), 94, &f20, out.data(), out.size(), &written), VORLIX_ERR_ARGUMENT);
    EXPECT_EQ(written, 0u);
    EXPECT_EQ(dec(in.data(), in.size(), nullptr, out.data(), 64, &written), VORLIX_ERR_ARGUMENT);
    EXPECT_EQ(dec(in.data(), in.size(), &f16, out.data(), 64, nullptr), VORLIX_ERR_ARGUMENT);
    EXPECT_EQ(dec(nullptr, 3, &f16, out.data(), 64, &written), VORLIX_ERR_ARGUMENT);
    EXPECT_EQ(dec(in.data(), in.size(), &f16, nullptr, 64, &written), VORLIX_ERR_ARGUMENT);
    // The decoder's output size must be whole samples too: 63 is odd for two-byte units, and 64 in
    // the next call is 21 three-byte samples and one byte.
    EXPECT_EQ(dec(in.data(), in.size(), &f16, out.data(), 63, &written), VORLIX_ERR_ARGUMENT);
    EXPECT_EQ(dec(in.data(), in.size(), &f20, out.data(), 64, &written), VORLIX_ERR_ARGUMENT);
    EXPECT_EQ(written, 0u);
    // No call above may have touched the buffer, whichever argument was wrong.
    EXPECT_EQ(out, Bytes(512, kSentinel));
    EXPECT_EQ(vorlix_format_encode_bound(95, &f16), 0u);
    EXPECT_EQ(vorlix_format_encode_bound(96, nullptr), 0u);
}

// Nothing in, nothing out: NULL buffers are fine with zero sizes.
TEST(FormatApi, EmptyInput) {
    const vorlix_format f{12, 16, 32, VORLIX_FMT_PREPROCESS};
    size_t written = kUnset;
    EXPECT_EQ(vorlix_format_encode(nullptr, 0, &f, nullptr, 0, &written), VORLIX_OK);
    EXPECT_EQ(written, 0u);
    // Here 0 is the true bound for no samples, while elsewhere it marks a refusal, so a caller
    // cannot tell the two apart by the bound alone.
    EXPECT_EQ(vorlix_format_encode_bound(0, &f), 0u);
    written = kUnset;
    EXPECT_EQ(vorlix_format_decode(nullptr, 0, &f, nullptr, 0, &written), VORLIX_OK);
    EXPECT_EQ(written, 0u);
}

// A value outside the n-bit range, in the first sample (a reference sample
// with the preprocessor), inside the data, or in a last partial block.
TEST(FormatApi, SamplesOutOfRange) {
    // Most bad values lie one step outside the range: signed 12 bits run from -2048 to 2047, so
    // 2048 and -2049 fail. 0x0FFF would be -1 if cut to 12 bits, but the unit holds +4095, which
    // is out of range.
    const struct {
        const char *what;
        vorlix_format f;
        int64_t bad;  // stored as the storage unit holds it
    } cases[] = {
        {"unsigned 12 bits", {12, 16, 32, VORLIX_FMT_PREPROCESS}, 4096},
        {"unsigned 12 bits, top bit of the unit", {12, 16, 32, 0}, 0x8000},
        {"unsigned 1 bit", {1, 8, 1, 0}, 2},
        {"unsigned 7 bits", {7, 8, 2, VORLIX_FMT_PREPROCESS}, 128},
        {"unsigned 20 bits in 3 bytes", {20, 32, 64, VORLIX_FMT_3BYTE | VORLIX_FMT_MSB}, 1 << 20},
        {"unsigned 24 bits in 4 bytes", {24, 32, 64, VORLIX_FMT_PREPROCESS}, 1 << 24},
        {"unsigned 31 bits", {31, 64, 4096, VORLIX_FMT_PREPROCESS}, int64_t{1} << 31},
        {"signed 12 bits, above", {12, 16, 32, VORLIX_FMT_SIGNED | VORLIX_FMT_PREPROCESS}, 2048},
        {"signed 12 bits, below", {12, 16, 32, VORLIX_FMT_SIGNED}, -2049},
        {"signed 12 bits, not sign-extended", {12, 16, 32, VORLIX_FMT_SIGNED | VORLIX_FMT_PREPROCESS}, 0x0FFF},
        {"signed 1 bit", {1, 8, 1, VORLIX_FMT_SIGNED | VORLIX_FMT_PREPROCESS}, 1},
        {"signed 7 bits", {7, 64, 3, VORLIX_FMT_SIGNED}, -65},
        {"signed 17 bits in 3 bytes", {17, 8, 4, VORLIX_FMT_SIGNED | VORLIX_FMT_3BYTE | VORLIX_FMT_PREPROCESS}, 1 << 16},
        {"signed 31 bits", {31, 16, 32, VORLIX_FMT_SIGNED | VORLIX_FMT_MSB}, -(int64_t{1} << 30) - 1},
    };
    for (const auto &c : cases) {
        // 203 samples leave a partial last block at block sizes 8, 16, 32 and 64 (203 = 3 * 64 +
        // 11), and index 202 lies in it.
        for (size_t at : {size_t{0}, size_t{77}, size_t{202}}) {
            SCOPED_TRACE(std::string(c.what) + " at " + std::to_string(at));
            // The filler must be valid at every width: signed 1 bit holds only -1 and 0, unsigned
            // 1 bit only 0 and 1.
            Values x(203, (c.f.flags & VORLIX_FMT_SIGNED) ? -1 : 1);
            int32_t status = -99;
            our_encode(x, c.f, &status);
            // The unspoiled samples must encode first; the range error that follows can then come
            // only from the one sample changed.
            ASSERT_EQ(status, VORLIX_OK);
            x[at] = c.bad;
            our_encode(x, c.f, &status);
            EXPECT_EQ(status, VORLIX_ERR_RANGE);
        }
    }
}

// Every capacity from 0 to beyond the stream: VORLIX_ERR_BUFFER exactly when
// the stream does not fit, never a byte written at or beyond the capacity,
// and the same stream whenever it fits.
TEST(FormatApi, EveryCapacity) {
    const vorlix_format formats[] = {{16, 16, 2, VORLIX_FMT_PREPROCESS},
                                     {32, 64, 1, VORLIX_FMT_PAD_RSI},
                                     {3, 8, 4096, VORLIX_FMT_RESTRICTED | VORLIX_FMT_PREPROCESS},
                                     {24, 32, 64, 14}};
    for (const vorlix_format &f : formats) {
        for (const FormatSignal &s : format_signals(f, 700, 3)) {
            SCOPED_TRACE(describe(f, s.name, s.x.size()));
            const Bytes in = store(s.x, f);
            const Bytes want = our_encode(s.x, f);
            // With an empty stream no capacity would be too small, and the error branch would
            // never run.
            ASSERT_FALSE(want.empty());
            for (size_t cap = 0; cap <= want.size() + 8; ++cap) {
                // The 16 spare bytes lie inside the vector but past the capacity passed on, so a
                // short overrun lands in memory the test owns and shows as a changed sentinel.
                Bytes out(cap + 16, kSentinel);
                size_t written = kUnset;
                const int32_t st = vorlix_format_encode(in.data(), in.size(), &f, out.data(), cap, &written);
                ASSERT_EQ(st, cap < want.size() ? VORLIX_ERR_BUFFER : VORLIX_OK) << "capacity " << cap;
                ASSERT_EQ(Bytes(out.begin() + static_cast<long>(cap), out.end()), Bytes(16, kSentinel))
                    << "capacity " << cap;
                if (st == VORLIX_OK) {
                    ASSERT_EQ(written, want.size());
                    ASSERT_EQ(Bytes(out.begin(), out.begin() + static_cast<long>(written)), want);
                } else {
                    // After a failure the count is 0, but bytes below the capacity may have
                    // changed; the test makes no demand on them.
                    ASSERT_EQ(written, 0u);
                }
            }
        }
    }
}

// The bound holds for the costliest data: full-range noise and alternating
// extremes, padded intervals of one block, every width.
TEST(FormatApi, BoundSuffices) {
    for (int n = 1; n <= 32; ++n) {
        for (uint32_t flags : {0u, 9u, 32u | 8u | 1u, 2u | 4u}) {
            for (int32_t J : {8, 64}) {
                const vorlix_format f{n, J, 1, flags};
                // With blocks of 8, 9 samples are one full block and one sample more; with blocks
                // of 64, all three counts end in a partial block.
                for (size_t count : {size_t{1}, size_t{9}, size_t{1000}}) {
                    // Seeding from width and count repeats the same noise on every run, so a
                    // failure can be reproduced.
                    std::mt19937_64 rng(static_cast<uint64_t>(n) * 31 + count);
                    Values noise(count), flip(count);
                    for (size_t i = 0; i < count; ++i) {
                        // The modulus is the number of values in the range, computed in 64 bits
                        // because 32-bit samples have 2^32 of them. For unsigned 3 bits it is 8,
                        // giving 0..7.
                        noise[i] = fmt_min(f) + static_cast<int64_t>(rng() % static_cast<uint64_t>(fmt_max(f) - fmt_min(f) + 1));
                        flip[i] = (i & 1) ? fmt_max(f) : fmt_min(f);
                    }
                    for (const Values &x : {noise, flip}) {
                        int32_t status = -99;
                        const Bytes s = our_encode(x, f, &status);
                        ASSERT_EQ(status, VORLIX_OK) << describe(f, "", count);
                        // The bound takes the input size in bytes, hence the count times the
                        // storage unit. It may exceed the stream but never fall short of it.
                        EXPECT_LE(s.size(), vorlix_format_encode_bound(count * storage_of(f), &f)) << describe(f, "", count);
                    }
                }
            }
        }
    }
}

TEST(FormatApi, StatusTexts) {
    for (int32_t st : {VORLIX_ERR_RANGE, VORLIX_ERR_TRUNCATED, VORLIX_ERR_DATA}) {
        // Held as a std::string so that the comparisons below look at characters, not at pointer
        // addresses.
        const std::string text = vorlix_strerror(st);
        EXPECT_NE(text, "unknown status") << st;
        // Each text must also differ from that of VORLIX_ERR_PARAMS; the three are not compared
        // with one another.
        EXPECT_NE(text, vorlix_strerror(VORLIX_ERR_PARAMS));
    }
}

}  // namespace
}  // namespace vconf
