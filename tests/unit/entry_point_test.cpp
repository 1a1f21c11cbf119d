// uncompress_data: the whole road, the LCI table, refused words, and the full
// console text of each call byte for byte.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "console.hpp"
#include "console_text.hpp"
#include "packets.hpp"
#include "vorlix.h"

namespace {

constexpr uint8_t kDstGuard = 0xEE;
constexpr int32_t kOutGuard = -12345;

struct Call {
    int32_t result;
    int32_t out_size = kOutGuard;
    std::vector<uint8_t> dst = std::vector<uint8_t>(65536 + 64, kDstGuard);
    vtest::Console console;
};

// at: where in c.dst the caller's buffer begins (odd: not 16-bit aligned).
Call call(const vtest::Bytes &packet, int32_t data_size, int32_t lci, size_t at = 0) {
    Call c;
    c.console = vtest::capture(
        [&] { c.result = uncompress_data(packet.data(), data_size, lci, c.dst.data() + at, &c.out_size); });
    return c;
}

bool dst_untouched_from(const Call &c, size_t from) {
    for (size_t i = from; i < c.dst.size(); ++i)
        if (c.dst[i] != kDstGuard) return false;
    return true;
}

std::vector<uint16_t> samples_of(const Call &c, size_t n) {
    std::vector<uint16_t> s(n);
    std::memcpy(s.data(), c.dst.data(), n * 2);
    return s;
}

TEST(UncompressData, WholeRoad) {
    for (int32_t lci : {17, 145}) {
        SCOPED_TRACE(lci);
        const Call c = call(vtest::kWorked, 12, lci);
        decode_params p{8, 16, 32, 32, lci == 145 ? 1 : 0};
        EXPECT_EQ(c.result, 0);
        EXPECT_EQ(c.console.out, vtest::kBanner + vtest::report(lci, 12, p) + vtest::decoder_lines(12, 40));
        EXPECT_EQ(c.console.err, "feob=1, to_read=2, read_value=0\n");
        EXPECT_EQ(c.out_size, 80);
        EXPECT_EQ(samples_of(c, 40), vtest::worked_samples());
        EXPECT_TRUE(dst_untouched_from(c, 80));
    }
}

// A caller's buffer at an odd address gets the same bytes, and none beyond.
TEST(UncompressData, DestinationAtAnyAddress) {
    const Call aligned = call(vtest::kWorked, 12, 17);
    for (size_t at : {1u, 3u}) {
        SCOPED_TRACE(at);
        const Call c = call(vtest::kWorked, 12, 17, at);
        EXPECT_EQ(c.result, 0);
        EXPECT_EQ(c.console.out, aligned.console.out);
        EXPECT_EQ(c.out_size, 80);
        for (size_t i = 0; i < at; ++i) EXPECT_EQ(c.dst[i], kDstGuard);
        EXPECT_TRUE(std::equal(aligned.dst.begin(), aligned.dst.begin() + 80, c.dst.begin() + at));
        EXPECT_TRUE(dst_untouched_from(c, 80 + at));
    }
}

// The report of the worked LCI, spelled out once to pin the format itself.
TEST(UncompressData, ReportTextLiteral) {
    const Call c = call({}, 0, 17);
    EXPECT_EQ(c.console.out,
              "\n********************************\n* QOZ LOSSLESS DATA COMPRESSOR *\n* CCSDS121 Inversion "
              "Algorithm *\n*        v6.0                  *\n********************************\n"
              "\n SET CCSDS.121 configuration parameters for current LCI:17\n"
              "\t Input File Size: 0\n\t Lossless Compression Info: 0x0011 \n\t Block Size: 8 \n"
              "\t Reference sample interval: 32 \n\t Segment Size: 32 \n\t Compression Mode: 0 \n"
              "\t Input data Resolution: 16 i.e bit depth\n"
              "\t Prediction Scheme Inverted: Unit-Delay prediction\n"
              "\t Compression Product: Reconstructed Original Samples (further pre-processing managed "
              "elsewhere, if foreseen)\n"
              "Input File Size: 0\n\n\tPacket Decompressed: decoded 0 samples\n");
}

struct LciCase {
    int32_t lci;
    decode_params p;
};

// Each word through an empty packet: the report shows the record, nothing is
// decoded, out_size becomes 0 and no byte of dst is written.
TEST(UncompressData, LciTable) {
    const LciCase cases[] = {
        {17, {8, 16, 32, 32, 0}},   {36, {32, 16, 64, 64, 0}},   {127, {64, 16, 128, 128, 0}},
        {193, {8, 16, 128, 128, 1}}, {273, {8, 16, 32, 32, 0}},  {-1, {64, 16, 128, 128, 1}},
        {146, {16, 16, 32, 32, 1}},  {0x1234567A, {64, 16, 128, 128, 0}},
    };
    for (const LciCase &lc : cases) {
        SCOPED_TRACE(lc.lci);
        const Call c = call({}, 0, lc.lci);
        EXPECT_EQ(c.result, 0);
        EXPECT_EQ(c.console.out, vtest::kBanner + vtest::report(lc.lci, 0, lc.p) + vtest::decoder_lines(0, 0));
        EXPECT_EQ(c.console.err, "feob=1, to_read=4, read_value=0\n");
        EXPECT_EQ(c.out_size, 0);
        EXPECT_TRUE(dst_untouched_from(c, 0));
        decode_params q{};
        EXPECT_EQ(vorlix_params_from_lci(lc.lci, &q), VORLIX_OK);
        EXPECT_EQ(std::memcmp(&q, &lc.p, sizeof q), 0);
    }
}

TEST(UncompressData, ReportShowsLciAsTyped) {
    const std::string out = call({}, 0, -1).console.out;
    EXPECT_NE(out.find("current LCI:-1\n"), std::string::npos);
    EXPECT_NE(out.find("Lossless Compression Info: 0xFFFFFFFF \n"), std::string::npos);
    EXPECT_NE(call({}, 0, 273).console.out.find("Lossless Compression Info: 0x0111 \n"), std::string::npos);
}

// A word without a block size or without an interval is refused after the
// report, before any buffer or stage.
TEST(UncompressData, LciWithoutGeometryIsRefused) {
    for (int32_t lci : {0, 0x0F, 0x70, 0x80, 0x100, 0x8F, 0xF0}) {
        SCOPED_TRACE(lci);
        const Call c = call(vtest::kWorked, 12, lci);
        EXPECT_EQ(c.result, -1);
        decode_params p{};
        EXPECT_EQ(vorlix_params_from_lci(lci, &p), VORLIX_ERR_PARAMS);
        EXPECT_EQ(c.console.out, vtest::kBanner + vtest::report(lci, 12, p));
        EXPECT_EQ(c.console.err, vtest::kNoGeometry);
        EXPECT_EQ(c.out_size, kOutGuard);
        EXPECT_TRUE(dst_untouched_from(c, 0));
    }
}

TEST(UncompressData, NegativeSizeDecodesNothing) {
    const Call c = call(vtest::kWorked, -5, 17);
    EXPECT_EQ(c.result, 0);
    EXPECT_EQ(c.out_size, 0);
    EXPECT_EQ(c.console.err, "");
    EXPECT_TRUE(dst_untouched_from(c, 0));
}

// A full packet: 32768 samples, the decoder stops at the capacity and every
// byte of the 65536 promised is written, none beyond.
TEST(UncompressData, FullPacketStopsAtTheCapacity) {
    vtest::BitWriter w;
    for (int interval = 0; interval < 32768 / 256; ++interval) {
        vtest::block_head(w, vtest::Opt::Zero, 0, 1000 + interval);
        w.fs(4);  // the rest of the interval: 32 blocks of 8
    }
    w.put(0xFFFF, 16);  // bits beyond the capacity are not read
    const vtest::Bytes packet = w.bytes();
    const Call c = call(packet, static_cast<int32_t>(packet.size()), 17);
    ASSERT_EQ(c.result, 0);
    EXPECT_EQ(c.out_size, 65536);
    EXPECT_EQ(c.console.err, "");
    const std::vector<uint16_t> s = samples_of(c, 32768);
    for (int j = 0; j < 32768; ++j) ASSERT_EQ(s[j], 1000 + j / 256) << j;
    EXPECT_TRUE(dst_untouched_from(c, 65536));
}

}  // namespace
