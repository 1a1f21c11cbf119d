// vorlix_format_decode on streams that end early, carry fill, or hold codes
// no encoder writes: a defined status, and only samples that are right.
#include <gtest/gtest.h>

#include <string>

#include "format_harness.hpp"

namespace vconf {
namespace {

// A stream from '0' and '1' characters (others ignored), zero fill.
Bytes bits(const std::string &text) {
    Bytes out;
    size_t n = 0;
    for (char c : text) {
        if (c != '0' && c != '1') continue;
        if (n % 8 == 0) out.push_back(0);
        if (c == '1') out.back() |= static_cast<uint8_t>(0x80u >> (n % 8));
        ++n;
    }
    return out;
}

std::string zeros(size_t n) { return std::string(n, '0'); }

TEST(FormatDecode, CodesNoEncoderWrites) {
    const struct {
        const char *what;
        vorlix_format f;
        std::string stream;
        size_t count;
        int32_t status;
        size_t written;  // samples
    } cases[] = {
        // Split-sample k = 0 at 8 bits: a high part of 255 fits, 256 does not.
        {"high part 255", {8, 8, 1, 0}, "001" + zeros(255) + "1" + "1111111", 8, VORLIX_OK, 8},
        {"high part 256", {8, 8, 1, 0}, "001" + zeros(256) + "1" + "1111111", 8, VORLIX_ERR_DATA, 0},
        {"second block's high part 256", {8, 8, 1, 0},
         "001 11111111 001" + zeros(256) + "1" + "1111111", 16, VORLIX_ERR_DATA, 8},
        // A run of 3 blocks where the interval has 2 left; of 2 it is fine.
        {"run past the interval", {8, 8, 2, 0}, "000 0 001", 16, VORLIX_ERR_DATA, 0},
        {"run to the interval end", {8, 8, 2, 0}, "000 0 01", 16, VORLIX_OK, 16},
        // More than 64 blocks never fit a segment.
        {"run of 65 blocks", {8, 8, 128, 0}, "000 0" + zeros(65) + "1", 8, VORLIX_ERR_DATA, 0},
        {"run of 64 blocks", {8, 8, 128, 0}, "000 0" + zeros(64) + "1", 8 * 64, VORLIX_OK, 8 * 64},
        // Second extension at 1 bit: code 3 is the pair (2, 0).
        {"pair beyond 1 bit", {1, 8, 1, 0}, "000 1 0001 1 1 1", 8, VORLIX_ERR_DATA, 0},
        {"pair within 1 bit", {1, 8, 1, 0}, "000 1 001 1 1 1", 8, VORLIX_OK, 8},
        // k = 5 at 2 bits: no high part, and a low part of 31 is no 2-bit value.
        {"low part beyond 2 bits", {2, 8, 1, 0}, "110 11111111 11111" + zeros(35), 8, VORLIX_ERR_DATA, 0},
        {"low part within 2 bits", {2, 8, 1, 0}, "110 11111111 00011" + zeros(35), 8, VORLIX_OK, 8},
        // Nothing, or only part of an identifier.
        {"empty stream", {16, 16, 32, VORLIX_FMT_PREPROCESS}, "", 1, VORLIX_ERR_TRUNCATED, 0},
        {"cut reference sample", {16, 16, 32, VORLIX_FMT_PREPROCESS}, "1111 0000", 1, VORLIX_ERR_TRUNCATED, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const Decoded d = our_decode(bits(c.stream), c.f, c.count);
        EXPECT_EQ(d.status, c.status);
        EXPECT_EQ(d.written, c.written * storage_of(c.f));
    }
}

// Every cut of a stream: the bits run out (or only fill went), and what is
// written is whole blocks of the right samples.
TEST(FormatDecode, EveryCut) {
    const vorlix_format formats[] = {{16, 16, 4, VORLIX_FMT_PREPROCESS | VORLIX_FMT_SIGNED},
                                     {5, 8, 1, VORLIX_FMT_PAD_RSI},
                                     {32, 64, 2, VORLIX_FMT_PREPROCESS | VORLIX_FMT_MSB},
                                     {2, 32, 3, VORLIX_FMT_RESTRICTED | VORLIX_FMT_PREPROCESS}};
    for (const vorlix_format &f : formats) {
        for (const FormatSignal &s : format_signals(f, 1000, 5)) {
            SCOPED_TRACE(describe(f, s.name, s.x.size()));
            const Bytes stream = our_encode(s.x, f);
            size_t last = 0;
            for (size_t cut = 0; cut < stream.size(); ++cut) {
                const Decoded d = our_decode(Bytes(stream.begin(), stream.begin() + static_cast<long>(cut)), f,
                                             s.x.size());
                const size_t got = d.x.size();
                ASSERT_TRUE(d.status == VORLIX_ERR_TRUNCATED || (d.status == VORLIX_OK && got == s.x.size()))
                    << "cut " << cut << " status " << d.status;
                ASSERT_TRUE(got % static_cast<size_t>(f.block_size) == 0 || got == s.x.size()) << "cut " << cut;
                ASSERT_GE(got, last) << "cut " << cut;
                ASSERT_EQ(d.x, Values(s.x.begin(), s.x.begin() + static_cast<long>(got))) << "cut " << cut;
                last = got;
            }
        }
    }
}

// Bits after the samples asked for are fill; fewer samples are a prefix.
TEST(FormatDecode, FillAndShorterCounts) {
    const vorlix_format f{12, 32, 64, VORLIX_FMT_PREPROCESS};
    for (const FormatSignal &s : format_signals(f, 3001, 9)) {
        SCOPED_TRACE(s.name);
        Bytes stream = our_encode(s.x, f);
        stream.insert(stream.end(), 40, 0xFF);
        EXPECT_EQ(our_decode(stream, f, s.x.size()).x, s.x);
        for (size_t count : {size_t{0}, size_t{1}, size_t{31}, size_t{32}, size_t{2049}}) {
            const Decoded d = our_decode(stream, f, count);
            EXPECT_EQ(d.status, VORLIX_OK);
            EXPECT_EQ(d.x, Values(s.x.begin(), s.x.begin() + static_cast<long>(count)));
        }
    }
}

}  // namespace
}  // namespace vconf
