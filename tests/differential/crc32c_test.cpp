// CRC-32C's two roads, the table and the processor's instruction (where it
// has one), against the bit-by-bit definition, and the road in force being
// the one the features in force choose. Run under every variant: the
// instruction is a feature of its own, taken in every variant, so each run
// checks both roads.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "core/arch.hpp"
#include "core/cpu.hpp"
#include "stream/crc32c.hpp"

namespace {

using namespace vorlix::stream;

uint32_t crc_bits(uint32_t c, const uint8_t *p, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        c ^= p[i];
        for (int k = 0; k < 8; ++k) c = (c & 1) ? (c >> 1) ^ 0x82F63B78u : c >> 1;
    }
    return c;
}

std::vector<uint8_t> noise(size_t n) {
    std::vector<uint8_t> v(n);
    uint64_t x = 0x9E3779B97F4A7C15ull;
    for (auto &b : v) {
        x ^= x << 13, x ^= x >> 7, x ^= x << 17;
        b = static_cast<uint8_t>(x >> 24);
    }
    return v;
}

struct Road {
    const char *name;
    CrcRoad road;
};

// The table always; the instruction where the processor has it (every
// feature: a road that is the table means there is none).
std::vector<Road> roads() {
    std::vector<Road> r{{"table", crc_table}};
    const CrcRoad best = select_crc32c(~0u);
    if (best != crc_table) r.push_back({"instruction", best});
    return r;
}

TEST(Crc32c, EveryRoadGivesTheCheckValue) {
    const uint8_t check[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
    for (const Road &r : roads()) EXPECT_EQ(crc_finish(r.road(kCrcStart, check, sizeof check)), 0xE3069283u) << r.name;
}

// Lengths around the words and the instruction's three lanes of 512 bytes,
// from every alignment, with a running state carried from piece to piece.
TEST(Crc32c, EveryRoadMatchesTheDefinition) {
    const std::vector<uint8_t> data = noise(4 * 1536 + 64);
    const size_t lengths[] = {0, 1, 7, 8, 9, 15, 16, 63, 511, 512, 1535, 1536, 1537, 3072, 3079, 4 * 1536};
    for (const Road &r : roads())
        for (size_t at = 0; at < 8; ++at)
            for (size_t n : lengths) {
                const uint32_t seed = 0x12345678u ^ static_cast<uint32_t>(n);
                EXPECT_EQ(r.road(seed, data.data() + at, n), crc_bits(seed, data.data() + at, n))
                    << r.name << " at " << at << ", " << n << " bytes";
            }
}

TEST(Crc32c, TheRoadInForceFollowsTheFeaturesInForce) {
    const std::vector<uint8_t> data = noise(5000);
    const CrcRoad chosen = select_crc32c(vorlix::active_features());
    EXPECT_EQ(crc_add(kCrcStart, data.data(), data.size()), chosen(kCrcStart, data.data(), data.size()));
    EXPECT_EQ(crc32c(data.data(), data.size()), crc_finish(crc_bits(kCrcStart, data.data(), data.size())));
    EXPECT_EQ(select_crc32c(0), crc_table);
}

// The instruction's feature name hides it from every variant.
TEST(Crc32c, HidingTheInstructionLeavesTheTable) {
#if defined(VORLIX_X86)
    const char *const names[] = {"sse4.2"};
#elif defined(VORLIX_ARM)
    const char *const names[] = {"crc", "crc32"};
#else
    const char *const names[] = {""};
#endif
    for (const char *name : names) EXPECT_EQ(select_crc32c(~vorlix::disabled_features(name)), crc_table) << name;
}

}  // namespace
