// A small real packet, damaged in every simple way: cut at every length,
// every single bit flipped, garbage appended, decoded with every LCI low byte
// under several high bits. Every call must give a defined result (0, or -1
// for an unusable LCI word), never write past the byte count it reports, keep
// the samples of the blocks before the damage, and agree with the quiet
// interface.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "console.hpp"
#include "vorlix.h"

namespace {

constexpr int32_t kLci = 0x11;  // blocks of 8, a reference sample every 32 blocks
constexpr size_t kDstBytes = 2 * VORLIX_MAX_SAMPLES;
constexpr uint8_t kGuard = 0xC3;
constexpr int32_t kUnset = -777;

bool lci_usable(int32_t lci) { return (lci & 0x0F) != 0 && (lci & 0x70) != 0; }

// 600 samples in stretches that make the encoder use every option: a slow
// staircase (second extension), a ramp with a little noise (small k), noise (large k), a flat stretch up to a
// reference-interval boundary (zero-block runs, remainder of segment), jumps
// between the ends of the range (no compression), then light noise.
std::vector<uint16_t> make_samples() {
    std::vector<uint16_t> x(600);
    uint32_t s = 12345;
    auto noise = [&s](uint32_t span) {
        s = s * 1103515245u + 12345u;
        return (s >> 16) % span;
    };
    for (size_t i = 0; i < x.size(); ++i) {
        if (i < 64)
            x[i] = static_cast<uint16_t>(20000 - i / 8);
        else if (i < 128)
            x[i] = static_cast<uint16_t>(20000 + i / 4 + noise(2));
        else if (i < 256)
            x[i] = static_cast<uint16_t>(30000 + noise(4000));
        else if (i < 300)
            x[i] = static_cast<uint16_t>(30000 + noise(3));
        else if (i < 512)
            x[i] = 30001;
        else if (i < 560)
            x[i] = (i % 2) ? 65535 : static_cast<uint16_t>(noise(30));
        else
            x[i] = static_cast<uint16_t>(100 + noise(40));
    }
    return x;
}

struct HostResult {
    int32_t rc = 0;
    int32_t out_size = kUnset;
    std::vector<uint8_t> dst;
    size_t guard_broken_at = SIZE_MAX;  // first guard byte overwritten past the count
    std::vector<uint16_t> samples() const {
        std::vector<uint16_t> v(out_size > 0 ? static_cast<size_t>(out_size) / 2 : 0);
        if (!v.empty()) std::memcpy(v.data(), dst.data(), v.size() * 2);
        return v;
    }
};

HostResult host_decode(const uint8_t *data, int32_t size, int32_t lci) {
    HostResult r;
    r.dst.assign(kDstBytes, kGuard);
    r.rc = vtest::silenced([&] { return uncompress_data(data, size, lci, r.dst.data(), &r.out_size); });
    const size_t written = r.rc == 0 && r.out_size > 0 ? static_cast<size_t>(r.out_size) : 0;
    for (size_t i = written; i < kDstBytes; ++i)
        if (r.dst[i] != kGuard) {
            r.guard_broken_at = i;
            break;
        }
    return r;
}

// The defined result of one call, and the quiet interface's agreement.
void expect_defined(const HostResult &h, const uint8_t *data, int32_t size, int32_t lci, const std::string &what) {
    SCOPED_TRACE(what);
    ASSERT_TRUE(h.rc == 0 || h.rc == -1) << h.rc;
    EXPECT_EQ(h.rc == 0, lci_usable(lci));
    EXPECT_EQ(h.guard_broken_at, SIZE_MAX) << "byte written past the reported count";
    if (h.rc != 0) {
        EXPECT_EQ(h.out_size, kUnset);
    } else {
        EXPECT_TRUE(h.out_size >= 0 && h.out_size <= static_cast<int32_t>(kDstBytes) && h.out_size % 2 == 0)
            << h.out_size;
    }
    std::vector<uint16_t> quiet(VORLIX_MAX_SAMPLES);
    vorlix_report rep;
    const int32_t st = vorlix_decode(data, size < 0 ? 0 : size, lci, quiet.data(), VORLIX_MAX_SAMPLES, &rep);
    if (h.rc != 0) {
        EXPECT_EQ(st, VORLIX_ERR_PARAMS);
        return;
    }
    ASSERT_EQ(st, VORLIX_OK);
    ASSERT_EQ(rep.samples * 2, static_cast<uint32_t>(h.out_size));
    quiet.resize(rep.samples);
    EXPECT_EQ(quiet, h.samples());
}

class HostilePacket : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        original_ = make_samples();
        decode_params p;
        ASSERT_EQ(vorlix_params_from_lci(kLci, &p), VORLIX_OK);
        packet_.resize(static_cast<size_t>(vorlix_encode_bound(static_cast<int32_t>(original_.size()), p)));
        int32_t size = 0;
        ASSERT_EQ(vorlix_encode(original_.data(), static_cast<int32_t>(original_.size()), kLci, packet_.data(),
                                static_cast<int32_t>(packet_.size()), &size),
                  VORLIX_OK);
        packet_.resize(static_cast<size_t>(size));
        blocks_.resize(4096);
        int32_t n = 0;
        ASSERT_EQ(vorlix_inspect(packet_.data(), size, p, VORLIX_MAX_SAMPLES, blocks_.data(),
                                 static_cast<int32_t>(blocks_.size()), &n, nullptr),
                  VORLIX_OK);
        blocks_.resize(static_cast<size_t>(n));
    }

    // Samples decoded from blocks that end at or before bit position bit.
    static size_t samples_before_bit(uint64_t bit) {
        size_t n = 0;
        for (const auto &b : blocks_) {
            if (b.bit_offset + b.bits > bit) break;
            n = b.first_sample + b.samples;
        }
        return n;
    }

    static void expect_prefix(const std::vector<uint16_t> &got, size_t n) {
        ASSERT_GE(got.size(), n);
        for (size_t i = 0; i < n; ++i) ASSERT_EQ(got[i], original_[i]) << "sample " << i;
    }

    int32_t size() const { return static_cast<int32_t>(packet_.size()); }

    static std::vector<uint16_t> original_;
    static std::vector<uint8_t> packet_;
    static std::vector<vorlix_block_info> blocks_;
};
std::vector<uint16_t> HostilePacket::original_;
std::vector<uint8_t> HostilePacket::packet_;
std::vector<vorlix_block_info> HostilePacket::blocks_;

TEST_F(HostilePacket, IsSmallAndUsesEveryOption) {
    EXPECT_LT(packet_.size(), 1000u);
    bool zero = false, ros = false, second = false, k0 = false, k_high = false, nocomp = false;
    for (const auto &b : blocks_) {
        zero |= b.option == VORLIX_OPT_ZERO;
        ros |= b.option == VORLIX_OPT_ZERO && b.ros;
        second |= b.option == VORLIX_OPT_SECOND;
        k0 |= b.option == VORLIX_OPT_KSPLIT && b.k == 0;
        k_high |= b.option == VORLIX_OPT_KSPLIT && b.k >= 8;
        nocomp |= b.option == VORLIX_OPT_NOCOMP;
    }
    EXPECT_TRUE(zero && ros && second && k0 && k_high && nocomp)
        << zero << ros << second << k0 << k_high << nocomp;
    const HostResult h = host_decode(packet_.data(), size(), kLci);
    expect_defined(h, packet_.data(), size(), kLci, "whole packet");
    EXPECT_EQ(h.samples(), original_);
}

TEST_F(HostilePacket, CutAtEveryLength) {
    for (int32_t len = 0; len <= size(); ++len) {
        const std::vector<uint8_t> cut(packet_.begin(), packet_.begin() + len);  // exactly len bytes
        const HostResult h = host_decode(cut.data(), len, kLci);
        expect_defined(h, cut.data(), len, kLci, "cut at " + std::to_string(len));
        const std::vector<uint16_t> got = h.samples();
        EXPECT_LE(got.size(), original_.size());
        expect_prefix(got, samples_before_bit(8ull * static_cast<uint64_t>(len)));
    }
    // No bytes at all, and sizes below zero: nothing decoded, no byte written.
    for (int32_t len : {0, -1, -8, INT32_MIN}) {
        for (const uint8_t *data : std::vector<const uint8_t *>{nullptr, packet_.data()}) {
            const HostResult h = host_decode(data, len, kLci);
            EXPECT_EQ(h.rc, 0) << len;
            EXPECT_EQ(h.out_size, 0) << len;
            EXPECT_EQ(h.guard_broken_at, SIZE_MAX) << len;
        }
    }
}

TEST_F(HostilePacket, EveryBitFlipped) {
    std::vector<uint8_t> bad(packet_);
    for (size_t bit = 0; bit < 8 * packet_.size(); ++bit) {
        bad[bit / 8] ^= static_cast<uint8_t>(0x80u >> (bit % 8));
        const HostResult h = host_decode(bad.data(), size(), kLci);
        expect_defined(h, bad.data(), size(), kLci, "bit " + std::to_string(bit));
        expect_prefix(h.samples(), samples_before_bit(bit));
        bad[bit / 8] = packet_[bit / 8];
    }
}

TEST_F(HostilePacket, GarbageAppended) {
    struct Garbage {
        const char *name;
        std::vector<uint8_t> bytes;
    };
    std::vector<uint8_t> noise(3000);
    uint32_t s = 99;
    for (auto &b : noise) b = static_cast<uint8_t>((s = s * 1664525u + 1013904223u) >> 24);
    const std::vector<Garbage> cases = {
        {"one zero byte", std::vector<uint8_t>(1, 0x00)},
        {"zeros", std::vector<uint8_t>(5000, 0x00)},
        {"ones", std::vector<uint8_t>(5000, 0xFF)},
        {"one 0xFF byte", std::vector<uint8_t>(1, 0xFF)},
        {"0x80 bytes", std::vector<uint8_t>(64, 0x80)},
        {"noise", noise},
        {"the packet again", packet_},
        {"the packet ten times", [&] {
             std::vector<uint8_t> v;
             for (int i = 0; i < 10; ++i) v.insert(v.end(), packet_.begin(), packet_.end());
             return v;
         }()},
    };
    for (const auto &g : cases) {
        std::vector<uint8_t> longer(packet_);
        longer.insert(longer.end(), g.bytes.begin(), g.bytes.end());
        const int32_t n = static_cast<int32_t>(longer.size());
        const HostResult h = host_decode(longer.data(), n, kLci);
        expect_defined(h, longer.data(), n, kLci, g.name);
        expect_prefix(h.samples(), original_.size());
    }
}

TEST_F(HostilePacket, EveryLciLowByte) {
    const int32_t highs[] = {0, 0x100, 0x7FFFFF00, static_cast<int32_t>(0xFFFFFF00u),
                             static_cast<int32_t>(0x80000000u), 0x5A5A0000};
    for (int32_t low = 0; low < 256; ++low) {
        const HostResult plain = host_decode(packet_.data(), size(), low);
        expect_defined(plain, packet_.data(), size(), low, "lci " + std::to_string(low));
        // The word this packet was made with, compression-mode bit or not.
        if ((low & 0x7F) == kLci) {
            EXPECT_EQ(plain.samples(), original_);
        }
        for (int32_t high : highs) {
            const int32_t lci = high | low;
            const HostResult h = host_decode(packet_.data(), size(), lci);
            expect_defined(h, packet_.data(), size(), lci, "lci " + std::to_string(lci));
            // Only the low byte selects the decoding.
            EXPECT_EQ(h.rc, plain.rc) << lci;
            EXPECT_EQ(h.out_size, plain.out_size) << lci;
            EXPECT_EQ(h.dst, plain.dst) << lci;
        }
    }
}

}  // namespace
