// The exported decoder and the quiet API against a reference built from the
// exported readers: a plain packet loop that calls read_bits and the block
// readers exactly as the packet loop is defined to, and a plain per-sample
// reconstruction. Compared: mapped residuals, reference samples, sample
// count, both console streams, the decoded samples and the quiet report.
#include <gtest/gtest.h>
#include <malloc.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "console.hpp"
#include "corpus.hpp"
#include "model.hpp"
#include "vorlix.h"
#ifdef VORLIX_HAVE_LIBAEC
#include "aec_peer.hpp"
#endif

namespace {

// Runs each packet through two decoders and demands equal results. The reference loop rebuilds the
// packet format from the library's exported readers, and check_case sets it against
// Vorlix_decoder: return value, residuals, reference samples and console text. When the parameters
// allow, it goes on to turn the reference's residuals into samples and compares those, with the
// counts, against the quiet API. The tests feed it random, damaged, cut and libaec-made packets.
// The last test leaves packets aside and compares post_processing with the per-sample model.
constexpr uint32_t kAllOnes = 0xFFFFFFFFu;

// Each case takes and frees buffers of up to 64 KiB; keep the heap from
// handing them back to the system every time (the sanitizers ignore this).
const bool kHeapKept = [] {
    // The initializer runs before main, so the setting is in force before the first case
    // allocates. 256 << 20 is 268435456 bytes, or 256 MiB: free memory at the top of the heap
    // below that size stays with the process.
    mallopt(M_TRIM_THRESHOLD, 256 << 20);
    mallopt(M_MMAP_THRESHOLD, 256 << 20);
    return true;
}();

// The outcome of one reference run. result is the sample count, or -1 on an error; the other
// fields are filled only when the loop ends normally, so after an error they are still zero.
struct RefResult {
    int32_t result = 0;
    uint32_t samples = 0, blocks = 0;
    int32_t refs_read = 0;
    int32_t byte_index = 0;
    uint32_t bits_left = 0;
};

// The packet loop, step by step, on the exported readers.
RefResult reference_decoder(const uint8_t *data, int32_t data_size, int32_t capacity, uint16_t *mapped,
                            uint16_t *refs, decode_params p) {
    RefResult out;
    std::printf("Input File Size: %d\n", data_size);
    // The size line above is already printed when this check fails, so even rejected parameters
    // leave text on stdout. The resolution is not tested here; the readers get it as it is.
    if (p.block_size < 1 || p.block_size > 64 || p.ref_interval < 1 || p.segment_size < 1) {
        std::fputs("  Error: unusable decoding parameters\n", stderr);
        out.result = -1;
        return out;
    }
    // The bit position lives in cur, left and index together. Each reader takes all three by
    // pointer and the next one goes on from there, so no step may reset or copy them.
    uint8_t cur = 0;
    uint32_t left = 0;
    int32_t index = 0;
    uint32_t count = 0, counter = 0;
    // The flag starts at 1 because the first block carries a reference sample.
    int32_t ref_index = 0, ref_flag = 1;
    const uint32_t J = static_cast<uint32_t>(p.block_size);
    // The comparison with data_size is signed, so a negative size ends the loop before any read,
    // while size 0 still enters it once when there is capacity.
    while (count < static_cast<uint32_t>(capacity) && index <= data_size) {
        const uint32_t room = static_cast<uint32_t>(capacity) - count;
        // The last block is cut to the room that remains: capacity 36 with blocks of 8 gives four
        // full blocks and then one of 4.
        const uint32_t block_len = room <= J ? room : J;
        const uint32_t id = read_bits(data, 4, &cur, &left, data_size, &index);
        // Four bits can give at most 15, so all ones can only mean a failed read. That is a normal
        // end of the packet, not an error: the samples decoded so far are kept.
        if (id == kAllOnes) break;
        // 2 matches neither value of the one-bit extension, so a nonzero id falls through to the
        // choice by id below.
        uint32_t ext = 2;
        if (id == 0) {
            ext = read_bits(data, 1, &cur, &left, data_size, &index);
            if (ext == kAllOnes) break;
        }
        if (ext == 0) {
            // read_zero_block moves count itself, so the length of the run is known only from the
            // difference afterwards.
            const uint32_t before = count;
            if (ref_flag == 1) {
                // The reference comes after the option bits and before the body. Its read is not
                // checked for failure: all ones is stored as 0xFFFF and the loop goes on to the
                // block reader.
                refs[ref_index] = static_cast<uint16_t>(read_bits(data, p.resolution, &cur, &left, data_size, &index));
                ref_flag = 0;
                ++ref_index;
            }
            if (read_zero_block(data, mapped, &count, &cur, &left, capacity, p, data_size, &index) != 0) {
                std::fputs("  Error in reading the zero block\n", stderr);
                out.result = -1;
                return out;
            }
            // Whole blocks only: an advance of 20 samples with blocks of 8 counts as 2, so a run
            // cut by the capacity does not count its partial block.
            const uint32_t covered = (count - before) / J;
            if (static_cast<int32_t>(covered) > 0) counter += covered;
        } else {
            // Here the flag stays 1 until the block reader has returned, because the reader is
            // told through it that this block holds a reference. The zero block reader takes no
            // such argument, so that branch clears the flag early.
            if (ref_flag == 1)
                refs[ref_index] = static_cast<uint16_t>(read_bits(data, p.resolution, &cur, &left, data_size, &index));
            int32_t status;
            // The extension is tested first, since id is 0 in that case. Id 15 is the uncompressed
            // block, and ids 1 to 14 give split lengths 0 to 13.
            if (ext == 1)
                status = read_second_block(data, mapped, &count, &cur, &left, block_len, capacity, p, ref_flag,
                                           data_size, &index);
            else if (id == 15)
                status = read_nocomp_block(data, mapped, &count, &cur, &left, block_len, capacity, p, ref_flag,
                                           data_size, &index);
            else
                status = read_ksplit_block(data, static_cast<int32_t>(id) - 1, mapped, &count, &cur, &left,
                                           block_len, capacity, p, ref_flag, data_size, &index);
            if (status != 0) {
                std::fputs("  Error in a block reader\n", stderr);
                out.result = -1;
                return out;
            }
            if (ref_flag == 1) {
                ref_flag = 0;
                ++ref_index;
            }
            // A block shortened by the capacity still counts as a whole one here.
            ++counter;
        }
        // Only an exact multiple makes a reference due. With an interval of 32, a run of 5 blocks
        // from 30 ends at 35 and skips the reference at 32; the next one comes at 64 if the count
        // lands there.
        if (counter % static_cast<uint32_t>(p.ref_interval) == 0) ref_flag = 1;
    }
    std::printf("\n\tPacket Decompressed: decoded %d samples\n", static_cast<int32_t>(count));
    out.result = static_cast<int32_t>(count);
    out.samples = count;
    out.blocks = counter;
    out.refs_read = ref_index;
    out.byte_index = index;
    out.bits_left = left;
    return out;
}

// Compares Vorlix_decoder with the reference loop, and, where the quiet API
// accepts the parameters, vorlix_decode_params with the reference samples and
// its report with the careful walk of vorlix_inspect.
void check_case(const difft::Case &c) {
    const uint8_t *data = c.packet.data();
    const int32_t size = static_cast<int32_t>(c.packet.size());
    SCOPED_TRACE(testing::Message() << "size " << size << " J " << c.params.block_size << " RI "
                                    << c.params.ref_interval << " SS " << c.params.segment_size << " n "
                                    << c.params.resolution << " capacity " << c.capacity);
    const size_t nrefs = vtest::refs_room(c.capacity, c.params);
    // Both sides start from the same fill, and the buffers are later compared in full, so a write
    // by only one decoder shows up even beyond the decoded samples.
    std::vector<uint16_t> m1(c.capacity), m2(c.capacity), r1(nrefs, 0x5A5A), r2(nrefs, 0x5A5A);
    RefResult ref;
    int32_t got = 0;
    const vtest::Console want_text =
        vtest::capture([&] { ref = reference_decoder(data, size, c.capacity, m1.data(), r1.data(), c.params); });
    const vtest::Console got_text =
        vtest::capture([&] { got = Vorlix_decoder(data, size, c.capacity, m2.data(), r2.data(), "", c.params); });
    // A failed ASSERT returns from this function only; callers that should stop at the first bad
    // case test HasFatalFailure themselves.
    ASSERT_EQ(got, ref.result);
    ASSERT_EQ(got_text.out, want_text.out);
    ASSERT_EQ(got_text.err, want_text.err);
    ASSERT_EQ(m2, m1);
    ASSERT_EQ(r2, r1);

    if (ref.result < 0 || c.params.resolution < 1 || c.params.resolution > 16) return;
    std::vector<uint16_t> want(c.capacity), out(c.capacity, 0xEEEE);
    // A run that skips a reference position leaves it to an unwritten entry,
    // which the quiet API holds as 0.
    std::fill(r1.begin() + std::min<size_t>(r1.size(), static_cast<size_t>(ref.refs_read)), r1.end(), 0);
    vtest::reconstruct_model(m1.data(), want.data(), r1.data(), ref.result, c.params);
    vorlix_report rep{}, walk{};
    ASSERT_EQ(vorlix_decode_params(data, size, c.params, out.data(), c.capacity, &rep), VORLIX_OK);
    // Only the decoded samples are compared; the rest of out is not looked at.
    ASSERT_TRUE(std::equal(want.begin(), want.begin() + ref.result, out.begin()));
    int32_t nblocks = 0;
    ASSERT_EQ(vorlix_inspect(data, size, c.params, c.capacity, nullptr, 0, &nblocks, &walk), VORLIX_OK);
    EXPECT_EQ(rep.samples, ref.samples);
    EXPECT_EQ(rep.refs_read, static_cast<uint32_t>(ref.refs_read));
    EXPECT_EQ(rep.blocks, ref.blocks);
    // The reference loop never prints this mark itself, so each occurrence comes from a reader and
    // stands for one exhaustion event.
    EXPECT_EQ(rep.exhaustion_events, vtest::count_of(want_text.err, "feob="));
    EXPECT_EQ(rep.bytes_consumed, walk.bytes_consumed);
    EXPECT_EQ(rep.bits_consumed, walk.bits_consumed);
    EXPECT_EQ(rep.end, walk.end);
    EXPECT_EQ(rep.exhaustion_events, walk.exhaustion_events);
}

// 100 000 cases in four shards that CTest can run side by side.
class RandomShard : public testing::TestWithParam<int> {};

TEST_P(RandomShard, RandomAndDamagedPackets) {
    // The shards use seeds 121 to 124, so each has its own sequence, and a failure repeats when
    // that shard is run again.
    difft::Rng rng(121 + static_cast<uint64_t>(GetParam()));
    for (int i = 0; i < 25000; ++i) {
        check_case(difft::random_case(rng));
        if (HasFatalFailure()) return;
    }
}
INSTANTIATE_TEST_SUITE_P(Differential, RandomShard, testing::Range(0, 4));

TEST(Differential, UnusableParametersAndOddSizes) {
    const std::vector<uint8_t> packet = {0x11, 0x00, 0x03, 0x63, 0x10, 0x26, 0xED, 0xA9, 0x69, 0xC1, 0xA4, 0x04};
    // The first four sets fail the check on block size, interval or segment size and must give -1
    // from both decoders. The last four have resolutions 0, 17, 32 and -3, which pass that check,
    // so both decoders run, but check_case stops before the quiet API.
    const decode_params cases[] = {
        {0, 16, 32, 32, 0}, {65, 16, 32, 32, 0}, {8, 16, 0, 32, 0}, {8, 16, 32, 0, 0},
        {8, 0, 32, 32, 0},  {8, 17, 32, 32, 0},  {8, 32, 32, 32, 0}, {8, -3, 32, 32, 0},
    };
    for (const decode_params &p : cases)
        for (int32_t capacity : {0, 1, 36, 40, VORLIX_MAX_SAMPLES}) {
            check_case({packet, p, capacity});
            if (HasFatalFailure()) return;
        }
    // A negative size reads nothing; the buffer pointer is still valid.
    difft::Case c{packet, {8, 16, 32, 32, 0}, 100};
    // check_case takes the size from the vector and cannot pass a negative one, so both decoders
    // are called directly and their console text is compared.
    std::vector<uint16_t> m1(100), m2(100), r1(8), r2(8);
    const vtest::Console a =
        vtest::capture([&] { reference_decoder(packet.data(), -5, 100, m1.data(), r1.data(), c.params); });
    const vtest::Console b =
        vtest::capture([&] { Vorlix_decoder(packet.data(), -5, 100, m2.data(), r2.data(), "", c.params); });
    EXPECT_EQ(a, b);
}

// ---- Round trips through libaec's encoder --------------------------------

#ifdef VORLIX_HAVE_LIBAEC

std::vector<uint16_t> instrument_signal(difft::Rng &rng, size_t n) {
    std::vector<uint16_t> s(n);
    std::normal_distribution<double> noise(0.0, 6.0);
    double level = 30000;
    for (size_t i = 0; i < n; ++i) {
        // The first 700 of every 5000 samples repeat the last level, since level changes only in
        // the other branch.
        if (i % 5000 < 700) {
            s[i] = static_cast<uint16_t>(level);  // a flat stretch
            continue;
        }
        level = 32768 + 20000 * std::sin(static_cast<double>(i) * 0.0007) + noise(rng);
        s[i] = static_cast<uint16_t>(std::lround(std::fmin(65535.0, std::fmax(0.0, level))));
    }
    // The ends of the range, where the mapper's range test matters.
    for (size_t i = n / 2; i < n / 2 + 300 && i < n; ++i) s[i] = static_cast<uint16_t>(i % 3 == 0 ? 0 : 65535 - i % 7);
    return s;
}

TEST(Differential, RoundTripsOfLibaecPackets) {
    difft::Rng rng(99);
    const std::vector<uint16_t> samples = instrument_signal(rng, VORLIX_MAX_SAMPLES);
    const int sizes[] = {8, 16, 32, 64};
    for (int bi = 0; bi < 4; ++bi)
        for (int ii = 0; ii < 2; ++ii) {
            const int J = sizes[bi], rsi = ii == 0 ? 32 : 64;
            SCOPED_TRACE(testing::Message() << "J " << J << " rsi " << rsi);
            const std::vector<uint8_t> packet = vconf::aec_pack(samples, J, rsi);
            ASSERT_FALSE(packet.empty());
            // Bits 0 to 3 choose the block size and bits 4 and 5 the interval: blocks of 16 with
            // interval 64 give 2 | 32 = 0x22.
            const int32_t lci = (1 << bi) | (1 << (4 + ii));
            std::vector<uint16_t> dst(VORLIX_MAX_SAMPLES);
            int32_t bytes = 0;
            int32_t rc = 0;
            // The capture is there only to keep the decoder's text off the test output; its result
            // is dropped.
            vtest::capture([&] {
                rc = uncompress_data(packet.data(), static_cast<int32_t>(packet.size()), lci, dst.data(), &bytes);
            });
            ASSERT_EQ(rc, 0);
            ASSERT_EQ(bytes, 2 * VORLIX_MAX_SAMPLES);
            ASSERT_EQ(dst, samples);
            check_case({packet, {J, 16, rsi, rsi, 0}, VORLIX_MAX_SAMPLES});
            // Damaged copies, through both paths.
            for (int d = 0; d < 6; ++d) check_case({difft::damage(rng, packet), {J, 16, rsi, rsi, 0}, VORLIX_MAX_SAMPLES});
        }
    // A 128-block interval with 64-block segments, as standard encoders use.
    const std::vector<uint8_t> packet = vconf::aec_pack(samples, 16, 128);
    ASSERT_FALSE(packet.empty());
    std::vector<uint16_t> out(VORLIX_MAX_SAMPLES);
    ASSERT_EQ(vorlix_decode_params(packet.data(), static_cast<int32_t>(packet.size()), {16, 16, 128, 64, 0},
                                   out.data(), VORLIX_MAX_SAMPLES, nullptr),
              VORLIX_OK);
    EXPECT_EQ(out, samples);
}

TEST(Differential, LibaecPacketCutAtEveryLength) {
    difft::Rng rng(5);
    const std::vector<uint16_t> samples = instrument_signal(rng, 1024);
    const std::vector<uint8_t> whole = vconf::aec_pack(samples, 16, 32);
    ASSERT_FALSE(whole.empty());
    // Both ends are included: the empty packet and the whole one.
    for (size_t len = 0; len <= whole.size(); ++len) {
        check_case({std::vector<uint8_t>(whole.begin(), whole.begin() + len), {16, 16, 32, 32, 0}, 1024});
        if (HasFatalFailure()) return;
    }
}

#endif  // VORLIX_HAVE_LIBAEC

// ---- Reconstruction --------------------------------------------------------

TEST(Differential, PostProcessingMatchesPerSampleReconstruction) {
    difft::Rng rng(42);
    struct Geometry {
        int32_t J, RI;
    };
    // Periods past 32 bits, zero and negative fields included.
    const Geometry geometries[] = {{8, 32}, {16, 64}, {64, 128}, {1, 1}, {3, 5}, {0, 32}, {16, 0},
                                   {65536, 65536}, {3, 0x55555556}, {32, (1 << 27) + 1}, {-8, 32}, {7, -1}, {33, 1}};
    const int32_t n = 5000;
    // The geometry {1, 1} has a period of one sample, so refs must hold at least one entry per
    // sample.
    std::vector<uint16_t> mapped(n), refs(n + 2), want(n), got(n), inplace(n);
    for (int32_t res = 0; res <= 30; ++res)
        for (const Geometry &g : geometries)
            for (int variant = 0; variant < 4; ++variant) {
                // The product of J and RI can pass 32 bits: 3 times 0x55555556 is 4294967298,
                // whose low 32 bits are 2, so a period cut to 32 bits would look like 2 samples.
                const decode_params p{g.J, res, g.RI, g.RI, 0};
                // Smooth residuals (the chunks stay on the fast path), noise,
                // residuals near the ends of the range, and stretches of
                // smooth residuals and noise by turns (the roads hand over).
                bool noisy = false;
                for (int32_t j = 0; j < n; ++j) {
                    // The chance is drawn for variant 3 alone; at 0.01 per sample a stretch lasts
                    // about 100 samples on average.
                    if (variant == 3 && difft::chance(rng, 0.01)) noisy = !noisy;
                    if (variant == 0 || (variant == 3 && !noisy)) mapped[j] = static_cast<uint16_t>(difft::pick(rng, 0, 8));
                    else if (variant == 1 || variant == 3) mapped[j] = static_cast<uint16_t>(difft::pick(rng, 0, 0xFFFF));
                    else mapped[j] = static_cast<uint16_t>(difft::chance(rng, 0.05) ? difft::pick(rng, 60000, 65535) : difft::pick(rng, 0, 40));
                }
                // Variant 2 keeps the references at 0 to 3, right at the bottom of the range, to
                // go with its large residuals.
                for (auto &r : refs) r = static_cast<uint16_t>(variant == 2 ? difft::pick(rng, 0, 3) : difft::pick(rng, 0, 0xFFFF));
                const int32_t count = static_cast<int32_t>(difft::pick(rng, 0, n));
                SCOPED_TRACE(testing::Message() << "res " << res << " J " << g.J << " RI " << g.RI << " variant "
                                                << variant << " count " << count);
                // The same fill on both sides lets the full comparison catch writes past count,
                // including when count is 0.
                std::fill(want.begin(), want.end(), 0x7777);
                std::fill(got.begin(), got.end(), 0x7777);
                vtest::reconstruct_model(mapped.data(), want.data(), refs.data(), count, p);
                ASSERT_EQ(post_processing(mapped.data(), got.data(), refs.data(), count, p), 0);
                ASSERT_EQ(got, want);
                // Source and destination are now one buffer. Past count it still holds residuals
                // rather than the fill, so only the first count entries are compared.
                inplace = mapped;
                ASSERT_EQ(post_processing(inplace.data(), inplace.data(), refs.data(), count, p), 0);
                ASSERT_TRUE(std::equal(want.begin(), want.begin() + count, inplace.begin()));
            }
}

}  // namespace
