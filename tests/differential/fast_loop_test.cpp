// The fast packet loop against the careful loop, inside the core: every field
// of the loop's state (cursor and packet end included), every exhaustion
// event, and every entry the two write, on random, damaged and cut packets,
// for every variant of the fast loop that the processor runs.
#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "corpus.hpp"
#include "loop_state.hpp"
#include "model.hpp"
#include "packet/packet_loop.hpp"

namespace {

struct RecordingSink {
    static constexpr bool wants_blocks = false;
    std::vector<std::pair<int32_t, uint32_t>> events;
    void exhausted(int32_t to_read, uint32_t value) { events.emplace_back(to_read, value); }
    void block(const vorlix_block_info &) {}
};

struct Decoded {
    vorlix::LoopState r;
    RecordingSink sink;
    std::vector<uint16_t> mapped, refs;
};

// Buffers of exactly the size the loop may use, so that the sanitizers see
// any write outside them. v: the variant of the fast loop before the careful
// loop, or none for the careful loop alone.
void run(const difft::Case &c, std::optional<vorlix::Isa> v, Decoded &out) {
    out.mapped.assign(static_cast<size_t>(c.capacity), 0);
    out.refs.assign(vtest::refs_room(c.capacity, c.params), 0x5A5A);
    const int32_t size = static_cast<int32_t>(c.packet.size());
    out.r = v ? vorlix::decode_packet(c.packet.data(), size, c.capacity, out.mapped.data(), out.refs.data(), c.params,
                                      out.sink, *v)
              : vorlix::decode_packet_careful(c.packet.data(), size, c.capacity, out.mapped.data(), out.refs.data(),
                                              c.params, out.sink);
}

void expect_same_variant(const difft::Case &c, const Decoded &b, vorlix::Isa v, const char *what) {
    Decoded a;
    run(c, v, a);
    SCOPED_TRACE(testing::Message() << what << ": variant " << vorlix::isa_name(v) << " size " << c.packet.size()
                                    << " J " << c.params.block_size << " RI " << c.params.ref_interval << " SS "
                                    << c.params.segment_size << " n " << c.params.resolution << " capacity "
                                    << c.capacity);
    ASSERT_EQ(vtest::loop_difference(a.r, b.r), "");
    ASSERT_EQ(a.sink.events, b.sink.events);
    ASSERT_EQ(a.mapped, b.mapped);
    ASSERT_EQ(a.refs, b.refs);
}

// Every variant of the fast loop that this processor runs against the
// careful loop (decode_packet's own choice is checked through the library).
void expect_same(const difft::Case &c, const char *what) {
    Decoded careful;
    run(c, std::nullopt, careful);
    for (vorlix::Isa v : vorlix::kIsas) {
        if (!vorlix::runs(v)) continue;
        expect_same_variant(c, careful, v, what);
        if (testing::Test::HasFatalFailure()) return;
    }
}

// 200 000 cases in four shards that CTest can run side by side.
class RandomShard : public testing::TestWithParam<int> {};

TEST_P(RandomShard, AgreesWithCarefulLoopOnRandomAndDamagedPackets) {
    difft::Rng rng(20261220 + static_cast<uint64_t>(GetParam()));
    for (int i = 0; i < 50000; ++i) {
        expect_same(difft::random_case(rng), "random");
        if (HasFatalFailure()) return;
    }
}
INSTANTIATE_TEST_SUITE_P(FastLoop, RandomShard, testing::Range(0, 4));

TEST(FastLoop, AgreesWhenCutAtEveryLength) {
    difft::Rng rng(7);
    for (int n = 0; n < 12; ++n) {
        difft::Case c;
        c.params = difft::random_params(rng);
        c.capacity = n % 3 == 0 ? static_cast<int32_t>(difft::pick(rng, 1, 3000)) : VORLIX_MAX_SAMPLES;
        const std::vector<uint8_t> whole = difft::random_stream(rng, c.params, 60);
        for (size_t len = 0; len <= whole.size() + 3; ++len) {
            c.packet.assign(whole.begin(), whole.begin() + std::min(len, whole.size()));
            c.packet.resize(len, 0);  // past the end: zero fill of every length
            expect_same(c, "cut");
            if (HasFatalFailure()) return;
        }
    }
}

struct BlockSink {
    static constexpr bool wants_blocks = true;
    std::vector<vorlix_block_info> blocks;
    void exhausted(int32_t, uint32_t) {}
    void block(const vorlix_block_info &info) { blocks.push_back(info); }
};

// The comparison above means little if the careful loop does all the work:
// every block that ends two words or more before the end of the packet is
// the fast loop's.
TEST(FastLoop, LeavesOnlyTheLastBlocksToTheCarefulLoop) {
    difft::Rng rng(3);
    for (int n = 0; n < 40; ++n) {
        difft::Case c{{}, difft::random_params(rng), VORLIX_MAX_SAMPLES};
        c.packet = difft::random_stream(rng, c.params, 400);
        std::vector<uint16_t> mapped(VORLIX_MAX_SAMPLES), refs(VORLIX_MAX_SAMPLES + 2);
        const int32_t size = static_cast<int32_t>(c.packet.size());
        BlockSink walk;
        vorlix::decode_packet_careful(c.packet.data(), size, c.capacity, mapped.data(), refs.data(), c.params,
                                      walk);
        for (vorlix::Isa v : vorlix::kIsas) {
            if (!vorlix::runs(v)) continue;
            vorlix::LoopState st;
            vorlix::decode_fast(v, c.packet.data(), size, c.capacity, mapped.data(), refs.data(), c.params, st);
            const uint64_t handed_over = static_cast<uint64_t>(st.cursor.byte_index) * 8 - st.cursor.bits_left;
            for (const vorlix_block_info &b : walk.blocks) {
                const bool well_inside = b.bit_offset + b.bits + 128 <= static_cast<uint64_t>(size) * 8 &&
                                         b.first_sample + 64 < static_cast<uint32_t>(c.capacity);
                if (well_inside) {
                    ASSERT_GE(handed_over, b.bit_offset + b.bits)
                        << vorlix::isa_name(v) << ": packet " << n << " block at " << b.first_sample;
                }
            }
        }
    }
}

}  // namespace
