// Many threads decoding different packets at once, through the printing host
// interface and the quiet interface: every result must be the one the same
// packet gives when decoded alone. Run under ThreadSanitizer too.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <latch>
#include <string>
#include <thread>
#include <vector>

#include "console.hpp"
#include "vorlix.h"

namespace {

// Every packet is first decoded on one thread to give reference results, then twelve threads
// repeat those decodes and compare whole results. make_packets builds the inputs from signal
// through the encoder, and decode runs the host call, the quiet call and the block inspection on
// one packet. While the threads run, packets and results are shared read-only; the only shared
// writes go to two atomic counters and to one message slot per thread.
constexpr int kThreads = 12;
constexpr int kRounds = 3;

struct Packet {
    int32_t lci;
    std::vector<uint8_t> bytes;
};

// The defaulted == compares every field and whole buffers, so bytes past the decoded output must
// match as well as the samples.
struct Decoded {
    int32_t rc = -2;
    int32_t out_size = -1;
    std::vector<uint8_t> host;
    int32_t status = -99;
    uint32_t samples = 0;
    std::vector<uint16_t> quiet;
    int32_t blocks = -1;
    bool operator==(const Decoded &) const = default;
};

std::vector<uint16_t> signal(int shape, size_t n) {
    std::vector<uint16_t> x(n);
    uint32_t s = 7u + static_cast<uint32_t>(shape);
    for (size_t i = 0; i < n; ++i) {
        // Unsigned arithmetic wraps modulo 2^32, so a shape gives the same signal on every run.
        // The cases below take the high bits because the low bits of such a generator repeat after
        // short periods.
        s = s * 1103515245u + 12345u;
        const double t = static_cast<double>(i);
        double v = 0;
        switch (shape % 4) {
        case 0: v = 30000 + 9000 * std::sin(t / 300.0) + (s >> 16) % 20; break;
        case 1: v = 1000 + (s >> 16) % 60000; break;
        case 2: v = (i / 2000) % 2 ? 40000 : 40000 + (s >> 28); break;
        default: v = 20000 + (i % 997) + ((s >> 16) % 3); break;
        }
        // The clamp comes before the cast because converting a double outside the range of
        // uint16_t is undefined.
        x[i] = static_cast<uint16_t>(std::fmin(65535.0, std::fmax(0.0, v)));
    }
    return x;
}

// Sixteen packets: different sizes, shapes and LCI words, a few damaged.
std::vector<Packet> make_packets() {
    const int32_t lcis[] = {0x11, 0x22, 0x44, 0x78, 0x18, 0x41, 0x92, 0x7F};
    const size_t sizes[] = {VORLIX_MAX_SAMPLES, 5000, 777, VORLIX_MAX_SAMPLES, 12000, 64, 30000, 2048};
    std::vector<Packet> packets;
    for (int i = 0; i < 16; ++i) {
        const int32_t lci = lcis[i % 8];
        // Stepping by 3 modulo 8 reaches all eight sizes: i = 1 takes entry 3 and i = 2 entry 6.
        // Packets i and i + 8 share size and LCI word but differ in noise seed.
        const std::vector<uint16_t> x = signal(i, sizes[(i * 3) % 8]);
        decode_params p;
        vorlix_params_from_lci(lci, &p);
        std::vector<uint8_t> out(static_cast<size_t>(vorlix_encode_bound(static_cast<int32_t>(x.size()), p)));
        int32_t n = 0;
        EXPECT_EQ(vorlix_encode(x.data(), static_cast<int32_t>(x.size()), lci, out.data(),
                                static_cast<int32_t>(out.size()), &n),
                  VORLIX_OK);
        out.resize(static_cast<size_t>(n));
        if (i >= 12) out[out.size() / 3] ^= 0x10;  // damaged on the way down
        if (i == 15) out.resize(out.size() / 2);
        packets.push_back({lci, std::move(out)});
    }
    return packets;
}

Decoded decode(const Packet &pk) {
    Decoded d;
    // A fixed fill makes bytes the decoder leaves alone compare equal between runs.
    d.host.assign(2 * VORLIX_MAX_SAMPLES, 0xEE);
    const int32_t n = static_cast<int32_t>(pk.bytes.size());
    d.rc = uncompress_data(pk.bytes.data(), n, pk.lci, d.host.data(), &d.out_size);
    d.quiet.assign(VORLIX_MAX_SAMPLES, 0);
    vorlix_report rep;
    d.status = vorlix_decode(pk.bytes.data(), n, pk.lci, d.quiet.data(), VORLIX_MAX_SAMPLES, &rep);
    d.samples = rep.samples;
    decode_params p;
    vorlix_params_from_lci(pk.lci, &p);
    // The entries themselves are not compared; only the block count goes into the result.
    vorlix_block_info blocks[16];
    vorlix_inspect(pk.bytes.data(), n, p, VORLIX_MAX_SAMPLES, blocks, 16, &d.blocks, nullptr);
    return d;
}

TEST(Concurrency, ThreadsDecodeAsAlone) {
    const std::vector<Packet> packets = make_packets();
    std::vector<Decoded> alone;
    vtest::silenced([&] {
        for (const auto &pk : packets) alone.push_back(decode(pk));
        return 0;
    });
    for (const auto &d : alone) {
        // Damaged packets must decode with success too. out_size counts bytes and samples counts
        // 16-bit values, hence the factor of two.
        ASSERT_EQ(d.rc, 0);
        ASSERT_EQ(d.status, VORLIX_OK);
        ASSERT_EQ(static_cast<uint32_t>(d.out_size), 2 * d.samples);
    }

    std::atomic<int> mismatches{0}, calls{0};
    // Sized before any thread starts, so each thread writes its own slot without a lock.
    std::vector<std::string> first_mismatch(kThreads);
    vtest::silenced([&] {
        // The latch holds every thread until all have started, so that the decodes overlap.
        std::latch start(kThreads);
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([&, t] {
                start.arrive_and_wait();
                for (int r = 0; r < kRounds; ++r) {
                    for (size_t k = 0; k < packets.size(); ++k) {
                        // Each thread walks the packets in its own order.
                        const size_t i = (k * 7 + static_cast<size_t>(t) * 5 + static_cast<size_t>(r)) % packets.size();
                        // 7 shares no factor with 16, so each round visits every packet once;
                        // thread 1 in round 0 takes 5, 12, 3 and so on.
                        const Decoded d = decode(packets[i]);
                        calls.fetch_add(1);
                        if (!(d == alone[i])) {
                            if (mismatches.fetch_add(1) == 0 || first_mismatch[t].empty())
                                first_mismatch[t] = "thread " + std::to_string(t) + ", packet " + std::to_string(i);
                        }
                    }
                }
            });
        }
        for (auto &th : threads) th.join();
        return 0;
    });
    // 12 * 3 * 16 = 576 decodes must have run, so a pass cannot come from skipped work.
    EXPECT_EQ(calls.load(), kThreads * kRounds * static_cast<int>(packets.size()));
    EXPECT_EQ(mismatches.load(), 0);
    for (const auto &m : first_mismatch)
        if (!m.empty()) ADD_FAILURE() << "differs from the decode alone: " << m;
}

}  // namespace
