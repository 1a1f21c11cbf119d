// Our szip library called directly, in every build (the sanitizers included):
// round trips through each path (straight, padded scanlines, byte planes),
// buffers of exactly the sizes given, cut and damaged streams. The Python
// tests beside this file check the streams against other szip libraries.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "szip_interface.h"

namespace {

using Bytes = std::vector<uint8_t>;

struct Call {
    int mask, bpp, ppb, pps;
    size_t pixels;
};

std::ostream &operator<<(std::ostream &os, const Call &c) {
    return os << "mask " << c.mask << ", " << c.bpp << " bits, J " << c.ppb << ", scanline " << c.pps
              << ", " << c.pixels << " pixels";
}

size_t pixel_bytes(int bpp) { return bpp <= 8 ? 1 : bpp <= 16 ? 2 : bpp <= 32 ? 4 : 8; }

// A slow walk within the pixel's bits, its extremes in it, stored LSB or MSB
// first as the mask says.
Bytes pixels(const Call &c, unsigned seed) {
    const size_t width = pixel_bytes(c.bpp);
    const uint64_t top = c.bpp == 64 ? ~uint64_t{0} : (uint64_t{1} << c.bpp) - 1;
    std::mt19937_64 rng(seed);
    Bytes out(c.pixels * width);
    uint64_t v = top / 2;
    for (size_t i = 0; i < c.pixels; ++i) {
        v = i == 0 ? 0 : i == 1 ? top : (v + (rng() % 7) - 3) & top;
        for (size_t b = 0; b < width; ++b) {
            const size_t at = (c.mask & SZ_MSB_OPTION_MASK) && c.bpp < 32 ? width - 1 - b : b;
            out[i * width + at] = uint8_t(v >> (8 * b));
        }
    }
    return out;
}

SZ_com_t params(const Call &c) { return SZ_com_t{c.mask, c.bpp, c.ppb, c.pps}; }

// The stream of the data, in a buffer of exactly its size.
Bytes compress(const Call &c, const Bytes &data) {
    Bytes out(2 * data.size() + 64);
    size_t size = out.size();
    SZ_com_t p = params(c);
    EXPECT_EQ(SZ_BufftoBuffCompress(out.data(), &size, data.data(), data.size(), &p), SZ_OK) << c;
    out.resize(size);
    out.shrink_to_fit();
    return out;
}

// Decodes into a buffer of exactly `size` bytes (a fresh one, so that the
// sanitizers see any byte written past it).
int decompress(const Call &c, const Bytes &stream, size_t size, Bytes *out) {
    out->assign(size, 0xA5);
    out->shrink_to_fit();
    Bytes in(stream);
    in.shrink_to_fit();
    SZ_com_t p = params(c);
    size_t len = size;
    const int st = SZ_BufftoBuffDecompress(out->data(), &len, in.data(), in.size(), &p);
    if (st == SZ_OK) {
        EXPECT_EQ(len, size) << c;
    }
    return st;
}

constexpr int NN = SZ_NN_OPTION_MASK, EC = SZ_EC_OPTION_MASK, MSB = SZ_MSB_OPTION_MASK;

// What each call takes through the library.
const Call kCalls[] = {
    {NN, 16, 16, 512, 4096},    // straight: whole scanlines of whole blocks
    {EC, 16, 8, 512, 5000},     // the last scanline cut short
    {NN, 16, 16, 300, 2100},    // scanlines end inside a block: padded
    {EC, 16, 8, 300, 2111},
    {NN | MSB, 16, 32, 100, 777},
    {NN, 8, 8, 21, 840},
    {EC, 8, 16, 100, 999},
    {NN, 1, 8, 64, 640},
    {NN, 4, 16, 64, 1000},
    {NN, 12, 16, 256, 1000},
    {EC | MSB, 24, 16, 64, 1000},  // four bytes a pixel
    {NN, 31, 64, 4096, 10000},
    {NN, 32, 16, 300, 2100},    // byte planes
    {EC, 32, 8, 256, 2048},
    {NN | MSB, 32, 32, 100, 1100},
    {NN, 64, 16, 300, 3000},
    {EC, 64, 32, 64, 320},
    {NN, 16, 16, 8192, 4096},   // a scanline longer than the data
    {NN, 16, 64, 40, 1000},     // a scanline shorter than a block
    {NN, 16, 8, 8 * 4096, 40000},
};

TEST(SzipLibrary, EncoderIsEnabled) { EXPECT_EQ(SZ_encoder_enabled(), 1); }

TEST(SzipLibrary, RoundTripsEveryPath) {
    unsigned seed = 0;
    for (const Call &c : kCalls) {
        const Bytes data = pixels(c, ++seed);
        const Bytes stream = compress(c, data);
        Bytes back;
        ASSERT_EQ(decompress(c, stream, data.size(), &back), SZ_OK) << c;
        EXPECT_EQ(back, data) << c;
    }
}

TEST(SzipLibrary, OutputBufferOfTheStreamsSizeAndOneLess) {
    unsigned seed = 100;
    for (const Call &c : kCalls) {
        const Bytes data = pixels(c, ++seed);
        const Bytes stream = compress(c, data);
        SZ_com_t p = params(c);
        for (size_t capacity : {stream.size(), stream.size() - 1, size_t{0}}) {
            Bytes out(capacity);
            out.shrink_to_fit();
            size_t size = capacity;
            const int st = SZ_BufftoBuffCompress(capacity ? out.data() : nullptr, &size, data.data(),
                                                 data.size(), &p);
            if (capacity == stream.size()) {
                EXPECT_EQ(st, SZ_OK) << c;
                EXPECT_EQ(out, stream) << c;
            } else {
                EXPECT_EQ(st, SZ_OUTBUFF_FULL) << c << ", capacity " << capacity;
            }
        }
    }
}

// A stream cut anywhere either fails or, when only padding after the last
// real sample was lost, still gives the data: never other bytes.
TEST(SzipLibrary, CutStreamsFailOrGiveTheData) {
    unsigned seed = 200;
    for (const Call &c : kCalls) {
        if (c.pixels * pixel_bytes(c.bpp) > 9000) continue;
        const Bytes data = pixels(c, ++seed);
        const Bytes stream = compress(c, data);
        for (size_t cut = 0; cut < stream.size(); ++cut) {
            Bytes back;
            const int st = decompress(c, Bytes(stream.begin(), stream.begin() + cut), data.size(), &back);
            if (st == SZ_OK) {
                EXPECT_EQ(back, data) << c << ", cut to " << cut;
            } else {
                EXPECT_EQ(st, SZ_STREAM_ERROR) << c << ", cut to " << cut;
            }
        }
    }
}

TEST(SzipLibrary, DamagedStreamsGiveADefinedStatus) {
    std::mt19937 rng(7);
    unsigned seed = 300;
    for (const Call &c : kCalls) {
        const Bytes data = pixels(c, ++seed);
        Bytes stream = compress(c, data);
        for (int round = 0; round < 20; ++round) {
            Bytes bad = stream;
            for (int k = 0; k < 3; ++k) bad[rng() % bad.size()] ^= uint8_t(1 + rng() % 255);
            Bytes back;
            const int st = decompress(c, bad, data.size(), &back);
            EXPECT_TRUE(st == SZ_OK || st == SZ_STREAM_ERROR) << c << ": " << st;
        }
    }
}

// The stream holds the padding of its last scanline: asking for more pixels
// than were coded reads that padding (it cannot be told from data), and
// fails past it.
TEST(SzipLibrary, LongerOutputThanTheData) {
    const Call c{EC, 16, 16, 300, 500};  // the second scanline: 200 pixels, padded to 304
    const Bytes data = pixels(c, 9);
    const Bytes stream = compress(c, data);
    Bytes back;
    EXPECT_EQ(decompress(c, stream, 2 * 600, &back), SZ_OK);
    EXPECT_EQ(Bytes(back.begin(), back.begin() + long(data.size())), data);
    EXPECT_EQ(Bytes(back.begin() + long(data.size()), back.end()), Bytes(2 * 100, 0));
    EXPECT_EQ(decompress(c, stream, 2 * 900, &back), SZ_STREAM_ERROR);
}

TEST(SzipLibrary, NullArguments) {
    SZ_com_t p{NN, 16, 16, 256};
    uint8_t buf[64] = {};
    size_t size = sizeof buf;
    EXPECT_EQ(SZ_BufftoBuffCompress(buf, &size, buf, 32, nullptr), SZ_PARAM_ERROR);
    EXPECT_EQ(SZ_BufftoBuffCompress(buf, nullptr, buf, 32, &p), SZ_PARAM_ERROR);
    EXPECT_EQ(SZ_BufftoBuffCompress(buf, &size, nullptr, 32, &p), SZ_PARAM_ERROR);
    EXPECT_EQ(SZ_BufftoBuffCompress(nullptr, &size, buf, 32, &p), SZ_PARAM_ERROR);
    EXPECT_EQ(SZ_BufftoBuffDecompress(buf, &size, buf, 32, nullptr), SZ_PARAM_ERROR);
    EXPECT_EQ(SZ_BufftoBuffDecompress(buf, nullptr, buf, 32, &p), SZ_PARAM_ERROR);
    EXPECT_EQ(SZ_BufftoBuffDecompress(buf, &size, nullptr, 32, &p), SZ_PARAM_ERROR);
    EXPECT_EQ(SZ_BufftoBuffDecompress(nullptr, &size, buf, 32, &p), SZ_PARAM_ERROR);
    size = 0;
    EXPECT_EQ(SZ_BufftoBuffCompress(buf, &size, nullptr, 0, &p), SZ_OK);
    EXPECT_EQ(size, 0u);
    EXPECT_EQ(SZ_BufftoBuffDecompress(nullptr, &size, nullptr, 0, &p), SZ_OK);
}

}  // namespace
