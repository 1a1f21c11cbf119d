// The packet report: complete blocks told from a cut one, and the fill after
// the last complete block, from one decode.
#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "packets.hpp"
#include "vorlix.h"

namespace {

using vtest::Bytes;

vorlix_packet_report decode(const Bytes &packet, decode_params p, int32_t capacity, std::vector<uint16_t> &out) {
    out.assign(static_cast<size_t>(capacity), 0);
    vorlix_packet_report rep;
    std::memset(&rep, 0x5A, sizeof rep);
    rep.size = sizeof rep;
    EXPECT_EQ(vorlix_decode_packet(packet.data(), static_cast<int32_t>(packet.size()), p, out.data(), capacity, &rep),
              VORLIX_OK);
    return rep;
}

// Instrument-like samples: a slow wave, noise and a few flat stretches, so
// that every option of the coder appears.
std::vector<uint16_t> signal(size_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    std::vector<uint16_t> s(n);
    for (size_t i = 0; i < n; ++i) {
        const bool flat = (i / 700) % 5 == 3;
        s[i] = flat ? 1000 : static_cast<uint16_t>(30000 + 8000 * std::sin(i / 300.0) + rng() % 64);
    }
    return s;
}

Bytes encode(const std::vector<uint16_t> &s, decode_params p) {
    Bytes out(static_cast<size_t>(vorlix_encode_bound(static_cast<int32_t>(s.size()), p)));
    int32_t size = 0;
    EXPECT_EQ(vorlix_encode_params(s.data(), static_cast<int32_t>(s.size()), p, out.data(),
                                   static_cast<int32_t>(out.size()), &size),
              VORLIX_OK);
    out.resize(static_cast<size_t>(size));
    return out;
}

TEST(PacketReport, WorkedPacketEndsInZeroFill) {
    std::vector<uint16_t> out;
    const vorlix_packet_report r = decode(vtest::kWorked, vtest::params(8, 32), 32768, out);
    EXPECT_EQ(r.size, sizeof r);
    EXPECT_EQ(r.version, static_cast<uint32_t>(VORLIX_PACKET_REPORT_VERSION));
    EXPECT_EQ(r.report.samples, 40u);
    EXPECT_EQ(r.complete_samples, 40u);
    EXPECT_EQ(r.cut, 0u);
    EXPECT_EQ(r.zero_fill, 1u);
    EXPECT_EQ(r.complete_bits, 94u);
    EXPECT_EQ(r.fill_bits, 2u);
}

// A packet cut at every length, with the capacity of the whole packet and
// with a capacity reached inside the cut block: the samples before
// complete_samples are always right, and a cut packet never passes as whole.
TEST(PacketReport, EveryCutOfARealPacket) {
    struct Case {
        const char *name;
        decode_params p;
        size_t samples;
    } cases[] = {
        {"J16 RI64", vtest::params(16, 64), 4096},
        {"J8 RI32", vtest::params(8, 32), 2048},
        {"J64 RI128 SS64", vtest::params(64, 128, 64), 8192},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<uint16_t> truth = signal(c.samples, 7);
        const Bytes whole = encode(truth, c.p);
        std::vector<uint16_t> out;
        const vorlix_packet_report full = decode(whole, c.p, static_cast<int32_t>(c.samples), out);
        ASSERT_EQ(full.complete_samples, c.samples);
        ASSERT_EQ(full.cut, 0u);
        ASSERT_EQ(full.zero_fill, 1u);
        ASSERT_LT(full.fill_bits, 8u);
        for (size_t len = 0; len < whole.size(); ++len) {
            const Bytes part(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(len));
            for (int32_t cap : {static_cast<int32_t>(c.samples), 32768}) {
                const vorlix_packet_report r = decode(part, c.p, cap, out);
                SCOPED_TRACE("length " + std::to_string(len) + ", capacity " + std::to_string(cap));
                ASSERT_LT(r.complete_samples, c.samples);
                ASSERT_LE(r.complete_samples, r.report.samples);
                ASSERT_EQ(r.cut_sample, r.complete_samples);
                ASSERT_LE(r.complete_bits, len * 8);
                ASSERT_EQ(r.complete_bits + r.fill_bits, len * 8);
                for (size_t i = 0; i < r.complete_samples; ++i) ASSERT_EQ(out[i], truth[i]) << i;
                // Either the reader saw the cut, or what is left after the
                // last complete block is all zero (and then adds no sample).
                if (!r.cut) {
                    ASSERT_EQ(r.zero_fill, 1u);
                    ASSERT_EQ(r.report.samples, r.complete_samples);
                }
            }
        }
    }
}

TEST(PacketReport, CapacityReachedInsideACutBlock) {
    const decode_params p = vtest::params(16, 64);
    const std::vector<uint16_t> truth = signal(4096, 3);
    Bytes packet = encode(truth, p);
    packet.pop_back();
    std::vector<uint16_t> out;
    const vorlix_packet_report r = decode(packet, p, 4096, out);
    EXPECT_EQ(r.report.end, VORLIX_END_CAPACITY);
    EXPECT_EQ(r.report.samples, 4096u);
    EXPECT_EQ(r.cut, 1u);
    EXPECT_LT(r.complete_samples, 4096u);
    EXPECT_EQ(r.complete_samples % 16, 0u);
}

TEST(PacketReport, TrailingBytesAreNotZeroFill) {
    const decode_params p = vtest::params(16, 64);
    const std::vector<uint16_t> truth = signal(1024, 5);
    Bytes packet = encode(truth, p);
    const size_t coded = packet.size();
    packet.insert(packet.end(), {0x00, 0x00, 0x5A});
    std::vector<uint16_t> out;
    const vorlix_packet_report r = decode(packet, p, 1024, out);
    EXPECT_EQ(r.report.end, VORLIX_END_CAPACITY);
    EXPECT_EQ(r.complete_samples, 1024u);
    EXPECT_EQ(r.cut, 0u);
    EXPECT_EQ(r.zero_fill, 0u);
    EXPECT_EQ(r.complete_bits + r.fill_bits, packet.size() * 8);
    EXPECT_GE(r.fill_bits, (packet.size() - coded) * 8);
}

// The record grows by appending: a caller compiled with the first version
// gets exactly those bytes, and nothing is written beyond its size.
TEST(PacketReport, SizeBoundsWhatIsWritten) {
    constexpr size_t first = offsetof(vorlix_packet_report, fill_bits) + sizeof(uint64_t);
    struct Padded {
        vorlix_packet_report rep;
        unsigned char guard[16];
    } padded;
    std::memset(&padded, 0xEE, sizeof padded);
    padded.rep.size = first;
    std::vector<uint16_t> out(64);
    ASSERT_EQ(vorlix_decode_packet(vtest::kWorked.data(), 12, vtest::params(8, 32), out.data(), 64, &padded.rep),
              VORLIX_OK);
    EXPECT_EQ(padded.rep.complete_samples, 40u);
    for (unsigned char g : padded.guard) EXPECT_EQ(g, 0xEE);

    vorlix_packet_report small{};
    small.size = first - 1;
    EXPECT_EQ(vorlix_decode_packet(vtest::kWorked.data(), 12, vtest::params(8, 32), out.data(), 64, &small),
              VORLIX_ERR_ARGUMENT);
    EXPECT_EQ(vorlix_decode_packet(vtest::kWorked.data(), 12, vtest::params(8, 32), out.data(), 64, nullptr),
              VORLIX_ERR_ARGUMENT);
}

}  // namespace
