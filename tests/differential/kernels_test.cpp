// The vector kernels of every variant that this processor runs (x86-64's
// SSE2, AVX2 and AVX-512; aarch64's Neon) against the per-sample code, in one
// run: the reconstruction's roads and the whole reconstruction with its
// reference positions, the storage units, and the byte planes. Tables of
// edge cases: every width, signed or not, either byte order, lengths around
// the vectors and the 64-sample chunks, residuals that leave the fold in the
// first, a middle or the last lane, predictions at the ends of the range
// (a packet's reference sample above it too), in place and not. Guards
// around every output catch a write outside it.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "core/cpu.hpp"
#include "core/reconstruct.hpp"
#include "format/byte_planes.hpp"
#include "format/rules.hpp"
#include "format/store.hpp"

namespace {

using vorlix::Isa;

std::vector<Isa> running() {
    std::vector<Isa> v;
    for (Isa i : vorlix::kIsas)
        if (vorlix::runs(i)) v.push_back(i);
    return v;
}

struct Rng {
    uint64_t s;
    uint64_t next() {
        s ^= s << 13, s ^= s >> 7, s ^= s << 17;
        return s;
    }
    uint64_t below(uint64_t n) { return n ? next() % n : 0; }
};

// The coding side's mapper (the value that unmaps to x from p).
uint64_t map_sample(uint64_t x, uint64_t p, uint64_t xmax) {
    const uint64_t theta = p < xmax - p ? p : xmax - p;
    if (x >= p && x - p <= theta) return 2 * (x - p);
    if (x < p && p - x <= theta) return 2 * (p - x) - 1;
    return theta + (x > p ? x - p : p - x);
}

constexpr size_t kGuard = 8;
constexpr uint32_t kGuardValue = 0xA5A5A5A5u;

// Residuals, as the stream or packet carries them.
enum class Kind {
    Smooth,     // small steps: every residual folds (the vector road's own case)
    Noise,      // any residual of the range: many leave the fold
    Extremes,   // 0, xmax and their neighbours
    OneOutside, // smooth, one residual past theta at position `at`
};

const char *kind_name(Kind k) {
    switch (k) {
    case Kind::Smooth: return "smooth";
    case Kind::Noise: return "noise";
    case Kind::Extremes: return "extremes";
    case Kind::OneOutside: return "one outside";
    }
    return "?";
}

// count residuals after prediction p, within 0..xmax (dmax: the largest
// residual the carrier holds, above xmax for a packet of fewer bits).
template <class T>
std::vector<T> residuals(Kind kind, size_t count, uint64_t p, uint64_t xmax, uint64_t dmax, size_t at, Rng &rng) {
    std::vector<T> d(count);
    uint64_t x = p;
    for (size_t i = 0; i < count; ++i) {
        uint64_t v = 0;
        switch (kind) {
        case Kind::Smooth:
        case Kind::OneOutside: {
            const uint64_t step = rng.below(7);
            const uint64_t next = rng.below(2) ? (x + step > xmax ? xmax : x + step) : (x < step ? 0 : x - step);
            v = p > xmax && i == 0 ? rng.below(dmax + 1) : map_sample(next, x, xmax);
            if (kind == Kind::OneOutside && i == at) v = dmax - rng.below(2);
            break;
        }
        case Kind::Noise: v = rng.below(dmax + 1); break;
        case Kind::Extremes: {
            const uint64_t e[] = {0, 1, 2, xmax - 1, xmax, dmax - 1, dmax};
            v = e[rng.below(7)] & dmax;
            break;
        }
        }
        d[i] = static_cast<T>(v);
        // The next prediction, as the per-sample step makes it.
        if constexpr (sizeof(T) == 2)
            x = vorlix::unmap_sample(static_cast<uint32_t>(x), static_cast<uint32_t>(v), static_cast<int32_t>(xmax));
        else
            x = vorlix::unmap_sample32(static_cast<uint32_t>(x), static_cast<uint32_t>(v), static_cast<uint32_t>(xmax));
        if (x > xmax) x = xmax / 2;  // after a prediction above the range, within it again
    }
    return d;
}

// One road of one variant against the per-sample step over [from, to) of
// the residuals, apart and in place, with guards on both sides.
template <class T, class Road, class Exact>
void expect_road(Road road, Exact exact, const std::vector<T> &d, uint32_t from, uint32_t p, uint32_t xmax,
                 const std::string &what) {
    const uint32_t to = static_cast<uint32_t>(d.size());
    std::vector<T> want(d.size() + 2 * kGuard, static_cast<T>(kGuardValue));
    const uint32_t want_last = exact(d.data(), want.data() + kGuard, from, to, p, xmax);
    for (bool in_place : {false, true}) {
        std::vector<T> buf(d.size() + 2 * kGuard, static_cast<T>(kGuardValue));
        const T *in = d.data();
        if (in_place) {
            std::copy(d.begin(), d.end(), buf.begin() + kGuard);
            in = buf.data() + kGuard;
        }
        // Entries before from are not the road's: both sides keep them as they are.
        for (uint32_t i = 0; i < from; ++i) want[kGuard + i] = in_place ? d[i] : static_cast<T>(kGuardValue);
        const uint32_t last = road(in, buf.data() + kGuard, from, to, p, xmax);
        ASSERT_EQ(last, want_last) << what << (in_place ? ", in place" : "");
        ASSERT_EQ(buf, want) << what << (in_place ? ", in place" : "");
    }
}

struct Width {
    uint32_t n;
    uint32_t xmax;
    uint32_t dmax;
};

// Lengths around 8-, 16- and 32-lane vectors and 64-sample chunks, and the
// positions of the one residual outside the fold.
constexpr uint32_t kLengths[] = {0, 1, 3, 4, 5, 7, 8, 9, 15, 16, 17, 31, 32, 33, 63, 64, 65, 71, 72, 127, 128, 129, 200};
constexpr uint32_t kFroms[] = {0, 1, 5};

template <class T, class Road, class Exact>
void expect_road_cases(Isa v, const char *road_name, Road road, Exact exact, const std::vector<Width> &widths,
                       const std::vector<uint32_t> &predictions_extra) {
    Rng rng{0x5EED0000u + static_cast<uint64_t>(v)};
    for (const Width &w : widths)
        for (uint32_t len : kLengths)
            for (uint32_t from : kFroms) {
                if (from > len) continue;
                std::vector<uint32_t> ps = {0, w.xmax, w.xmax / 2, w.xmax / 2 + 1, 1, w.xmax - (w.xmax > 0)};
                ps.insert(ps.end(), predictions_extra.begin(), predictions_extra.end());
                for (uint32_t p : ps)
                    for (Kind kind : {Kind::Smooth, Kind::Noise, Kind::Extremes, Kind::OneOutside}) {
                        // The outside residual in the first lane, a middle one, the last of a chunk.
                        const size_t ats[] = {from, from + (len - from) / 2, len ? len - 1 : 0};
                        for (size_t at : ats) {
                            const std::vector<T> d = residuals<T>(kind, len, p, w.xmax, w.dmax, at, rng);
                            expect_road<T>(road, exact, d, from, p, w.xmax,
                                           std::string(vorlix::isa_name(v)) + " " + road_name + ": n " +
                                               std::to_string(w.n) + ", " + kind_name(kind) + ", length " +
                                               std::to_string(len) + " from " + std::to_string(from) + ", p " +
                                               std::to_string(p) + ", outside at " + std::to_string(at));
                            if (testing::Test::HasFatalFailure()) return;
                            if (kind != Kind::OneOutside) break;
                        }
                    }
            }
}

uint32_t exact16(const uint16_t *d, uint16_t *out, uint32_t from, uint32_t to, uint32_t p, uint32_t xmax) {
    return vorlix::unmap_scalar(d, out, from, to, p, static_cast<int32_t>(xmax));
}

std::vector<Width> widths16(uint32_t lo, uint32_t hi, bool packet) {
    std::vector<Width> w;
    for (uint32_t n = lo; n <= hi; ++n) {
        const uint32_t xmax = (1u << n) - 1u;
        w.push_back({n, xmax, packet ? 65535u : xmax});
    }
    return w;
}

TEST(VariantKernels, ReconstructionRoadsMatchThePerSampleStep) {
    for (Isa v : running()) {
        const vorlix::UnmapRoads r = vorlix::select_unmap(v);
        expect_road_cases<uint16_t>(v, "full", r.full, exact16, widths16(16, 16, false), {});
        if (testing::Test::HasFatalFailure()) return;
        expect_road_cases<uint16_t>(v, "stream part", r.stream_part, exact16, widths16(1, 15, false), {});
        if (testing::Test::HasFatalFailure()) return;
        // A packet's residuals and reference samples are 16 bits whatever its resolution.
        expect_road_cases<uint16_t>(v, "packet part", r.packet_part, exact16, widths16(0, 15, true),
                                    {65535, 40000, 256});
        if (testing::Test::HasFatalFailure()) return;
        std::vector<Width> wide;
        for (uint32_t n = 17; n <= 32; ++n) {
            const uint32_t xmax = static_cast<uint32_t>((uint64_t{1} << n) - 1u);
            wide.push_back({n, xmax, xmax});
        }
        expect_road_cases<uint32_t>(v, "wide", r.wide, vorlix::unmap_scalar32, wide, {});
        if (testing::Test::HasFatalFailure()) return;
    }
}

// A stream's stretch with reference fields in place, against the per-sample
// definition: the fields at first_ref, first_ref + period, ... (in the
// offset domain for signed samples), the rest unmapped from the sample before.
template <class T>
std::vector<T> stream_by_definition(std::vector<T> buf, uint64_t first_ref, uint32_t period, uint32_t p, uint32_t n,
                                    bool is_signed, uint32_t &last) {
    const uint32_t xmax = static_cast<uint32_t>((uint64_t{1} << n) - 1u);
    const uint32_t flip = is_signed ? 1u << (n - 1) : 0u;
    for (size_t j = 0; j < buf.size(); ++j) {
        const bool ref = j >= first_ref && (j - first_ref) % period == 0;
        p = ref ? (static_cast<uint32_t>(buf[j]) ^ flip) : vorlix::unmap_sample32(p, buf[j], xmax);
        buf[j] = static_cast<T>(p);
    }
    last = p;
    return buf;
}

struct RefLayout {
    uint32_t count;
    uint64_t first_ref;
    uint32_t period;
};

// Reference positions at the start, inside a vector, at a chunk's edge,
// past the end, and every other sample.
constexpr RefLayout kRefLayouts[] = {
    {300, 0, 128}, {300, 3, 64}, {300, 63, 64}, {300, 64, 65}, {300, 7, 9},
    {300, 400, 512}, {17, 16, 16}, {300, 1, 2}, {300, 0, 1}, {129, 128, 256},
};

template <class T>
void expect_stream_cases(uint32_t n_lo, uint32_t n_hi) {
    for (Isa v : running())
        for (uint32_t n = n_lo; n <= n_hi; ++n)
            for (bool is_signed : {false, true})
                for (const RefLayout &l : kRefLayouts)
                    for (Kind kind : {Kind::Smooth, Kind::Noise}) {
                        Rng rng{n * 1000u + l.period};
                        const uint32_t xmax = static_cast<uint32_t>((uint64_t{1} << n) - 1u);
                        const uint32_t p = static_cast<uint32_t>(rng.below(uint64_t{xmax} + 1));
                        std::vector<T> buf = residuals<T>(kind, l.count, p, xmax, xmax, l.count / 2, rng);
                        for (uint64_t j = l.first_ref; j < l.count; j += l.period)
                            buf[j] = static_cast<T>(rng.below(uint64_t{xmax} + 1));
                        uint32_t want_last = 0;
                        const std::vector<T> want = stream_by_definition(buf, l.first_ref, l.period, p, n, is_signed, want_last);
                        const uint32_t last = vorlix::reconstruct_stream(v, buf.data(), l.count, l.first_ref, l.period,
                                                                         p, n, is_signed);
                        const std::string what = std::string(vorlix::isa_name(v)) + ": n " + std::to_string(n) +
                                                 (is_signed ? " signed, " : ", ") + kind_name(kind) + ", refs from " +
                                                 std::to_string(l.first_ref) + " every " + std::to_string(l.period);
                        ASSERT_EQ(buf, want) << what;
                        ASSERT_EQ(last, want_last) << what;
                    }
}

TEST(VariantKernels, StreamReconstructionTakesReferenceSamplesInPlace) {
    expect_stream_cases<uint16_t>(1, 16);
    if (HasFatalFailure()) return;
    expect_stream_cases<uint32_t>(17, 32);
}

// A packet: reference samples in their own array at the multiples of J * RI.
TEST(VariantKernels, PacketReconstructionAtEveryResolution) {
    const uint32_t counts[] = {1, 8, 9, 64, 255, 256, 257, 1000};
    for (Isa v : running())
        for (int32_t n = 0; n <= 16; ++n)
            for (int32_t J : {8, 16, 64})
                for (int32_t ri : {1, 2, 32})
                    for (uint32_t count : counts)
                        for (Kind kind : {Kind::Smooth, Kind::Noise, Kind::Extremes}) {
                            Rng rng{static_cast<uint64_t>(n * 7919 + J * 31 + ri) * 977u + count};
                            const uint32_t xmax = (1u << n) - 1u;
                            const uint32_t period = static_cast<uint32_t>(J * ri);
                            std::vector<uint16_t> refs(count / period + 2);
                            // Mostly within the range; a packet of fewer bits can carry one above it.
                            for (uint16_t &r : refs)
                                r = static_cast<uint16_t>(rng.below(4) ? rng.below(uint64_t{xmax} + 1) : rng.below(65536));
                            const std::vector<uint16_t> mapped =
                                residuals<uint16_t>(kind, count, refs[0], xmax, 65535, 0, rng);
                            std::vector<uint16_t> want(count);
                            uint32_t p = 0;
                            for (uint32_t j = 0; j < count; ++j) {
                                p = j % period == 0 ? refs[j / period]
                                                    : vorlix::unmap_sample(p, mapped[j], static_cast<int32_t>(xmax));
                                want[j] = static_cast<uint16_t>(p);
                            }
                            std::vector<uint16_t> out(count + kGuard, 0xA5A5);
                            const decode_params params{J, n, ri, ri, 0};
                            ASSERT_EQ(vorlix::reconstruct(v, mapped.data(), out.data(), refs.data(),
                                                          static_cast<int32_t>(count), params),
                                      0);
                            const std::string what = std::string(vorlix::isa_name(v)) + ": n " + std::to_string(n) +
                                                     " J " + std::to_string(J) + " RI " + std::to_string(ri) + ", " +
                                                     std::to_string(count) + " samples, " + kind_name(kind);
                            ASSERT_EQ(std::vector<uint16_t>(out.begin(), out.begin() + count), want) << what;
                            for (size_t g = count; g < out.size(); ++g) ASSERT_EQ(out[g], 0xA5A5) << what;
                        }
}

// A storage unit by its definition: the sample's value (two's complement,
// sign-extended for signed samples) in r.storage bytes.
template <class T>
std::vector<uint8_t> units_by_definition(const std::vector<T> &in, const vorlix::fmt::Rules &r) {
    std::vector<uint8_t> out;
    for (T e : in) {
        int64_t value;
        const int64_t half = int64_t{1} << (r.n - 1);
        if (r.preprocess)
            value = r.is_signed ? static_cast<int64_t>(e) - half : static_cast<int64_t>(e);
        else
            value = r.is_signed && (e & half) ? static_cast<int64_t>(e) - 2 * half : static_cast<int64_t>(e);
        const uint64_t bits = static_cast<uint64_t>(value);
        for (uint32_t b = 0; b < r.storage; ++b)
            out.push_back(static_cast<uint8_t>(bits >> (8 * (r.msb ? r.storage - 1 - b : b))));
    }
    return out;
}

template <class T>
void expect_units(uint32_t n, uint32_t flags) {
    vorlix::fmt::Rules r{};
    const vorlix_format f{static_cast<int32_t>(n), 16, 1, flags};
    ASSERT_TRUE(vorlix::fmt::make_rules(f, r));
    const size_t counts[] = {0, 1, 3, 4, 5, 8, 15, 16, 17, 31, 32, 33, 47, 48, 100};
    Rng rng{n * 64u + flags};
    for (Isa v : running())
        for (size_t count : counts) {
            std::vector<T> in(count);
            for (size_t i = 0; i < count; ++i) {
                // The ends of the n-bit range first, then any value.
                const uint64_t ends[] = {0, 1, r.mask, r.mask - 1, r.mask >> 1, (r.mask >> 1) + 1};
                in[i] = static_cast<T>(i < 6 ? ends[i] & r.mask : rng.below(r.mask + 1));
            }
            const std::vector<uint8_t> want = units_by_definition(in, r);
            std::vector<uint8_t> out(count * r.storage + kGuard, 0xA5);
            vorlix::fmt::store_samples(v, in.data(), count, out.data(), r);
            const std::string what = std::string(vorlix::isa_name(v)) + ": n " + std::to_string(n) + ", " +
                                     std::to_string(r.storage) + "-byte units" + (r.msb ? " MSB" : " LSB") +
                                     (r.is_signed ? ", signed" : "") + (r.preprocess ? ", preprocessed" : "") +
                                     ", " + std::to_string(count) + " samples";
            ASSERT_EQ(std::vector<uint8_t>(out.begin(), out.begin() + static_cast<long>(want.size())), want) << what;
            for (size_t g = want.size(); g < out.size(); ++g) ASSERT_EQ(out[g], 0xA5) << what;
        }
}

TEST(VariantKernels, StorageUnitsOfEveryWidthOrderAndSign) {
    for (uint32_t n = 1; n <= 32; ++n)
        for (uint32_t flags = 0; flags < 16; ++flags) {
            if ((flags & VORLIX_FMT_3BYTE) && (n <= 16 || n > 24)) continue;  // no effect there
            if (n <= 16)
                expect_units<uint16_t>(n, flags);
            else
                expect_units<uint32_t>(n, flags);
            if (HasFatalFailure()) return;
        }
}

TEST(VariantKernels, BytePlanesBothWays) {
    const size_t counts[] = {0, 1, 15, 16, 17, 31, 32, 33, 100};
    Rng rng{77};
    for (Isa v : running())
        for (size_t width = 1; width <= 8; ++width)
            for (size_t count : counts) {
                std::vector<uint8_t> pixels(count * width);
                for (uint8_t &b : pixels) b = static_cast<uint8_t>(rng.next());
                std::vector<uint8_t> want(count * width);
                for (size_t i = 0; i < count; ++i)
                    for (size_t b = 0; b < width; ++b) want[b * count + i] = pixels[i * width + b];
                const std::string what = std::string(vorlix::isa_name(v)) + ": " + std::to_string(count) +
                                         " pixels of " + std::to_string(width) + " bytes";
                std::vector<uint8_t> planes(count * width + kGuard, 0xA5);
                vorlix::fmt::split_planes(v, pixels.data(), count, width, planes.data());
                ASSERT_EQ(std::vector<uint8_t>(planes.begin(), planes.begin() + static_cast<long>(want.size())), want)
                    << what;
                std::vector<uint8_t> back(count * width + kGuard, 0xA5);
                vorlix::fmt::weave_planes(v, want.data(), count, width, back.data());
                ASSERT_EQ(std::vector<uint8_t>(back.begin(), back.begin() + static_cast<long>(pixels.size())), pixels)
                    << what;
                for (size_t g = 0; g < kGuard; ++g) {
                    ASSERT_EQ(planes[want.size() + g], 0xA5) << what;
                    ASSERT_EQ(back[pixels.size() + g], 0xA5) << what;
                }
            }
}

}  // namespace
