// The front end's failure paths. This program defines its own Vorlix_decoder,
// post_processing, calloc and free; the library reaches its stages and the
// heap through the dynamic symbol table, so these wrap the real ones and can
// be told to fail. Not for sanitizer builds, whose runtimes own the heap.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "console.hpp"
#include "console_text.hpp"
#include "packets.hpp"
#include "vorlix.h"

// The replacements record each call in one global, sw, then either forward it or return the
// failure a test has chosen. The fixture resets sw around each test, and call() arms the heap
// counting just while uncompress_data runs, so allocations of the test framework stay out of the
// counts. A test sets its switches first, runs call(), then checks the result, the captured
// console text and what sw recorded. The heap wrappers forward through glibc's __libc_ names
// because dlsym may itself allocate and would re-enter them.
extern "C" void *__libc_calloc(size_t, size_t);
extern "C" void __libc_free(void *);

namespace {

// Fail returns an error without running the real stage. Override runs it and then replaces its
// result, which only the decoder wrapper does; the post_processing wrapper treats Override like
// Forward.
enum class Stage { Forward, Fail, Override };

struct Switches {
    bool armed = false;  // count and fail only inside the call under test
    int fail_calloc_at = 0;  // 1-based, 0 for none
    int callocs = 0;
    // Calls past the eighth are still counted in callocs, but their size and address are not kept.
    size_t calloc_bytes[8] = {};
    void *calloc_at[8] = {};  // what each call returned
    // Blocks not yet freed. A slot is cleared on free, while calloc_at keeps the address so that
    // it can be compared after the call.
    void *live[8] = {};
    int frees_of_ours = 0;

    Stage decoder = Stage::Forward;
    int32_t decoder_result = 0;
    int decoder_calls = 0;
    int32_t seen_capacity = 0;
    std::string seen_label;
    decode_params seen_params{};
    uint16_t *seen_mapped = nullptr;
    uint16_t *seen_refs = nullptr;

    Stage post = Stage::Forward;
    int post_calls = 0;
    // Starts at -1 so that a stage never reached differs from one given 0 samples.
    int32_t seen_count = -1;
    bool post_same_buffers = false;
    uint16_t *seen_out = nullptr;

    int live_count() const {
        int n = 0;
        for (void *p : live) n += p != nullptr;
        return n;
    }
};

Switches sw;

}  // namespace

// The call is counted and its size noted before a refusal, so callocs includes the refused one.
// With fail_calloc_at = 2, the call at index 1 returns null and the count stands at 2.
extern "C" void *calloc(size_t n, size_t size) {
    if (!sw.armed) return __libc_calloc(n, size);
    const int index = sw.callocs++;
    if (index < 8) sw.calloc_bytes[index] = n * size;
    if (sw.fail_calloc_at == index + 1) return nullptr;
    void *p = __libc_calloc(n, size);
    if (index < 8) sw.calloc_at[index] = p;
    for (void *&slot : sw.live)
        if (!slot) {
            slot = p;
            break;
        }
    return p;
}

extern "C" void free(void *p) {
    // Null must be skipped here: it would match every empty slot and be counted as a release.
    if (sw.armed && p)
        for (void *&slot : sw.live)
            if (slot == p) {
                slot = nullptr;
                ++sw.frees_of_ours;
            }
    __libc_free(p);
}

extern "C" int32_t Vorlix_decoder(const uint8_t *data, int32_t data_size, int32_t capacity, uint16_t *mapped,
                                  uint16_t *refs, const char *label, decode_params params) {
    using Fn = int32_t (*)(const uint8_t *, int32_t, int32_t, uint16_t *, uint16_t *, const char *, decode_params);
    // RTLD_NEXT searches the objects after this program, so it finds the library's definition and
    // not this wrapper.
    static const Fn real = reinterpret_cast<Fn>(dlsym(RTLD_NEXT, "Vorlix_decoder"));
    ++sw.decoder_calls;
    sw.seen_capacity = capacity;
    // A null label is recorded as text of its own, to keep it apart from an empty one.
    sw.seen_label = label ? label : "(null)";
    sw.seen_params = params;
    sw.seen_mapped = mapped;
    sw.seen_refs = refs;
    // Returning before the real decoder runs also leaves its console lines out, which the expected
    // output relies on.
    if (sw.decoder == Stage::Fail) return -1;
    const int32_t r = real(data, data_size, capacity, mapped, refs, label, params);
    return sw.decoder == Stage::Override ? sw.decoder_result : r;
}

extern "C" int32_t post_processing(const uint16_t *mapped, uint16_t *out, const uint16_t *refs, int32_t count,
                                   decode_params params) {
    using Fn = int32_t (*)(const uint16_t *, uint16_t *, const uint16_t *, int32_t, decode_params);
    static const Fn real = reinterpret_cast<Fn>(dlsym(RTLD_NEXT, "post_processing"));
    ++sw.post_calls;
    sw.seen_count = count;
    // Compares with the pointers the decoder wrapper saved, so it means something only after a
    // decoder call.
    sw.post_same_buffers = mapped == sw.seen_mapped && refs == sw.seen_refs;
    sw.seen_out = out;
    if (sw.post == Stage::Fail) return 1;
    return real(mapped, out, refs, count, params);
}

namespace {

constexpr uint8_t kDstGuard = 0xEE;
constexpr int32_t kOutGuard = -777;

struct Call {
    int32_t result = 0;
    int32_t out_size = kOutGuard;
    // 65536 bytes hold 32768 samples of two bytes, the capacity the decoder is given.
    std::vector<uint8_t> dst = std::vector<uint8_t>(65536, kDstGuard);
    vtest::Console console;
};

class FrontEnd : public ::testing::Test {
  protected:
    void SetUp() override {
        // Counts, slots and chosen failures would otherwise carry over from the previous test.
        sw = Switches{};
        ASSERT_NE(dlsym(RTLD_NEXT, "Vorlix_decoder"), nullptr);
    }
    void TearDown() override { sw = Switches{}; }

    Call call(int32_t lci, const vtest::Bytes &packet = vtest::kWorked) {
        Call c;
        // Arming inside the lambda keeps the heap use of the capture itself out of the counts.
        c.console = vtest::capture([&] {
            sw.armed = true;
            c.result = uncompress_data(packet.data(), static_cast<int32_t>(packet.size()), lci, c.dst.data(), &c.out_size);
            sw.armed = false;
        });
        return c;
    }
    // Checks from byte offset from to the end, so a test can allow for a prefix that was written.
    static bool dst_untouched(const Call &c, size_t from = 0) {
        for (size_t i = from; i < c.dst.size(); ++i)
            if (c.dst[i] != kDstGuard) return false;
        return true;
    }
    // The text printed before any stage runs. The 12 is the byte size of the default packet, so
    // this fits calls with kWorked only.
    static std::string head(int32_t lci) {
        decode_params p{};
        vorlix_params_from_lci(lci, &p);
        return vtest::kBanner + vtest::report(lci, 12, p);
    }
};

TEST_F(FrontEnd, StagesGetTheirArgumentsAndBuffersAreReleased) {
    const Call c = call(17);
    ASSERT_EQ(c.result, 0);
    EXPECT_EQ(sw.decoder_calls, 1);
    EXPECT_EQ(sw.post_calls, 1);
    EXPECT_EQ(sw.seen_capacity, 32768);
    EXPECT_EQ(sw.seen_label, "");
    const decode_params p17{8, 16, 32, 32, 0};
    EXPECT_EQ(std::memcmp(&sw.seen_params, &p17, sizeof p17), 0);
    EXPECT_TRUE(sw.post_same_buffers);
    // A stage in place of the library's own writes into the working buffer
    // out_samples (the second), never straight into the caller's.
    EXPECT_EQ(sw.seen_out, sw.calloc_at[1]);
    EXPECT_EQ(sw.seen_count, 40);
    EXPECT_EQ(sw.callocs, 3);
    EXPECT_EQ(sw.live_count(), 0);
}

TEST_F(FrontEnd, BufferSizesFollowTheInterval) {
    // Only the third buffer varies: 1025 entries of two bytes make 2050 bytes, 513 make 1026 and
    // 257 make 514.
    for (auto [lci, refs] : {std::pair{17, 1025}, std::pair{36, 513}, std::pair{127, 257}}) {
        sw = Switches{};
        call(lci);
        ASSERT_EQ(sw.callocs, 3) << lci;
        EXPECT_EQ(sw.calloc_bytes[0], 65536u);
        EXPECT_EQ(sw.calloc_bytes[1], 65536u);
        EXPECT_EQ(sw.calloc_bytes[2], static_cast<size_t>(refs) * 2) << lci;
    }
}

// A negative result, or more samples than the buffers hold, is failure path 1.
TEST_F(FrontEnd, DecoderFailure) {
    // The first case skips the real decoder, so only the head is printed. In the second the
    // decoder has already reported its 40 samples when 32769, one more than the capacity, replaces
    // its result.
    struct Case {
        Stage stage;
        int32_t result;
        std::string out, err;
    } cases[] = {
        {Stage::Fail, -1, head(17), vtest::kDecoderFailed},
        {Stage::Override, 32769, head(17) + vtest::decoder_lines(12, 40),
         "feob=1, to_read=2, read_value=0\n" + vtest::kDecoderFailed},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.result);
        // SetUp runs once per test, not per case, so the loop clears the counters itself.
        sw = Switches{};
        sw.decoder = k.stage;
        sw.decoder_result = k.result;
        const Call c = call(17);
        EXPECT_EQ(c.result, -1);
        EXPECT_EQ(c.console.out, k.out);
        EXPECT_EQ(c.console.err, k.err);
        EXPECT_EQ(sw.post_calls, 0);
        EXPECT_EQ(c.out_size, kOutGuard);
        EXPECT_TRUE(dst_untouched(c));
        EXPECT_EQ(sw.live_count(), 0);
    }
}

// The decoder's result, not the 40 samples really decoded, sets how much is delivered: 5 samples,
// 10 bytes, and guard bytes from offset 10 on.
TEST_F(FrontEnd, DecoderResultOfFive) {
    sw.decoder = Stage::Override;
    sw.decoder_result = 5;
    const Call c = call(17);
    EXPECT_EQ(c.result, 0);
    EXPECT_EQ(sw.seen_count, 5);
    EXPECT_EQ(c.out_size, 10);
    std::vector<uint16_t> first(5);
    std::memcpy(first.data(), c.dst.data(), 10);
    const std::vector<uint16_t> worked = vtest::worked_samples();
    EXPECT_EQ(first, std::vector<uint16_t>(worked.begin(), worked.begin() + 5));
    EXPECT_TRUE(dst_untouched(c, 10));
}

// Decoding has succeeded by now, so its console lines appear, yet the caller's buffer and size
// must stay as they were.
TEST_F(FrontEnd, PostProcessorFailure) {
    sw.post = Stage::Fail;
    const Call c = call(17);
    EXPECT_EQ(c.result, -1);
    EXPECT_EQ(c.console.out, head(17) + vtest::decoder_lines(12, 40));
    EXPECT_EQ(c.console.err, "feob=1, to_read=2, read_value=0\n" + vtest::kPostFailed);
    EXPECT_EQ(c.out_size, kOutGuard);
    EXPECT_TRUE(dst_untouched(c));
    EXPECT_EQ(sw.live_count(), 0);
}

TEST_F(FrontEnd, EachWorkingBufferMissing) {
    for (int which = 1; which <= 3; ++which) {
        SCOPED_TRACE(which);
        sw = Switches{};
        sw.fail_calloc_at = which;
        const Call c = call(17);
        EXPECT_EQ(c.result, -1);
        EXPECT_EQ(c.console.out, head(17));
        EXPECT_EQ(c.console.err, vtest::kNoBuffers);
        EXPECT_EQ(sw.callocs, which);  // nothing more is asked for after a refusal
        // Only the buffers obtained before the refusal are released: when the third is refused,
        // two are freed.
        EXPECT_EQ(sw.frees_of_ours, which - 1);
        EXPECT_EQ(sw.live_count(), 0);
        EXPECT_EQ(sw.decoder_calls, 0);
        EXPECT_EQ(c.out_size, kOutGuard);
        EXPECT_TRUE(dst_untouched(c));
    }
}

// The refusal comes before the first allocation, so there is nothing to release on this path.
TEST_F(FrontEnd, RefusedLciObtainsNothing) {
    const Call c = call(0x0F);
    EXPECT_EQ(c.result, -1);
    EXPECT_EQ(sw.callocs, 0);
    EXPECT_EQ(sw.decoder_calls, 0);
    EXPECT_EQ(c.console.err, vtest::kNoGeometry);
}

}  // namespace
