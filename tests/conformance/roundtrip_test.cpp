// Round trips from our encoder through the host interface and the quiet
// decoder, over every geometry an LCI word selects.
#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <string>

#include "harness.hpp"

namespace vconf {
namespace {

std::string lci_name(const testing::TestParamInfo<int32_t> &info) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "lci_0x%02X", static_cast<unsigned>(info.param));
    return buf;
}

// One signal through every decoding road; n need not be a multiple of J.
void check_roundtrip(const Samples &x, int32_t lci, const std::string &what) {
    SCOPED_TRACE(what + " n=" + std::to_string(x.size()));
    const decode_params p = lci_params(lci);
    const Bytes packet = encode_lci(x, lci);
    ASSERT_FALSE(packet.empty());
    const Samples whole = padded_copy(x, p.block_size);

    const HostResult host = host_decode(packet, lci);
    ASSERT_EQ(host.rc, 0);
    EXPECT_EQ(host.out_size, static_cast<int32_t>(2 * whole.size()));
    EXPECT_EQ(host.x, whole);

    Samples out(VORLIX_MAX_SAMPLES);
    vorlix_report report{};
    ASSERT_EQ(vorlix_decode(packet.data(), static_cast<int32_t>(packet.size()), lci, out.data(),
                            VORLIX_MAX_SAMPLES, &report),
              VORLIX_OK);
    EXPECT_EQ(report.samples, whole.size());
    EXPECT_EQ(report.bytes_consumed, packet.size());
    EXPECT_EQ(head(out, whole.size()), whole);

    // With the count as capacity the padding is never reconstructed.
    const QuietResult exact = quiet_decode(packet, p, x.size());
    ASSERT_EQ(exact.status, VORLIX_OK);
    EXPECT_EQ(exact.x, x);
}

class RoundTrip : public testing::TestWithParam<int32_t> {};

TEST_P(RoundTrip, CorpusFullPacketAndOddCount) {
    // 5003 is a multiple of no block size, so the padding rule is exercised.
    for (size_t n : {size_t{VORLIX_MAX_SAMPLES}, size_t{5003}})
        for (const Signal &s : corpus(n)) check_roundtrip(s.x, GetParam(), s.name);
}

TEST_P(RoundTrip, PacketSizes) {
    const decode_params p = lci_params(GetParam());
    const size_t J = static_cast<size_t>(p.block_size);
    const size_t interval = J * static_cast<size_t>(p.ref_interval);
    const Samples source = patchwork(VORLIX_MAX_SAMPLES, 31);
    for (size_t n : {size_t{1}, J - 1, J, J + 1, 5 * J, interval - 1, interval, interval + 1,
                     interval + 5 * J, size_t{VORLIX_MAX_SAMPLES - 1}}) {
        check_roundtrip(head(source, n), GetParam(), "patchwork");
        check_roundtrip(Samples(n, 65535), GetParam(), "constant 65535");
    }
}

TEST_P(RoundTrip, Recording) {
    const Samples rec = read_wav(kRecording);
    if (rec.empty()) GTEST_SKIP() << kRecording << " is absent (alsa-utils)";
    for (size_t at = 0; at < rec.size(); at += VORLIX_MAX_SAMPLES)
        check_roundtrip(head(Samples(rec.begin() + static_cast<long>(at), rec.end()), VORLIX_MAX_SAMPLES),
                        GetParam(), "recording@" + std::to_string(at));
}

INSTANTIATE_TEST_SUITE_P(EveryLci, RoundTrip, testing::ValuesIn(all_lcis()), lci_name);

// Blocks and runs of every packet of the corpus, as the decoder walked them.
std::vector<vorlix_block_info> walk_packet(const Bytes &packet, decode_params p, size_t n) {
    std::vector<vorlix_block_info> blocks(n + 1);
    int32_t count = 0;
    vorlix_report report{};
    EXPECT_EQ(vorlix_inspect(packet.data(), static_cast<int32_t>(packet.size()), p,
                             static_cast<int32_t>(padded(n, p.block_size)), blocks.data(),
                             static_cast<int32_t>(blocks.size()), &count, &report),
              VORLIX_OK);
    blocks.resize(static_cast<size_t>(count));
    return blocks;
}

TEST(Options, CorpusDrivesEveryOption) {
    std::set<int> ks;
    bool nocomp = false, second = false, zero = false, ros = false;
    for (int32_t lci : {0x11, 0x22, 0x44, 0x48}) {
        const decode_params p = lci_params(lci);
        for (const Signal &s : corpus(VORLIX_MAX_SAMPLES)) {
            for (const vorlix_block_info &b : walk_packet(encode(s.x, p), p, s.x.size())) {
                if (b.option == VORLIX_OPT_KSPLIT) ks.insert(b.k);
                nocomp |= b.option == VORLIX_OPT_NOCOMP;
                second |= b.option == VORLIX_OPT_SECOND;
                zero |= b.option == VORLIX_OPT_ZERO;
                ros |= b.ros == 1;
            }
        }
    }
    for (int k = 0; k <= 13; ++k) EXPECT_TRUE(ks.count(k)) << "split-sample k=" << k << " never chosen";
    EXPECT_TRUE(nocomp);
    EXPECT_TRUE(second);
    EXPECT_TRUE(zero);
    EXPECT_TRUE(ros);
}

// Framing rules checked on the decoder's view of our packets: a reference
// sample exactly at each interval start, runs that never cross an interval
// or segment boundary, and the remainder-of-segment code exactly for runs of
// five or more blocks that reach a boundary (or, with 64-block segments in
// longer intervals, the end of the data). Parameters beyond what an LCI
// selects (odd blocks, unequal interval and segment) included.
TEST(Options, RunsAndReferencesFollowTheBoundaries) {
    const std::vector<decode_params> geometries = {
        lci_params(0x11), lci_params(0x28), lci_params(0x44), {8, 16, 128, 64, 0}, {16, 16, 32, 12, 0},
        {7, 16, 5, 3, 0}, {1, 16, 1, 1, 0},  {3, 16, 100, 1000, 0}};
    for (const decode_params &p : geometries) {
        SCOPED_TRACE("J=" + std::to_string(p.block_size) + " interval=" + std::to_string(p.ref_interval) +
                     " segment=" + std::to_string(p.segment_size));
        const uint32_t J = static_cast<uint32_t>(p.block_size);
        const uint32_t I = static_cast<uint32_t>(p.ref_interval), S = static_cast<uint32_t>(p.segment_size);
        for (const Signal &s : {Signal{"patchwork", patchwork(20000, 3)}, Signal{"constant", constant(9999, 7)},
                                Signal{"instrument", instrument(20000, 4)}}) {
            SCOPED_TRACE(s.name);
            const Bytes packet = encode(s.x, p);
            for (const vorlix_block_info &b : walk_packet(packet, p, s.x.size())) {
                const uint32_t first = b.first_sample / J;
                EXPECT_EQ(b.has_ref, first % I == 0 ? 1 : 0) << "block " << first;
                if (b.option != VORLIX_OPT_ZERO) continue;
                const uint32_t end = first + static_cast<uint32_t>(b.run_blocks);
                const uint32_t next_boundary = std::min((first / I + 1) * I, (first / S + 1) * S);
                EXPECT_LE(end, next_boundary) << "run from block " << first;
                const bool reaches = end == next_boundary;
                // With the standard's 64-block segments inside a longer
                // interval, a run that ends the data takes the code too.
                const bool standard = S == 64 && I > 64;
                const bool ends_data = b.first_sample + b.samples >= s.x.size();
                const uint32_t coded = (b.samples + J - 1) / J;
                EXPECT_EQ(b.ros == 1, (reaches && b.run_blocks >= 5) || (standard && ends_data && coded >= 5))
                    << "run from block " << first;
            }
            const QuietResult back = quiet_decode(packet, p, s.x.size());
            EXPECT_EQ(back.x, s.x);
        }
    }
}

// Bits of each coded option for one block, computed from the samples the
// way the format defines them; the encoder must pick the smallest.
uint32_t map(uint32_t x, uint32_t p) {
    const int32_t d = static_cast<int32_t>(x) - static_cast<int32_t>(p);
    const int32_t theta = std::min<int32_t>(static_cast<int32_t>(p), 65535 - static_cast<int32_t>(p));
    if (d >= 0 && d <= theta) return static_cast<uint32_t>(2 * d);
    if (d < 0 && -d <= theta) return static_cast<uint32_t>(-2 * d - 1);
    return static_cast<uint32_t>(theta + std::abs(d));
}

uint64_t cheapest_coded(const std::vector<uint32_t> &d, bool ref) {
    const size_t s = ref ? 1 : 0;
    const uint64_t n = d.size() - s;
    uint64_t best = 4 + 16 * n;
    for (unsigned k = 0; k <= 13; ++k) {
        uint64_t bits = 4;
        for (size_t i = s; i < d.size(); ++i) bits += (d[i] >> k) + 1 + k;
        best = std::min(best, bits);
    }
    if (d.size() % 2 == 0) {
        uint64_t bits = 5;
        bool fits = true;
        for (size_t i = 0; i < d.size(); i += 2) {
            const uint64_t a = (ref && i == 0) ? 0 : d[i], t = a + d[i + 1];
            const uint64_t g = t * (t + 1) / 2 + d[i + 1];
            fits &= g <= 65535;
            bits += g + 1;
        }
        if (fits) best = std::min(best, bits);
    }
    return best;
}

TEST(Options, EveryCodedBlockTakesTheFewestBits) {
    for (int32_t lci : {0x11, 0x22, 0x14, 0x48}) {
        const decode_params p = lci_params(lci);
        const size_t J = static_cast<size_t>(p.block_size);
        for (const Signal &s : corpus(4096)) {
            SCOPED_TRACE(s.name + " lci " + std::to_string(lci));
            for (const vorlix_block_info &b : walk_packet(encode(s.x, p), p, s.x.size())) {
                if (b.option == VORLIX_OPT_ZERO) continue;
                std::vector<uint32_t> d(J, 0);
                for (size_t i = 0; i < J; ++i) {
                    const size_t at = b.first_sample + i;
                    if (at > 0 && !(b.has_ref && i == 0)) d[i] = map(s.x[at], s.x[at - 1]);
                }
                EXPECT_EQ(b.bits - (b.has_ref ? 16u : 0u), cheapest_coded(d, b.has_ref == 1))
                    << "block at sample " << b.first_sample << " option " << b.option << " k " << b.k;
            }
        }
    }
}

}  // namespace
}  // namespace vconf
