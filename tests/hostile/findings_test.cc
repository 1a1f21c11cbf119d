// Regression tests made from inputs that the fuzz targets found.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "console.hpp"
#include "model.hpp"
#include "vorlix.h"

namespace {

// Records whose reference period block_size * ref_interval exceeds 32 bits
// and wraps to a small number when formed in 32-bit arithmetic (32, 64, 8, 4).
// The decoder reads one reference sample only (the interval never ends within
// a packet), so the reconstruction must not look for a second one at the
// wrapped position.
struct WrappedPeriod {
    int32_t block_size;
    int32_t ref_interval;
};
const WrappedPeriod kWrapped[] = {
    {32, (1 << 27) + 1},
    {64, (1 << 26) + 1},
    {8, (1 << 29) + 1},
    {4, (1 << 30) + 1},
};

// A zero-block run with reference sample 0x1234 and the remainder-of-segment
// code: the whole capacity repeats the reference sample.
const uint8_t kRunPacket[] = {0x00, 0x91, 0xA0, 0x40};
constexpr int32_t kCapacity = 65536;

decode_params record(const WrappedPeriod &w) { return {w.block_size, 16, w.ref_interval, w.ref_interval, 0}; }

TEST(FindingWrappedReferencePeriod, QuietDecodeTakesOneReferenceSample) {
    for (const auto &w : kWrapped) {
        SCOPED_TRACE(w.block_size);
        std::vector<uint16_t> out(kCapacity);
        vorlix_report rep;
        ASSERT_EQ(vorlix_decode_params(kRunPacket, sizeof kRunPacket, record(w), out.data(), kCapacity, &rep),
                  VORLIX_OK);
        EXPECT_EQ(rep.samples, static_cast<uint32_t>(kCapacity));
        EXPECT_EQ(rep.refs_read, 1u);
        EXPECT_EQ(out, std::vector<uint16_t>(kCapacity, 0x1234));
    }
}

TEST(FindingWrappedReferencePeriod, HostStagesWithContractSizedBuffers) {
    for (const auto &w : kWrapped) {
        SCOPED_TRACE(w.block_size);
        const decode_params p = record(w);
        // The decoder's contract: ceil(capacity / (block_size * ref_interval)) entries.
        std::vector<uint16_t> refs(vtest::refs_room(kCapacity, p));
        std::vector<uint16_t> mapped(kCapacity), out(kCapacity);
        const int32_t count = vtest::silenced(
            [&] { return Vorlix_decoder(kRunPacket, sizeof kRunPacket, kCapacity, mapped.data(), refs.data(), "", p); });
        ASSERT_EQ(count, kCapacity);
        EXPECT_EQ(refs[0], 0x1234);
        ASSERT_EQ(post_processing(mapped.data(), out.data(), refs.data(), count, p), 0);
        EXPECT_EQ(out, std::vector<uint16_t>(kCapacity, 0x1234));
    }
}

TEST(FindingWrappedReferencePeriod, EncoderRoundTrip) {
    std::vector<uint16_t> x(5000);
    for (size_t i = 0; i < x.size(); ++i) x[i] = static_cast<uint16_t>(1000 + (i * 37) % 501);
    for (const auto &w : kWrapped) {
        SCOPED_TRACE(w.block_size);
        const decode_params p = record(w);
        std::vector<uint8_t> packet(static_cast<size_t>(vorlix_encode_bound(static_cast<int32_t>(x.size()), p)));
        int32_t size = 0;
        ASSERT_EQ(vorlix_encode_params(x.data(), static_cast<int32_t>(x.size()), p, packet.data(),
                                       static_cast<int32_t>(packet.size()), &size),
                  VORLIX_OK);
        std::vector<uint16_t> back(x.size());
        ASSERT_EQ(vorlix_decode_params(packet.data(), size, p, back.data(), static_cast<int32_t>(back.size()), nullptr),
                  VORLIX_OK);
        EXPECT_EQ(back, x);
    }
}

}  // namespace
