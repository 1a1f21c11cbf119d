// libaec as the independent peer: its packets through our decoders, our
// packets through its decoder, and the two places where the two can differ.
#include <gtest/gtest.h>

#include <cstdio>
#include <ostream>
#include <string>

#include "aec_peer.hpp"
#include "harness.hpp"

namespace vconf {
namespace {

int32_t lci_for(int32_t J, int32_t interval) {
    const int32_t block_bit = J == 8 ? 0x1 : J == 16 ? 0x2 : J == 32 ? 0x4 : 0x8;
    const int32_t interval_bit = interval == 32 ? 0x10 : interval == 64 ? 0x20 : 0x40;
    return block_bit | interval_bit;
}

std::vector<Signal> peer_corpus() {
    std::vector<Signal> c = corpus(VORLIX_MAX_SAMPLES);
    const Samples rec = read_wav(kRecording);
    if (rec.size() >= VORLIX_MAX_SAMPLES) c.push_back({"recording", head(rec, VORLIX_MAX_SAMPLES)});
    return c;
}

struct Geometry {
    int32_t J, interval;
};

void PrintTo(const Geometry &g, std::ostream *os) { *os << "J=" << g.J << " rsi=" << g.interval; }

std::string geometry_name(const testing::TestParamInfo<Geometry> &info) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "J%d_rsi%d", info.param.J, info.param.interval);
    return buf;
}

std::vector<Geometry> geometries(std::initializer_list<int32_t> intervals) {
    std::vector<Geometry> v;
    for (int32_t interval : intervals)
        for (int32_t J : {8, 16, 32, 64}) v.push_back({J, interval});
    return v;
}

class Peer : public testing::TestWithParam<Geometry> {};
class PeerHost : public testing::TestWithParam<Geometry> {};
class PeerLong : public testing::TestWithParam<Geometry> {};

// 32768 samples fill whole intervals, so libaec's packet holds exactly them.
TEST_P(PeerHost, LibaecPacketsDecodeThroughTheHostInterface) {
    const auto [J, interval] = GetParam();
    const int32_t lci = lci_for(J, interval);
    for (const Signal &s : peer_corpus()) {
        SCOPED_TRACE(s.name);
        const Bytes packet = aec_pack(s.x, static_cast<unsigned>(J), static_cast<unsigned>(interval));
        ASSERT_FALSE(packet.empty());
        const HostResult host = host_decode(packet, lci);
        ASSERT_EQ(host.rc, 0);
        EXPECT_EQ(host.out_size, 2 * VORLIX_MAX_SAMPLES);
        EXPECT_EQ(host.x, s.x);
        const QuietResult quiet = quiet_decode(packet, lci_params(lci), VORLIX_MAX_SAMPLES);
        EXPECT_EQ(quiet.x, s.x);
    }
}

TEST_P(Peer, OurPacketsDecodeThroughLibaec) {
    const auto [J, interval] = GetParam();
    // At 128-block intervals libaec's segments are 64 blocks; so must ours be.
    const decode_params p{J, 16, interval, interval > 64 ? 64 : interval, 0};
    for (size_t n : {size_t{VORLIX_MAX_SAMPLES}, size_t{5003}, static_cast<size_t>(J)}) {
        for (const Signal &s : peer_corpus()) {
            SCOPED_TRACE(s.name + " n=" + std::to_string(n));
            const Samples x = head(s.x, n);
            const Bytes packet = encode(x, p);
            ASSERT_FALSE(packet.empty());
            EXPECT_EQ(aec_unpack(packet.data(), packet.size(), static_cast<unsigned>(J),
                                 static_cast<unsigned>(interval), x.size()),
                      x);
        }
    }
}

// At 128-block intervals the quiet decoder with 64-block segments reads
// libaec's packets exactly.
TEST_P(PeerLong, LibaecPacketsWithSegmentSize64) {
    const auto [J, interval] = GetParam();
    const decode_params p{J, 16, interval, 64, 0};
    for (const Signal &s : peer_corpus()) {
        SCOPED_TRACE(s.name);
        const Bytes packet = aec_pack(s.x, static_cast<unsigned>(J), static_cast<unsigned>(interval));
        const QuietResult quiet = quiet_decode(packet, p, VORLIX_MAX_SAMPLES);
        ASSERT_EQ(quiet.status, VORLIX_OK);
        EXPECT_EQ(quiet.x, s.x);
    }
}

INSTANTIATE_TEST_SUITE_P(EveryInterval, Peer, testing::ValuesIn(geometries({32, 64, 128})), geometry_name);
INSTANTIATE_TEST_SUITE_P(LciIntervals, PeerHost, testing::ValuesIn(geometries({32, 64})), geometry_name);
INSTANTIATE_TEST_SUITE_P(Interval128, PeerLong, testing::ValuesIn(geometries({128})), geometry_name);

// Noise in the first ten blocks of a 128-block interval, then a constant to
// the end of it: libaec ends the first run at block 64 with the
// remainder-of-segment code, which a decoder with 128-block segments reads as
// running to block 128.
Samples split_run_signal(int32_t J) {
    Samples x = walk(static_cast<size_t>(J) * 128 * 2, 300, 77);
    const size_t from = static_cast<size_t>(J) * 10, to = static_cast<size_t>(J) * 128;
    for (size_t i = from; i < to; ++i) x[i] = x[from - 1];
    return x;
}

TEST(LongInterval, HostInterfaceMisreadsLibaecSegments) {
    for (int32_t J : {8, 16, 32, 64}) {
        SCOPED_TRACE("J=" + std::to_string(J));
        const Samples x = split_run_signal(J);
        const Bytes packet = aec_pack(x, static_cast<unsigned>(J), 128);
        const int32_t lci = lci_for(J, 128);
        const HostResult host = host_decode(packet, lci);
        ASSERT_EQ(host.rc, 0);
        EXPECT_NE(host.x, x) << "the 128-block segment reading should differ";
        const QuietResult quiet = quiet_decode(packet, decode_params{J, 16, 128, 64, 0}, x.size());
        EXPECT_EQ(quiet.x, x);

        // The mirror: our LCI packets use 128-block segments, which libaec
        // misreads; with segment_size 64 it reads them exactly.
        const Bytes ours = encode_lci(x, lci);
        EXPECT_NE(aec_unpack(ours.data(), ours.size(), static_cast<unsigned>(J), 128, x.size()), x);
        EXPECT_EQ(host_decode(ours, lci).x, x);
        const Bytes ours64 = encode(x, decode_params{J, 16, 128, 64, 0});
        EXPECT_EQ(aec_unpack(ours64.data(), ours64.size(), static_cast<unsigned>(J), 128, x.size()), x);
    }
}

// A packet has no length field: libaec ends a constant tail with the
// remainder-of-segment code, so a packet that stops inside an interval
// decodes to the end of that interval. The expected count as capacity, or
// keeping the first n samples, gives the originals.
TEST(EndOfPacket, FinalRemainderOfSegmentRunsToTheIntervalEnd) {
    for (int32_t J : {8, 16, 32, 64}) {
        for (int32_t interval : {32, 64}) {
            SCOPED_TRACE("J=" + std::to_string(J) + " rsi=" + std::to_string(interval));
            const size_t period = static_cast<size_t>(J * interval);
            const size_t n = period + static_cast<size_t>(J) * 12;  // 12 blocks into the second interval
            Samples x = walk(n, 50, 5);
            for (size_t i = period + 2 * static_cast<size_t>(J); i < n; ++i) x[i] = 999;
            const Bytes packet = aec_pack(x, static_cast<unsigned>(J), static_cast<unsigned>(interval));
            const int32_t lci = lci_for(J, interval);

            const HostResult host = host_decode(packet, lci);
            ASSERT_EQ(host.rc, 0);
            EXPECT_EQ(host.out_size, static_cast<int32_t>(2 * 2 * period));
            EXPECT_EQ(head(host.x, n), x);
            EXPECT_EQ(Samples(host.x.begin() + static_cast<long>(n), host.x.end()), Samples(2 * period - n, 999));

            const QuietResult exact = quiet_decode(packet, lci_params(lci), n);
            ASSERT_EQ(exact.status, VORLIX_OK);
            EXPECT_EQ(exact.report.end, VORLIX_END_CAPACITY);
            EXPECT_EQ(exact.x, x);

            // Our encoder codes the same tail with its explicit length.
            const Bytes ours = encode_lci(x, lci);
            EXPECT_EQ(host_decode(ours, lci).x, x);
        }
    }
}

}  // namespace
}  // namespace vconf
