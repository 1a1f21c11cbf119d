// The encoder keeps no state: packets made on several threads at once are
// the packets made one after another, and decode back to their samples.
#include <gtest/gtest.h>

#include <thread>

#include "harness.hpp"

namespace vconf {
namespace {

TEST(EncoderThreads, ConcurrentPacketsMatchSerialOnes) {
    const std::vector<Signal> signals = corpus(8192);
    const std::vector<int32_t> lcis = {0x11, 0x22, 0x44, 0x48};
    std::vector<Bytes> serial;
    for (const Signal &s : signals)
        for (int32_t lci : lcis) serial.push_back(encode_lci(s.x, lci));

    constexpr int kThreads = 4;
    std::vector<std::vector<Bytes>> got(kThreads);
    std::vector<int> bad_round_trips(kThreads, 0);
    std::vector<std::thread> pool;
    for (int t = 0; t < kThreads; ++t)
        pool.emplace_back([&, t] {
            for (int round = 0; round < 3; ++round)
                for (size_t i = 0; i < signals.size(); ++i) {
                    // Each thread walks the work in its own order.
                    const Signal &s = signals[(i + static_cast<size_t>(t) * 5) % signals.size()];
                    for (int32_t lci : lcis) {
                        const Bytes packet = encode_lci(s.x, lci);
                        if (round == 0) got[t].push_back(packet);
                        const QuietResult back = quiet_decode(packet, lci_params(lci), s.x.size());
                        if (back.x != s.x) ++bad_round_trips[t];
                    }
                }
        });
    for (std::thread &th : pool) th.join();
    for (int t = 0; t < kThreads; ++t) {
        EXPECT_EQ(bad_round_trips[t], 0) << "thread " << t;
        ASSERT_EQ(got[t].size(), serial.size()) << "thread " << t;
        for (size_t i = 0; i < signals.size(); ++i)
            for (size_t l = 0; l < lcis.size(); ++l) {
                const size_t mine = ((i + static_cast<size_t>(t) * 5) % signals.size()) * lcis.size() + l;
                EXPECT_EQ(got[t][i * lcis.size() + l], serial[mine]) << "thread " << t;
            }
    }
}

}  // namespace
}  // namespace vconf
