// The end of a packet with the standard's 64-block segments inside a
// 128-block interval: data that ends in five or more zero blocks ends with
// the remainder-of-segment code, as libaec writes it, so such packets are no
// larger than libaec's; with the count as capacity they decode exactly.
#include <gtest/gtest.h>

#include <string>

#include "aec_peer.hpp"
#include "harness.hpp"

namespace vconf {
namespace {

// Quiet most of the time, a burst now and then, and a flat stretch of
// `tail` samples at the end.
Samples sparse(size_t n, size_t tail, uint32_t seed) {
    Samples x = walk(n, 3, seed);
    for (size_t i = 0; i < n; ++i)
        if ((i / 512) % 4 != 1) x[i] = 20000;
    for (size_t i = n - std::min(tail, n); i < n; ++i) x[i] = 20000;
    return x;
}

TEST(PacketEnd, ShortFinalRunWithStandardSegments) {
    size_t ours_total = 0, aec_total = 0;
    for (int32_t J : {8, 16, 32, 64}) {
        const decode_params p{J, 16, 128, 64, 0};
        const struct {
            std::string name;
            Samples x;
        } cases[] = {{"constant 777", constant(777, 4321)},
                     {"constant 32767", constant(32767, 9)},
                     {"sparse", sparse(20000, 3000, 1)},
                     {"sparse, short tail", sparse(5003, 3 * static_cast<size_t>(J), 2)},
                     {"patchwork", patchwork(30001, 7)}};
        for (const auto &c : cases) {
            SCOPED_TRACE(c.name + " J=" + std::to_string(J));
            const Bytes packet = encode(c.x, p);
            const Bytes theirs = aec_pack(c.x, static_cast<unsigned>(J), 128);
            ASSERT_FALSE(packet.empty());
            EXPECT_LE(packet.size(), theirs.size());
            ours_total += packet.size();
            aec_total += theirs.size();
            const QuietResult back = quiet_decode(packet, p, c.x.size());
            ASSERT_EQ(back.status, VORLIX_OK);
            EXPECT_EQ(back.x, c.x);
            EXPECT_EQ(aec_unpack(packet.data(), packet.size(), static_cast<unsigned>(J), 128, c.x.size()), c.x);
        }
    }
    std::printf("packets ending in zero blocks, 64-block segments: ours %zu bytes, libaec %zu bytes\n", ours_total,
                aec_total);
}

// The two cases that coded larger than libaec's: 777 constant samples at
// J 8 and a sparse signal at J 64, both at rsi 128 with 64-block segments.
TEST(PacketEnd, FormerlyLargerThanLibaec) {
    const Samples flat = constant(777, 4321);
    EXPECT_EQ(encode(flat, decode_params{8, 16, 128, 64, 0}).size(), aec_pack(flat, 8, 128).size());
    const Samples quiet = sparse(16000, 4000, 3);
    EXPECT_LE(encode(quiet, decode_params{64, 16, 128, 64, 0}).size(), aec_pack(quiet, 64, 128).size());
}

}  // namespace
}  // namespace vconf
