// Our libaec.so.0 (aec/) called directly, in every build (the sanitizers
// included): buffer round trips across widths, layouts and flags; streaming
// calls in single bytes and random pieces giving the bytes of the buffer
// calls, with their bookkeeping; cut and damaged streams; every refused
// configuration; init and end in and out of order; calls after an error;
// null pointers. test_aec.py compares the library with Debian's libaec.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "aec_calls.hpp"

namespace {

using aeccalls::Bytes;
using aeccalls::Config;
using aeccalls::Result;

constexpr unsigned SIGNED = AEC_DATA_SIGNED, BYTE3 = AEC_DATA_3BYTE, MSB = AEC_DATA_MSB,
                   PRE = AEC_DATA_PREPROCESS, RESTRICTED = AEC_RESTRICTED, PAD = AEC_PAD_RSI,
                   ANY_J = AEC_NOT_ENFORCE;

struct Case {
    Config c;
    size_t count;
};

std::string name_of(const Config &c) {
    return "n " + std::to_string(c.n) + " J " + std::to_string(c.J) + " rsi " + std::to_string(c.rsi) + " flags " +
           std::to_string(c.flags);
}

// Every identifier width, signed or not, with and without the preprocessor,
// 3-byte and MSB storage, the restricted set (and the flag above 8 bits,
// where it means nothing), padded intervals, szip's block sizes, a GRIB2
// mask's top bit; counts that end inside a block and an interval.
const Case kCases[] = {
    {{1, 8, 1, 0}, 333},
    {{2, 16, 4, RESTRICTED | SIGNED}, 600},
    {{3, 8, 128, PRE | RESTRICTED}, 2100},
    {{4, 32, 3, RESTRICTED | PAD}, 500},
    {{6, 8, 3, SIGNED | PRE}, 700},
    {{7, 16, 2, SIGNED}, 999},
    {{8, 8, 16, PRE | MSB}, 1300},
    {{9, 16, 32, PRE | RESTRICTED}, 800},
    {{12, 8, 1, PRE | PAD}, 1001},
    {{13, 64, 2, SIGNED | MSB}, 900},
    {{16, 16, 32, PRE | MSB}, 3000},
    {{16, 16, 3, PRE | PAD}, 16 * 3 * 7 + 5},
    {{16, 16, 32, PRE | 128}, 500},
    {{17, 64, 2, SIGNED | PRE | BYTE3}, 1000},
    {{20, 32, 3, SIGNED | BYTE3 | MSB}, 777},
    {{24, 32, 64, PRE | BYTE3 | MSB}, 2500},
    {{30, 32, 5, SIGNED}, 1200},
    {{31, 8, 7, PRE}, 600},
    {{32, 64, 4096, 0}, 4000},
    {{32, 16, 8, SIGNED | PRE}, 999},
    {{16, 10, 20, PRE | ANY_J}, 1003},
    {{8, 2, 7, ANY_J}, 901},
    {{24, 62, 3, PRE | BYTE3 | MSB | ANY_J}, 777},
    {{12, 6, 4096, ANY_J | PAD}, 1500},
    {{32, 30, 2, SIGNED | ANY_J}, 450},
    {{8, 8, 16, PRE}, 0},
    {{20, 62, 233, SIGNED | BYTE3 | MSB | PRE | ANY_J}, 9},  // fewer samples than a block: its stream is longer
};

bool is_signed(const Config &c) { return c.flags & SIGNED; }

// A walk with steps of every size, the range's ends, a flat stretch (zero
// blocks) and noise.
std::vector<int64_t> values(const Config &c, size_t count, uint32_t seed) {
    const int64_t lo = is_signed(c) ? -(int64_t{1} << (c.n - 1)) : 0;
    const int64_t hi = is_signed(c) ? (int64_t{1} << (c.n - 1)) - 1 : (int64_t{1} << c.n) - 1;
    std::mt19937_64 rng(seed);
    std::vector<int64_t> v(count);
    int64_t x = lo / 2 + hi / 2;
    for (size_t i = 0; i < count; ++i) {
        const int shift = static_cast<int>(rng() % std::max(1u, c.n - 1));
        x = std::clamp<int64_t>(x + (static_cast<int64_t>(rng() % 7) - 3) * (int64_t{1} << shift), lo, hi);
        if (i < 3) x = i == 0 ? lo : i == 1 ? hi : 0;
        if (i >= count / 3 && i < count / 3 + std::min<size_t>(count / 5, 200)) x = v[count / 3 - 1];
        if (i > 2 * count / 3 && i < 2 * count / 3 + 40) x = lo + static_cast<int64_t>(rng() % uint64_t(hi - lo + 1));
        v[i] = x;
    }
    return v;
}

// As libaec's callers lay samples out: sign-extended in their unit, or as
// the bare n-bit field.
enum class Layout { SignExtended, Field };

Bytes store(const Config &c, const std::vector<int64_t> &v, Layout layout) {
    const size_t S = aeccalls::storage(c);
    Bytes out(v.size() * S);
    for (size_t i = 0; i < v.size(); ++i) {
        uint64_t u = static_cast<uint64_t>(v[i]);
        if (layout == Layout::Field) u &= (uint64_t{1} << c.n) - 1;
        for (size_t b = 0; b < S; ++b) out[i * S + ((c.flags & MSB) ? S - 1 - b : b)] = uint8_t(u >> (8 * b));
    }
    return out;
}

// How the decoder gives them: signed ones without the preprocessor as the
// n-bit field, the others sign-extended.
Layout decoded_layout(const Config &c) {
    return is_signed(c) && !(c.flags & PRE) ? Layout::Field : Layout::SignExtended;
}

size_t enough_room(const Config &c, const Bytes &samples) { return aeccalls::stream_room(c, samples.size()); }

// The buffer encoder's stream for the case, with its checks.
Bytes encode(const Config &c, const Bytes &samples) {
    const Result r = aeccalls::buffer_encode(c, samples, enough_room(c, samples));
    EXPECT_EQ(r.rc, AEC_OK) << name_of(c);
    EXPECT_TRUE(r.book) << name_of(c);
    EXPECT_EQ(r.total_in, samples.size()) << name_of(c);
    return r.out;
}

aeccalls::Split fixed(size_t k) {
    return [k] { return k; };
}

aeccalls::Split random_up_to(size_t largest, uint32_t seed) {
    auto rng = std::make_shared<std::mt19937>(seed);
    return [rng, largest] { return (*rng)() % (largest + 1); };  // 0 too: a call with none
}

struct Split {
    const char *name;
    aeccalls::Split in, out;
};

std::vector<Split> splits(uint32_t seed) {
    return {
        {"bytes", fixed(1), fixed(1)},
        {"bytes in", fixed(1), fixed(SIZE_MAX)},
        {"bytes out", fixed(SIZE_MAX), fixed(1)},
        {"random small", random_up_to(9, seed), random_up_to(13, seed + 1)},
        {"random large", random_up_to(3000, seed + 2), random_up_to(777, seed + 3)},
        {"whole", fixed(SIZE_MAX), fixed(SIZE_MAX)},
    };
}

// The loader took ours for libaec.so.0, not the system's.
TEST(AecStandIn, IsOurs) {
    Dl_info info{};
    ASSERT_NE(dladdr(reinterpret_cast<void *>(&aec_buffer_decode), &info), 0);
    char real[PATH_MAX];
    ASSERT_NE(realpath(info.dli_fname, real), nullptr);
    EXPECT_NE(std::string(real).find("libvorlix-aec.so"), std::string::npos) << real;
}

TEST(AecStandIn, BufferRoundTrips) {
    uint32_t seed = 1;
    for (const Case &k : kCases) {
        const Config &c = k.c;
        SCOPED_TRACE(name_of(c));
        const std::vector<int64_t> v = values(c, k.count, ++seed);
        const Bytes want = store(c, v, decoded_layout(c));
        const Bytes stream = encode(c, store(c, v, Layout::SignExtended));
        // Signed samples may come as n-bit fields too: the same stream.
        if (is_signed(c)) {
            EXPECT_EQ(encode(c, store(c, v, Layout::Field)), stream);
        }
        if (k.count == 0) {
            EXPECT_TRUE(stream.empty());
        }
        // Exactly the stream's room; one byte less is too little, and says so.
        EXPECT_EQ(aeccalls::buffer_encode(c, store(c, v, Layout::SignExtended), stream.size()).out, stream);
        if (!stream.empty()) {
            const Result small = aeccalls::buffer_encode(c, store(c, v, Layout::SignExtended), stream.size() - 1);
            EXPECT_EQ(small.rc, AEC_STREAM_ERROR);
            EXPECT_EQ(small.total_out, 0u);
        }
        const Result back = aeccalls::buffer_decode(c, stream, want.size());
        ASSERT_EQ(back.rc, AEC_OK);
        EXPECT_TRUE(back.book);
        EXPECT_EQ(back.out, want);
        EXPECT_LE(back.total_in, stream.size());
        // Any room, whole samples or not: its bytes of the samples.
        for (size_t room : {want.size() / 2, want.size() / 3 + 1, size_t{1}}) {
            if (room > want.size()) continue;
            const Result part = aeccalls::buffer_decode(c, stream, room);
            EXPECT_EQ(part.rc, AEC_OK) << room;
            EXPECT_EQ(part.out, Bytes(want.begin(), want.begin() + static_cast<long>(room))) << room;
        }
    }
}

// Streaming calls in any pieces give the bytes of the buffer calls, and
// total_in/total_out count what they took and gave.
TEST(AecStandIn, StreamingGivesTheBytesOfTheBufferCalls) {
    uint32_t seed = 100;
    for (const Case &k : kCases) {
        const Config &c = k.c;
        const std::vector<int64_t> v = values(c, k.count, ++seed);
        const Bytes samples = store(c, v, is_signed(c) && seed % 2 ? Layout::Field : Layout::SignExtended);
        const Bytes stream = encode(c, samples);
        const Bytes want = store(c, v, decoded_layout(c));
        for (const Split &split : splits(seed)) {
            SCOPED_TRACE(name_of(c) + " " + split.name);
            const Result e = aeccalls::stream_encode(c, samples, enough_room(c, samples), split.in, split.out);
            EXPECT_EQ(e.rc, AEC_OK);
            EXPECT_EQ(e.end, AEC_OK);
            EXPECT_FALSE(e.stalled);
            EXPECT_TRUE(e.book);
            EXPECT_EQ(e.total_in, samples.size());
            EXPECT_EQ(e.total_out, stream.size());
            EXPECT_TRUE(e.out == stream) << e.out.size() << " bytes against " << stream.size();
            // Room for exactly the samples: all of them; the decoder takes
            // the stream to its end only when it had room to spare.
            const Result d = aeccalls::stream_decode(c, stream, want.size(), split.in, split.out);
            EXPECT_EQ(d.rc, AEC_OK);
            EXPECT_EQ(d.end, AEC_OK);
            EXPECT_FALSE(d.stalled);
            EXPECT_TRUE(d.book);
            EXPECT_EQ(d.total_out, want.size());
            EXPECT_LE(d.total_in, stream.size());
            EXPECT_TRUE(d.out == want);
            // Room to spare: every byte taken, the stream's whole blocks given
            // (the buffer call says AEC_DATA_ERROR, having asked for more).
            const size_t spare = want.size() + 64 * c.J * aeccalls::storage(c);
            const Result whole = aeccalls::buffer_decode(c, stream, spare);
            const Result all = aeccalls::stream_decode(c, stream, spare, split.in, split.out);
            EXPECT_EQ(whole.rc, AEC_DATA_ERROR);
            EXPECT_EQ(all.rc, AEC_OK);
            EXPECT_EQ(all.end, AEC_OK);
            EXPECT_EQ(all.total_in, stream.size());
            EXPECT_TRUE(all.out == whole.out);
            EXPECT_GE(all.out.size(), want.size());
            EXPECT_TRUE(all.untouched);
        }
    }
}

// A stream cut (nearly) anywhere: the buffer call fails with the samples of the
// blocks before the cut, exactly, unless the cut lies in the last block after
// the bits of every sample asked for: then it gives them all, and does so at
// every longer cut; asked for the whole last block, it fails. The streaming
// calls, which have no count, give the samples of the complete blocks and fail
// at the end, or end soundly where the bits left are zero fill.
TEST(AecStandIn, CutStreams) {
    uint32_t seed = 200;
    for (const Case &k : kCases) {
        const Config &c = k.c;
        if (k.count == 0 || k.count * aeccalls::storage(c) > 4000) continue;
        SCOPED_TRACE(name_of(c));
        const std::vector<int64_t> v = values(c, k.count, ++seed);
        const Bytes want = store(c, v, decoded_layout(c));
        const Bytes stream = encode(c, store(c, v, Layout::SignExtended));
        const size_t block = c.J * aeccalls::storage(c);
        const size_t whole_blocks = (want.size() + block - 1) / block * block;
        const std::vector<Split> ways = splits(seed);
        size_t tried = 0;
        bool all_there = false;
        // Every cut near the ends (the first 64 bytes, the last 256),
        // every third between them.
        for (size_t cut = 0; cut < stream.size(); cut += cut < 64 || cut + 256 > stream.size() ? 1 : 3) {
            const Bytes part(stream.begin(), stream.begin() + static_cast<long>(cut));
            const Result b = aeccalls::buffer_decode(c, part, want.size());
            EXPECT_TRUE(std::equal(b.out.begin(), b.out.end(), want.begin())) << cut;
            if (b.rc == AEC_OK) {
                EXPECT_EQ(b.out.size(), want.size()) << cut;
                all_there = true;
            } else {
                EXPECT_EQ(b.rc, AEC_DATA_ERROR) << cut;
                EXPECT_FALSE(all_there) << cut << ": a longer cut lost samples a shorter one held";
                EXPECT_LT(b.out.size(), want.size()) << cut;
            }
            EXPECT_EQ(aeccalls::buffer_decode(c, part, whole_blocks).rc, AEC_DATA_ERROR) << cut;
            const Split &split = ways[tried++ % ways.size()];
            const Result s = aeccalls::stream_decode(c, part, want.size(), split.in, split.out);
            EXPECT_EQ(s.rc, AEC_OK) << cut << " " << split.name;
            EXPECT_TRUE(s.end == AEC_OK || s.end == AEC_DATA_ERROR) << cut << " " << split.name;
            // The same samples, but those of a last block cut short (fewer
            // than a block), which only a count gives.
            EXPECT_TRUE(std::equal(s.out.begin(), s.out.end(), b.out.begin())) << cut << " " << split.name;
            EXPECT_TRUE(s.out.size() == b.out.size() || (b.rc == AEC_OK && b.out.size() - s.out.size() < block &&
                                                        s.end == AEC_DATA_ERROR))
                << cut << " " << split.name;
            EXPECT_EQ(s.total_in, cut) << split.name;
        }
    }
}

// libaec's stream of one 12-bit sample, -1: its last block stops after the
// reference sample and two high parts (`aec -n 12 -j 16 -r 64 -s` of ff ff).
// Asked for that sample the buffer call gives it; asked for two, or read to
// the end by the streaming calls, the block is cut.
TEST(AecStandIn, LibaecsShortLastBlock) {
    const Config c{12, 16, 64, AEC_DATA_SIGNED | AEC_DATA_PREPROCESS};
    const Bytes stream = {0x7f, 0xff, 0xc0};
    const Result one = aeccalls::buffer_decode(c, stream, 2);
    EXPECT_EQ(one.rc, AEC_OK);
    EXPECT_EQ(one.out, (Bytes{0xff, 0xff}));
    EXPECT_EQ(one.total_in, 3u);
    EXPECT_EQ(aeccalls::buffer_decode(c, stream, 4).rc, AEC_DATA_ERROR);
    for (const Split &split : splits(1)) {
        const Result s = aeccalls::stream_decode(c, stream, 2, split.in, split.out);
        EXPECT_EQ(s.rc, AEC_OK) << split.name;
        EXPECT_EQ(s.end, AEC_DATA_ERROR) << split.name;
        EXPECT_TRUE(s.out.empty()) << split.name;
    }
}

// Damage: a defined status, the bytes of the streaming calls those of the
// buffer call, never other statuses or a stall.
TEST(AecStandIn, DamagedStreams) {
    std::mt19937 rng(7);
    uint32_t seed = 300;
    for (const Case &k : kCases) {
        const Config &c = k.c;
        if (k.count == 0) continue;
        SCOPED_TRACE(name_of(c));
        const std::vector<int64_t> v = values(c, k.count, ++seed);
        const size_t room = v.size() * aeccalls::storage(c);
        const Bytes stream = encode(c, store(c, v, Layout::SignExtended));
        const std::vector<Split> ways = splits(seed);
        for (int round = 0; round < 24; ++round) {
            Bytes bad = stream;
            for (int j = 0; j < 1 + round % 3; ++j) bad[rng() % bad.size()] ^= uint8_t(1 + rng() % 255);
            const Result b = aeccalls::buffer_decode(c, bad, room);
            EXPECT_TRUE(b.rc == AEC_OK || b.rc == AEC_DATA_ERROR) << b.rc;
            const Split &split = ways[round % ways.size()];
            const Result s = aeccalls::stream_decode(c, bad, room, split.in, split.out);
            EXPECT_FALSE(s.stalled);
            EXPECT_TRUE(s.book);
            // The buffer call's samples, but those of a last block cut short
            // that hold every sample asked for: only a count gives them.
            EXPECT_TRUE(std::equal(s.out.begin(), s.out.end(), b.out.begin())) << split.name;
            const size_t block = c.J * aeccalls::storage(c);
            if (b.rc == AEC_OK && s.out.size() < b.out.size()) {
                // Asked for that block whole, the buffer call finds it cut.
                EXPECT_LT(b.out.size() - s.out.size(), block);
                EXPECT_EQ(s.end, AEC_DATA_ERROR);
                EXPECT_EQ(aeccalls::buffer_decode(c, bad, (b.out.size() + block - 1) / block * block).rc,
                          AEC_DATA_ERROR);
                continue;
            }
            EXPECT_TRUE(s.out == b.out) << split.name;
            if (b.rc == AEC_OK) {
                EXPECT_EQ(s.rc, AEC_OK);
                EXPECT_EQ(s.end, AEC_OK);
            } else if (s.rc == AEC_OK && s.end == AEC_OK) {
                // Without a count the streaming decoder ends where only zero
                // bits follow: the stream holds fewer samples than the room.
                EXPECT_LT(s.out.size(), room);
            } else {
                EXPECT_TRUE(s.rc == AEC_DATA_ERROR || s.end == AEC_DATA_ERROR) << s.rc << " " << s.end;
            }
        }
    }
}

// Configurations no stream has here: every call refuses them, touching no
// buffer; init leaves no state.
TEST(AecStandIn, RefusedConfigurations) {
    struct Refused {
        Config c;
        bool decodes;  // the decoder takes it (the encoder alone refuses)
    };
    const Refused refused[] = {
        {{0, 16, 32, PRE}, false},       {{33, 16, 32, PRE}, false},   {{16, 0, 32, PRE}, false},
        {{16, 7, 32, PRE}, false},       {{16, 1, 32, ANY_J}, false},  {{16, 66, 32, PRE | ANY_J}, false},
        {{16, 128, 32, ANY_J}, false},   {{16, 16, 0, PRE}, false},    {{16, 16, 4097, PRE}, false},
        {{5, 16, 32, PRE | RESTRICTED}, false}, {{8, 16, 32, RESTRICTED}, false},
        {{16, 10, 32, PRE}, true},       {{8, 2, 32, 0}, true},        {{32, 62, 1, SIGNED}, true},
    };
    const Bytes data(4096, 0x11);
    const size_t room = 4096;
    for (const Refused &r : refused) {
        SCOPED_TRACE(name_of(r.c));
        aec_stream s = aeccalls::stream_for(r.c);
        s.state = reinterpret_cast<internal_state *>(&s);  // init must not trust it
        EXPECT_EQ(aec_encode_init(&s), AEC_CONF_ERROR);
        EXPECT_EQ(s.state, nullptr);
        EXPECT_EQ(aec_encode_end(&s), AEC_STREAM_ERROR);
        EXPECT_EQ(aec_decode_init(&s), r.decodes ? AEC_OK : AEC_CONF_ERROR);
        EXPECT_EQ(aec_decode_end(&s), r.decodes ? AEC_OK : AEC_STREAM_ERROR);
        EXPECT_EQ(s.state, nullptr);
        const Result e = aeccalls::buffer_encode(r.c, data, room);
        EXPECT_EQ(e.rc, AEC_CONF_ERROR);
        EXPECT_EQ(e.total_out, 0u);
        EXPECT_TRUE(e.untouched);
        if (!r.decodes) {
            const Result d = aeccalls::buffer_decode(r.c, data, room);
            EXPECT_EQ(d.rc, AEC_CONF_ERROR);
            EXPECT_EQ(d.total_out, 0u);
            EXPECT_TRUE(d.untouched);
        }
    }
}

// Pairs of init and end, out of order and mixed up; calls after an error.
TEST(AecStandIn, InitEndAndCallsAfterAnError) {
    const Config c{16, 16, 32, PRE};
    uint8_t buf[256] = {};
    aec_stream s = aeccalls::stream_for(c);
    s.state = nullptr;
    EXPECT_EQ(aec_decode(&s, AEC_NO_FLUSH), AEC_STREAM_ERROR);  // no init
    EXPECT_EQ(aec_encode(&s, AEC_FLUSH), AEC_STREAM_ERROR);
    EXPECT_EQ(aec_decode_end(&s), AEC_STREAM_ERROR);
    // A decoder's state is no encoder's, and the other way round.
    ASSERT_EQ(aec_decode_init(&s), AEC_OK);
    EXPECT_EQ(aec_encode(&s, AEC_FLUSH), AEC_STREAM_ERROR);
    EXPECT_EQ(aec_encode_end(&s), AEC_STREAM_ERROR);
    EXPECT_EQ(aec_decode_end(&s), AEC_OK);
    EXPECT_EQ(aec_decode_end(&s), AEC_STREAM_ERROR);  // twice
    EXPECT_EQ(aec_decode(&s, AEC_NO_FLUSH), AEC_STREAM_ERROR);  // after the end
    // The totals start again at every init.
    ASSERT_EQ(aec_encode_init(&s), AEC_OK);
    s.next_in = buf;
    s.avail_in = sizeof buf;
    Bytes out(1024);
    s.next_out = out.data();
    s.avail_out = out.size();
    EXPECT_EQ(aec_encode(&s, AEC_FLUSH), AEC_OK);
    EXPECT_EQ(s.total_in, sizeof buf);
    EXPECT_GT(s.total_out, 0u);
    // Nothing goes after a flush: more samples are refused, none is fine.
    s.next_in = buf;
    s.avail_in = 2;
    EXPECT_EQ(aec_encode(&s, AEC_FLUSH), AEC_STREAM_ERROR);
    EXPECT_EQ(aec_encode_end(&s), AEC_OK);
    ASSERT_EQ(aec_encode_init(&s), AEC_OK);
    EXPECT_EQ(s.total_in, 0u);
    EXPECT_EQ(s.total_out, 0u);
    EXPECT_EQ(aec_encode_end(&s), AEC_OK);

    // An error stays: a sample outside its n bits, then any call.
    const Config narrow{12, 16, 32, PRE};
    aec_stream e = aeccalls::stream_for(narrow);
    ASSERT_EQ(aec_encode_init(&e), AEC_OK);
    const uint16_t wide[64] = {1, 2, 0x1000};
    e.next_in = reinterpret_cast<const unsigned char *>(wide);
    e.avail_in = sizeof wide;
    e.next_out = out.data();
    e.avail_out = out.size();
    EXPECT_EQ(aec_encode(&e, AEC_FLUSH), AEC_DATA_ERROR);
    const uint16_t fine[64] = {};
    e.next_in = reinterpret_cast<const unsigned char *>(fine);
    e.avail_in = sizeof fine;
    EXPECT_EQ(aec_encode(&e, AEC_FLUSH), AEC_DATA_ERROR);
    EXPECT_EQ(aec_encode_end(&e), AEC_OK);  // the end frees it
    // And a decoder's: a zero-block run past its interval (zero bits alone
    // would be fill, the end of a stream without a count).
    aec_stream d = aeccalls::stream_for(c);
    ASSERT_EQ(aec_decode_init(&d), AEC_OK);
    const uint8_t damaged[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    d.next_in = damaged;
    d.avail_in = sizeof damaged;
    d.next_out = out.data();
    d.avail_out = out.size();
    EXPECT_EQ(aec_decode(&d, AEC_NO_FLUSH), AEC_DATA_ERROR);
    d.next_in = damaged;
    d.avail_in = sizeof damaged;
    EXPECT_EQ(aec_decode(&d, AEC_NO_FLUSH), AEC_DATA_ERROR);
    EXPECT_EQ(aec_decode(&d, AEC_FLUSH), AEC_DATA_ERROR);
    EXPECT_EQ(aec_decode_end(&d), AEC_OK);  // the error was said; the end frees
}

// Null pointers where callers could pass them: a null stream, a null buffer
// with bytes said to be there (refused), a null buffer of no bytes (fine).
TEST(AecStandIn, NullPointers) {
    EXPECT_EQ(aec_encode_init(nullptr), AEC_STREAM_ERROR);
    EXPECT_EQ(aec_decode_init(nullptr), AEC_STREAM_ERROR);
    EXPECT_EQ(aec_encode(nullptr, AEC_FLUSH), AEC_STREAM_ERROR);
    EXPECT_EQ(aec_decode(nullptr, AEC_FLUSH), AEC_STREAM_ERROR);
    EXPECT_EQ(aec_encode_end(nullptr), AEC_STREAM_ERROR);
    EXPECT_EQ(aec_decode_end(nullptr), AEC_STREAM_ERROR);
    EXPECT_EQ(aec_buffer_encode(nullptr), AEC_STREAM_ERROR);
    EXPECT_EQ(aec_buffer_decode(nullptr), AEC_STREAM_ERROR);

    const Config c{16, 16, 32, PRE};
    uint8_t buf[64] = {};
    for (int side = 0; side < 2; ++side) {
        SCOPED_TRACE(side ? "encode" : "decode");
        auto buffer_call = [&](aec_stream *s) { return side ? aec_buffer_encode(s) : aec_buffer_decode(s); };
        aec_stream s = aeccalls::stream_for(c);
        s.next_in = nullptr;
        s.avail_in = 32;
        s.next_out = buf;
        s.avail_out = sizeof buf;
        EXPECT_EQ(buffer_call(&s), AEC_STREAM_ERROR);
        s = aeccalls::stream_for(c);
        s.next_in = buf;
        s.avail_in = 32;
        s.next_out = nullptr;
        s.avail_out = 64;
        EXPECT_EQ(buffer_call(&s), AEC_STREAM_ERROR);
        // No bytes: null buffers are fine.
        s = aeccalls::stream_for(c);
        EXPECT_EQ(buffer_call(&s), AEC_OK);
        EXPECT_EQ(s.total_out, 0u);

        s = aeccalls::stream_for(c);
        ASSERT_EQ(side ? aec_encode_init(&s) : aec_decode_init(&s), AEC_OK);
        auto stream_call = [&](int flush) { return side ? aec_encode(&s, flush) : aec_decode(&s, flush); };
        s.next_in = nullptr;
        s.avail_in = 8;
        s.next_out = buf;
        s.avail_out = sizeof buf;
        EXPECT_EQ(stream_call(AEC_NO_FLUSH), AEC_STREAM_ERROR);
        s.next_in = buf;
        s.avail_in = 8;
        s.next_out = nullptr;
        s.avail_out = 8;
        EXPECT_EQ(stream_call(AEC_NO_FLUSH), AEC_STREAM_ERROR);
        s.next_in = nullptr;
        s.avail_in = 0;
        s.next_out = nullptr;
        s.avail_out = 0;
        EXPECT_EQ(stream_call(AEC_NO_FLUSH), AEC_OK);
        EXPECT_EQ(s.total_in, 0u);
        EXPECT_EQ(side ? aec_encode_end(&s) : aec_decode_end(&s), AEC_OK);
    }
}

// The end of a decode that was given every byte but not yet asked for the
// last samples: no error, whatever room the last call had; and one whose
// stream was cut after its last whole block: the cut shows at the end.
TEST(AecStandIn, DecoderEnd) {
    const Config c{16, 16, 32, PRE};
    const std::vector<int64_t> v = values(c, 1000, 5);
    const Bytes stream = encode(c, store(c, v, Layout::SignExtended));
    const Bytes want = store(c, v, Layout::SignExtended);
    for (size_t room : {want.size(), want.size() + 1, want.size() + 2 * 16 * 2}) {
        SCOPED_TRACE(room);
        const Result d = aeccalls::stream_decode(c, stream, room, fixed(SIZE_MAX), fixed(SIZE_MAX));
        EXPECT_EQ(d.rc, AEC_OK);
        EXPECT_EQ(d.end, AEC_OK);
        EXPECT_TRUE(std::equal(want.begin(), want.end(), d.out.begin()));
    }
    const Bytes cut(stream.begin(), stream.end() - 3);
    const Result d = aeccalls::stream_decode(c, cut, want.size() * 2, fixed(7), fixed(64));
    EXPECT_EQ(d.rc, AEC_OK);
    EXPECT_EQ(d.end, AEC_DATA_ERROR);
    EXPECT_EQ(d.total_in, cut.size());
}

}  // namespace
