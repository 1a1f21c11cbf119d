// The fast packet loop against the careful loop, inside the core: every field
// of the loop's result (cursor included), every exhaustion event, and every
// entry the two write, on random, damaged and cut packets.
#include <gtest/gtest.h>

#include <vector>

#include "corpus.hpp"
#include "packet.hpp"

namespace {

struct RecordingSink {
    static constexpr bool wants_blocks = false;
    std::vector<std::pair<int32_t, uint32_t>> events;
    void exhausted(int32_t to_read, uint32_t value) { events.emplace_back(to_read, value); }
    void block(const vorlix_block_info &) {}
};

size_t refs_room(int32_t capacity, decode_params p) {
    return static_cast<size_t>(capacity) / (static_cast<size_t>(p.block_size) * p.ref_interval) + 2;
}

struct Decoded {
    vorlix::LoopResult r;
    RecordingSink sink;
    std::vector<uint16_t> mapped, refs;
};

// Buffers of exactly the size the loop may use, so that the sanitizers see
// any write outside them. build: a build of the fast loop (0 baseline, 1 AVX2,
// 2 AVX-512) before the careful loop, or -1 for the careful loop alone.
// False when the processor cannot run that build.
bool run(const difft::Case &c, int build, Decoded &out) {
    out.mapped.assign(static_cast<size_t>(c.capacity), 0);
    out.refs.assign(refs_room(c.capacity, c.params), 0x5A5A);
    const int32_t size = static_cast<int32_t>(c.packet.size());
    if (build < 0) {
        out.r = vorlix::decode_packet_careful(c.packet.data(), size, c.capacity, out.mapped.data(),
                                              out.refs.data(), c.params, out.sink);
        return true;
    }
    // As decode_packet does, with the chosen build.
    vorlix::fast::State st{0, 0, 0, 1};
    if (!vorlix::decode_fast_build(build, c.packet.data(), size, c.capacity, out.mapped.data(), out.refs.data(),
                                   c.params, st, out.r.cursor))
        return false;
    out.r.sample_count = st.sample_count;
    out.r.block_counter = st.block_counter;
    out.r.ref_index = st.ref_index;
    vorlix::decode_careful(c.packet.data(), size, c.capacity, out.mapped.data(), out.refs.data(), c.params,
                           st.ref_flag, out.sink, out.r);
    return true;
}

void expect_same_build(const difft::Case &c, const Decoded &b, int build, const char *what) {
    Decoded a;
    if (!run(c, build, a)) return;
    SCOPED_TRACE(testing::Message() << what << ": build " << build << " size " << c.packet.size() << " J " << c.params.block_size
                                    << " RI " << c.params.ref_interval << " SS " << c.params.segment_size
                                    << " n " << c.params.resolution << " capacity " << c.capacity);
    ASSERT_EQ(a.r.status, b.r.status);
    ASSERT_EQ(a.r.sample_count, b.r.sample_count);
    ASSERT_EQ(a.r.block_counter, b.r.block_counter);
    ASSERT_EQ(a.r.ref_index, b.r.ref_index);
    ASSERT_EQ(a.r.cursor.cur_byte, b.r.cursor.cur_byte);
    ASSERT_EQ(a.r.cursor.bits_left, b.r.cursor.bits_left);
    ASSERT_EQ(a.r.cursor.byte_index, b.r.cursor.byte_index);
    ASSERT_EQ(a.r.end, b.r.end);
    ASSERT_EQ(a.sink.events, b.sink.events);
    ASSERT_EQ(a.mapped, b.mapped);
    ASSERT_EQ(a.refs, b.refs);
}

// Every build of the fast loop that this processor runs against the careful
// loop (decode_packet's own choice is checked through the library).
void expect_same(const difft::Case &c, const char *what) {
    Decoded careful;
    run(c, -1, careful);
    for (int build = 0; build <= 2; ++build) {
        expect_same_build(c, careful, build, what);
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
        vorlix::fast::State st{0, 0, 0, 1};
        vorlix::Cursor cursor;
        const int32_t size = static_cast<int32_t>(c.packet.size());
        vorlix::decode_fast(c.packet.data(), size, c.capacity, mapped.data(), refs.data(), c.params, st, cursor);
        BlockSink walk;
        vorlix::decode_packet_careful(c.packet.data(), size, c.capacity, mapped.data(), refs.data(), c.params,
                                      walk);
        const uint64_t handed_over = static_cast<uint64_t>(cursor.byte_index) * 8 - cursor.bits_left;
        for (const vorlix_block_info &b : walk.blocks)
            if (b.bit_offset + b.bits + 128 <= static_cast<uint64_t>(size) * 8 && b.first_sample + 64 < c.capacity)
                ASSERT_GE(handed_over, b.bit_offset + b.bits) << "packet " << n << " block at " << b.first_sample;
    }
}

}  // namespace
