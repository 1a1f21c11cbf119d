// The encoder's contract: statuses, the output buffer, the bound, and
// parameter records beyond what an LCI word selects.
#include <gtest/gtest.h>

#include <string>

#include "harness.hpp"

namespace vconf {
namespace {

// Calls the sample encoder with bad arguments, tight buffers, costly inputs and unusual parameter
// records, and checks status, reported size and output bytes. Buffers are filled with a sentinel
// and sizes preset to odd values, so a write by a refused call shows up. The later tests encode
// through the harness, then compare the packet with the bound or decode it again to recover the
// samples and their padding.
constexpr uint8_t kSentinel = 0xA5;

// One refused call: the null flags choose which pointers are withheld, and status is the exact
// error expected.
struct BadCall {
    const char *what;
    bool null_samples, null_out, null_size;
    int32_t count;
    int32_t capacity;
    int32_t lci;  // used when params.block_size is -1
    decode_params params;
    int32_t status;
};

const decode_params kGood{16, 16, 32, 32, 0};
// The -1 is only a selector inside this test. It sends the case to vorlix_encode with its LCI
// word, and this record never reaches the encoder.
constexpr decode_params kUseLci{-1, 0, 0, 0, 0};

TEST(EncoderApi, RefusesBadCallsAndLeavesEverythingAlone) {
    // Each row spoils one thing and keeps the rest usable, so the status names a single check. A
    // negative capacity is an argument error, while a capacity of 0 or 3 is merely too small and
    // gives the buffer error.
    const BadCall cases[] = {
        {"null samples", true, false, false, 100, 4096, 0, kGood, VORLIX_ERR_ARGUMENT},
        {"null out", false, true, false, 100, 4096, 0, kGood, VORLIX_ERR_ARGUMENT},
        {"null out_size", false, false, true, 100, 4096, 0, kGood, VORLIX_ERR_ARGUMENT},
        {"negative capacity", false, false, false, 100, -1, 0, kGood, VORLIX_ERR_ARGUMENT},
        {"null samples, lci", true, false, false, 100, 4096, 0x11, kUseLci, VORLIX_ERR_ARGUMENT},
        {"count 0", false, false, false, 0, 4096, 0, kGood, VORLIX_ERR_LENGTH},
        {"count -1", false, false, false, -1, 4096, 0, kGood, VORLIX_ERR_LENGTH},
        {"count 32769", false, false, false, 32769, 4096, 0, kGood, VORLIX_ERR_LENGTH},
        {"count 32769, lci", false, false, false, 32769, 4096, 0x11, kUseLci, VORLIX_ERR_LENGTH},
        {"lci without block size", false, false, false, 100, 4096, 0x70, kUseLci, VORLIX_ERR_PARAMS},
        {"lci without interval", false, false, false, 100, 4096, 0x0F, kUseLci, VORLIX_ERR_PARAMS},
        {"lci 0x80", false, false, false, 100, 4096, 0x80, kUseLci, VORLIX_ERR_PARAMS},
        {"block_size 0", false, false, false, 100, 4096, 0, {0, 16, 32, 32, 0}, VORLIX_ERR_PARAMS},
        {"block_size 65", false, false, false, 100, 4096, 0, {65, 16, 32, 32, 0}, VORLIX_ERR_PARAMS},
        {"resolution 8", false, false, false, 100, 4096, 0, {16, 8, 32, 32, 0}, VORLIX_ERR_PARAMS},
        {"resolution 17", false, false, false, 100, 4096, 0, {16, 17, 32, 32, 0}, VORLIX_ERR_PARAMS},
        {"ref_interval 0", false, false, false, 100, 4096, 0, {16, 16, 0, 32, 0}, VORLIX_ERR_PARAMS},
        {"segment_size -3", false, false, false, 100, 4096, 0, {16, 16, 32, -3, 0}, VORLIX_ERR_PARAMS},
        {"capacity 0", false, false, false, 100, 0, 0, kGood, VORLIX_ERR_BUFFER},
        {"capacity 3", false, false, false, 100, 3, 0x12, kUseLci, VORLIX_ERR_BUFFER},
    };
    // Only 200 samples exist, so the rows with count 32769 also need the length to be refused
    // before the samples are read.
    const Samples x = white(200, 1);
    for (const BadCall &c : cases) {
        SCOPED_TRACE(c.what);
        Bytes out(4096, kSentinel);
        int32_t size = 12345;
        const uint16_t *in = c.null_samples ? nullptr : x.data();
        uint8_t *dst = c.null_out ? nullptr : out.data();
        int32_t *sz = c.null_size ? nullptr : &size;
        const int32_t status = c.params.block_size == -1
                                   ? vorlix_encode(in, c.count, c.lci, dst, c.capacity, sz)
                                   : vorlix_encode_params(in, c.count, c.params, dst, c.capacity, sz);
        EXPECT_EQ(status, c.status);
        // A refused call leaves the caller's size as it was; it is not set to zero.
        EXPECT_EQ(size, 12345);
        EXPECT_EQ(out, Bytes(4096, kSentinel));
        EXPECT_NE(std::string(vorlix_strerror(status)), "unknown status");
    }
}

TEST(EncoderApi, BoundStatuses) {
    EXPECT_EQ(vorlix_encode_bound(0, kGood), VORLIX_ERR_LENGTH);
    EXPECT_EQ(vorlix_encode_bound(32769, kGood), VORLIX_ERR_LENGTH);
    // The bound applies the parameter checks too: a resolution of 12 is refused here, as 8 and 17
    // are by the encoder.
    EXPECT_EQ(vorlix_encode_bound(100, decode_params{16, 12, 32, 32, 0}), VORLIX_ERR_PARAMS);
    // The return value carries either a size or a status, so a caller has to check it before
    // allocating with it.
    EXPECT_GT(vorlix_encode_bound(1, kGood), 0);
}

// A buffer one byte short is refused without a byte written; the exact size
// works and writes nothing beyond it.
TEST(EncoderApi, TightBuffers) {
    for (int32_t lci : {0x11, 0x48}) {
        for (const Signal &s : {Signal{"white", white(3000, 2)}, Signal{"constant", constant(3001, 9)},
                                Signal{"instrument", instrument(32768, 3)}}) {
            SCOPED_TRACE(s.name);
            const Bytes packet = encode_lci(s.x, lci);
            ASSERT_FALSE(packet.empty());
            const int32_t size = static_cast<int32_t>(packet.size());
            const int32_t n = static_cast<int32_t>(s.x.size());
            // Sixteen guard bytes follow the packet, to catch writes past the stated capacity.
            Bytes out(packet.size() + 16, kSentinel);
            int32_t got = -7;
            // This call must leave the buffer untouched, which also lets the exact-size call below
            // reuse it.
            EXPECT_EQ(vorlix_encode(s.x.data(), n, lci, out.data(), size - 1, &got), VORLIX_ERR_BUFFER);
            EXPECT_EQ(got, -7);
            EXPECT_EQ(out, Bytes(packet.size() + 16, kSentinel));
            ASSERT_EQ(vorlix_encode(s.x.data(), n, lci, out.data(), size, &got), VORLIX_OK);
            EXPECT_EQ(got, size);
            EXPECT_EQ(Bytes(out.begin(), out.begin() + size), packet);
            EXPECT_EQ(Bytes(out.begin() + size, out.end()), Bytes(16, kSentinel));
        }
    }
}

// The bound holds for the costliest inputs: full-range noise, and blocks
// whose only content is a reference sample.
TEST(EncoderApi, BoundSuffices) {
    // J = 1 with interval 1 makes every sample a reference sample, the case where overhead per
    // sample is greatest. The other sizes cover odd blocks and both ends of the allowed range, 1
    // and 64.
    for (int32_t J : {1, 2, 3, 8, 63, 64})
        for (int32_t interval : {1, 2, 32})
            for (const Samples &x : {white(VORLIX_MAX_SAMPLES, 5), extremes(VORLIX_MAX_SAMPLES, 6),
                                     constant(VORLIX_MAX_SAMPLES, 1), white(17, 8)}) {
                const decode_params p{J, 16, interval, interval, 0};
                const Bytes packet = encode(x, p);
                // An empty packet would satisfy the size comparison below without proving
                // anything, so it stops the test first.
                ASSERT_FALSE(packet.empty()) << "J=" << J << " interval=" << interval;
                EXPECT_LE(static_cast<int32_t>(packet.size()),
                          vorlix_encode_bound(static_cast<int32_t>(x.size()), p));
            }
}

// Records an LCI cannot express still round-trip through the quiet decoder,
// and a padded packet reports the rounded-up count.
TEST(EncoderApi, ExoticParametersAndPadding) {
    // The records mix odd block sizes with segments shorter than, equal to and longer than the
    // reference interval, such as 10 against 64 and 1000 against 2. The last one also sets the
    // final field.
    const decode_params geometries[] = {{1, 16, 1, 1, 0},    {3, 16, 7, 7, 0},   {5, 16, 64, 10, 0},
                                        {63, 16, 2, 1000, 0}, {64, 16, 1, 64, 0}, {10, 16, 300, 300, 1}};
    for (const decode_params &p : geometries) {
        for (size_t n : {size_t{1}, size_t{101}, size_t{VORLIX_MAX_SAMPLES}}) {
            for (const Signal &s : corpus(n)) {
                SCOPED_TRACE(s.name + " J=" + std::to_string(p.block_size) + " n=" + std::to_string(n));
                const Bytes packet = encode(s.x, p);
                ASSERT_FALSE(packet.empty());
                // Padding adds at most J - 1 samples, so 64 spare places suffice for every J here.
                // With n = 101, J = 3 gives 102 samples and J = 64 gives 128.
                const QuietResult all = quiet_decode(packet, p, VORLIX_MAX_SAMPLES + 64);
                ASSERT_EQ(all.status, VORLIX_OK);
                EXPECT_EQ(all.report.samples, padded(n, p.block_size));
                EXPECT_EQ(all.x, padded_copy(s.x, p.block_size));
                // With room for just n samples the decoder must return the original input without
                // the padding.
                EXPECT_EQ(quiet_decode(packet, p, n).x, s.x);
            }
        }
    }
}

// What the packet dialect's policy adds to the shared encoder, each where it
// shows: a lone zero block coded as a block where that is shorter than its
// run, no second extension at an odd block size, and run codes longer than
// one step of the encoder's output (an explicit run of thousands of
// one-sample blocks) written whole, also into a buffer of exactly the
// packet's size.
struct Quirk {
    const char *what;
    decode_params p;
    Samples x;
    uint32_t block;      // the block of the decoder's walk to look at
    int32_t option;      // its option
    int32_t run_blocks;  // and, for a run, its length
};

// run + 1 samples of one value (the first a reference sample), then another.
Samples with_run(uint16_t before, size_t run, uint16_t after) {
    Samples x(run + 1, before);
    x.push_back(after);
    return x;
}

// A slow fall: one residual of 1 in every `every` samples, the second
// extension's ground.
Samples fall(size_t n, size_t every) {
    Samples x(n);
    for (size_t i = 0; i < n; ++i) x[i] = static_cast<uint16_t>(60000 - i / every);
    return x;
}

TEST(EncoderApi, PacketQuirks) {
    const Quirk cases[] = {
        {"J 1: lone zero block coded", {1, 16, 4, 4, 0}, {9, 9, 500}, 1, VORLIX_OPT_KSPLIT, 0},
        {"J 2, reference: lone zero block coded", {2, 16, 1, 1, 0}, {7, 7, 1000, 3}, 0, VORLIX_OPT_KSPLIT, 0},
        {"J 2: lone zero block as a run", {2, 16, 8, 8, 0}, {1, 3, 3, 3, 900, 2}, 1, VORLIX_OPT_ZERO, 1},
        {"J 3: lone zero block as a run", {3, 16, 8, 8, 0}, {1, 3, 5, 5, 5, 5, 900, 2, 4}, 1, VORLIX_OPT_ZERO, 1},
        {"J 7: no second extension", {7, 16, 8, 8, 0}, fall(700, 7), 1,
         VORLIX_OPT_KSPLIT, 0},
        {"J 1: a run of 12001 blocks", {1, 16, 20000, 20000, 0}, with_run(40000, 12000, 3), 0, VORLIX_OPT_ZERO,
         12001},
        {"J 2: a final run of 8192 blocks", {2, 16, 1 << 20, 1 << 30, 0}, Samples(16384, 5), 0, VORLIX_OPT_ZERO,
         8192},
    };
    for (const Quirk &c : cases) {
        SCOPED_TRACE(c.what);
        const Bytes packet = encode(c.x, c.p);
        ASSERT_FALSE(packet.empty());
        std::vector<vorlix_block_info> blocks(c.x.size() + 1);
        int32_t nblocks = 0;
        vorlix_report report{};
        ASSERT_EQ(vorlix_inspect(packet.data(), static_cast<int32_t>(packet.size()), c.p,
                                 static_cast<int32_t>(padded(c.x.size(), c.p.block_size)), blocks.data(),
                                 static_cast<int32_t>(blocks.size()), &nblocks, &report),
                  VORLIX_OK);
        ASSERT_GT(nblocks, static_cast<int32_t>(c.block));
        EXPECT_EQ(blocks[c.block].option, c.option);
        EXPECT_EQ(blocks[c.block].run_blocks, c.run_blocks);
        if (c.option == VORLIX_OPT_ZERO) {
            EXPECT_EQ(blocks[c.block].ros, 0);
        }
        for (int32_t i = 0; i < nblocks && c.p.block_size % 2; ++i)
            EXPECT_NE(blocks[i].option, VORLIX_OPT_SECOND) << "block " << i;
        EXPECT_EQ(quiet_decode(packet, c.p, c.x.size()).x, c.x);
        // The exact size suffices, one byte less is refused untouched.
        const int32_t size = static_cast<int32_t>(packet.size()), n = static_cast<int32_t>(c.x.size());
        Bytes out(packet.size() + 8, kSentinel);
        int32_t got = -7;
        EXPECT_EQ(vorlix_encode_params(c.x.data(), n, c.p, out.data(), size - 1, &got), VORLIX_ERR_BUFFER);
        EXPECT_EQ(out, Bytes(packet.size() + 8, kSentinel));
        ASSERT_EQ(vorlix_encode_params(c.x.data(), n, c.p, out.data(), size, &got), VORLIX_OK);
        EXPECT_EQ(Bytes(out.begin(), out.begin() + size), packet);
        EXPECT_EQ(Bytes(out.begin() + size, out.end()), Bytes(8, kSentinel));
    }
}

}  // namespace
}  // namespace vconf
