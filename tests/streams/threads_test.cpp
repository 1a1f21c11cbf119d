// One stream on several threads: decoding with an index and without one
// (the first pass), encoding in pieces joined at bit positions, each byte
// for byte the result of the single-threaded buffer functions, at several
// thread counts and formats (padded intervals among them), for cut and
// damaged streams too. Run under ThreadSanitizer.
#include <gtest/gtest.h>

#include <cstring>

#include "stream_support.hpp"

namespace {

using namespace vstream;

const int32_t kThreadCounts[] = {1, 2, 3, 4, 8, 0};

size_t count_for(const vorlix_format &f) {
    // Several spans of the first pass (16384 samples or more each), and
    // several pieces of the encoder (65536 or more).
    return size_t(std::min<uint64_t>(std::max<uint64_t>(per_interval(f) * 3 + 5, 300001), 800000));
}

Decoded threads_decode(const Bytes &stream, const vorlix_format &f, const vorlix_index *ix, size_t out_size,
                       int32_t threads) {
    Decoded d;
    d.out.assign(out_size, 0xEE);
    size_t w = 1;
    d.status = vorlix_format_decode_threads(stream.data(), stream.size(), &f, ix, d.out.data(), out_size, &w, threads);
    d.out.resize(w);
    return d;
}

TEST(StreamThreads, EqualTheSingleThreadedFunctions) {
    for (const vorlix_format &f : kFormats) {
        SCOPED_TRACE(name_of(f));
        const size_t count = count_for(f);
        const Bytes samples = vconf::store(mixed_signal(f, count, 21), f);
        const Bytes stream = encode(samples, f);
        vorlix_index *raw = nullptr;
        ASSERT_EQ(vorlix_index_build(stream.data(), stream.size(), &f, count, 1, &raw), VORLIX_OK);
        const IndexPtr ix(raw);
        const Bytes serial = serialised(ix.get());
        for (int32_t t : kThreadCounts) {
            SCOPED_TRACE("threads " + std::to_string(t));
            Bytes out(vorlix_format_encode_bound(samples.size(), &f));
            size_t w = 0;
            vorlix_index *made = nullptr;
            ASSERT_EQ(vorlix_format_encode_threads(samples.data(), samples.size(), &f, out.data(), out.size(), &w, t, 1,
                                                   &made),
                      VORLIX_OK);
            const IndexPtr made_ix(made);
            out.resize(w);
            EXPECT_TRUE(out == stream);
            EXPECT_EQ(serialised(made_ix.get()), serial);
            const Decoded plain = threads_decode(stream, f, nullptr, samples.size(), t);
            EXPECT_EQ(plain.status, VORLIX_OK);
            EXPECT_TRUE(plain.out == samples);
            const Decoded indexed = threads_decode(stream, f, ix.get(), samples.size(), t);
            EXPECT_EQ(indexed.status, VORLIX_OK);
            EXPECT_TRUE(indexed.out == samples);
            // A count that ends inside a span.
            const size_t part = (count / 3 + 1) * vconf::storage_of(f);
            EXPECT_TRUE(threads_decode(stream, f, nullptr, part, t).out == Bytes(samples.begin(), samples.begin() + long(part)));
            EXPECT_TRUE(threads_decode(stream, f, ix.get(), part, t).out == Bytes(samples.begin(), samples.begin() + long(part)));
        }
    }
}

// Without an index, a cut or damaged stream decodes as on one thread: the
// same status and the same samples before the fault, wherever it is (in
// the first span, in the middle, in the last), and whatever the first pass
// made of the bits after it.
TEST(StreamThreads, CutAndDamagedStreamsAsOnOneThread) {
    std::mt19937_64 rng(5);
    for (const vorlix_format &f : kFormats) {
        const size_t count = count_for(f);
        const Bytes samples = vconf::store(mixed_signal(f, count, 22), f);
        const Bytes good = encode(samples, f);
        for (int trial = 0; trial < 10; ++trial) {
            Bytes stream = good;
            const size_t at = trial < 3 ? size_t(trial) * stream.size() / 2 + (trial == 2 ? -20 : 7)
                                        : rng() % stream.size();
            if (trial % 2) {
                stream.resize(at);
            } else if (trial % 4 == 0) {
                std::memset(stream.data() + at, 0, std::min<size_t>(9, stream.size() - at));
            } else {
                stream[at] ^= uint8_t(1u << (rng() % 8));
            }
            SCOPED_TRACE(name_of(f) + " trial " + std::to_string(trial) + " at " + std::to_string(at));
            const Decoded want = buffer_decode(stream, f, samples.size());
            for (int32_t t : {2, 5, 0}) {
                const Decoded got = threads_decode(stream, f, nullptr, samples.size(), t);
                EXPECT_EQ(got.status, want.status);
                EXPECT_TRUE(got.out == want.out) << got.out.size() << " against " << want.out.size();
            }
        }
    }
}

TEST(StreamThreads, Arguments) {
    const vorlix_format f{16, 16, 32, VORLIX_FMT_PREPROCESS};
    uint8_t buf[8] = {};
    size_t w = 1;
    EXPECT_EQ(vorlix_format_decode_threads(buf, 8, nullptr, nullptr, buf, 8, &w, 2), VORLIX_ERR_ARGUMENT);
    EXPECT_EQ(vorlix_format_decode_threads(buf, 8, &f, nullptr, buf, 7, &w, 2), VORLIX_ERR_ARGUMENT);
    const vorlix_format bad{16, 16, 0, 0};
    EXPECT_EQ(vorlix_format_decode_threads(buf, 8, &bad, nullptr, buf, 8, &w, 2), VORLIX_ERR_PARAMS);
    EXPECT_EQ(vorlix_format_encode_threads(buf, 8, &bad, buf, 8, &w, 2, 0, nullptr), VORLIX_ERR_PARAMS);
    EXPECT_EQ(vorlix_format_encode_threads(buf, 7, &f, buf, 8, &w, 2, 0, nullptr), VORLIX_ERR_ARGUMENT);
    EXPECT_EQ(vorlix_format_encode_threads(buf, 8, &f, buf, 8, &w, 2, 1, nullptr), VORLIX_ERR_ARGUMENT);
    // Too small an output: nothing claimed.
    const Bytes samples = vconf::store(mixed_signal(f, 200000, 1), f);
    Bytes out(1000);
    vorlix_index *ix = reinterpret_cast<vorlix_index *>(1);
    EXPECT_EQ(vorlix_format_encode_threads(samples.data(), samples.size(), &f, out.data(), out.size(), &w, 4, 1, &ix),
              VORLIX_ERR_BUFFER);
    EXPECT_EQ(w, 0u);
    EXPECT_EQ(ix, nullptr);
    // Samples out of range (16-bit ones coded as 12).
    const vorlix_format twelve{12, 16, 32, VORLIX_FMT_PREPROCESS};
    out.resize(vorlix_format_encode_bound(samples.size(), &twelve));
    EXPECT_EQ(vorlix_format_encode_threads(samples.data(), samples.size(), &twelve, out.data(), out.size(), &w, 4, 0,
                                           nullptr),
              VORLIX_ERR_RANGE);
    // Empty input: an empty stream.
    EXPECT_EQ(vorlix_format_encode_threads(nullptr, 0, &f, nullptr, 0, &w, 4, 0, nullptr), VORLIX_OK);
    EXPECT_EQ(w, 0u);
    EXPECT_EQ(vorlix_format_decode_threads(nullptr, 0, &f, nullptr, nullptr, 0, &w, 4), VORLIX_OK);
}

}  // namespace
