// vorlix_format_encode with arbitrary formats and samples: it never writes
// beyond the bound or the capacity it is given (each buffer is a heap block
// of exactly that size), refuses exactly the out-of-range samples, and its
// stream decodes through vorlix_format_decode to the same samples.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "format_input.hpp"
#include "fuzz_input.hpp"
#include "vorlix.h"

namespace {

// Sample shapes: the input's bytes as they are (maybe out of range), the
// same masked into range, a walk of small steps, runs of one value.
std::vector<uint8_t> make_samples(fuzz::Input &in, const vorlix_format &f, uint32_t st, bool &in_range) {
    const int shape = static_cast<int>(in.range(0, 3));
    const size_t repeat = static_cast<size_t>(in.range(1, 200));
    const int n = f.bits_per_sample;
    const bool is_signed = (f.flags & VORLIX_FMT_SIGNED) != 0;
    const bool msb = (f.flags & VORLIX_FMT_MSB) != 0;
    std::vector<uint8_t> raw = in.rest();
    raw.resize(raw.size() / st * st);
    in_range = true;
    int64_t walk = 0;
    std::vector<uint8_t> out;
    for (size_t at = 0; at < raw.size(); at += st) {
        uint64_t u = 0;
        for (uint32_t k = 0; k < st; ++k) u |= uint64_t{raw[at + k]} << (8 * (msb ? st - 1 - k : k));
        const uint64_t sign = uint64_t{1} << (8 * st - 1);
        int64_t v = is_signed ? static_cast<int64_t>((u ^ sign) - sign) : static_cast<int64_t>(u);
        const int64_t lo = is_signed ? -(int64_t{1} << (n - 1)) : 0;
        const int64_t hi = is_signed ? (int64_t{1} << (n - 1)) - 1 : (int64_t{1} << n) - 1;
        auto fold = [&](int64_t x) { return lo + static_cast<int64_t>(static_cast<uint64_t>(x - lo) % static_cast<uint64_t>(hi - lo + 1)); };
        size_t times = 1;
        switch (shape) {
        case 0: break;
        case 1: v = fold(v); break;
        case 2: v = walk = fold(walk + static_cast<int8_t>(u)); break;
        default: v = fold(v); times = repeat; break;
        }
        if (v < lo || v > hi) in_range = false;
        for (size_t t = 0; t < times && out.size() < (1u << 20); ++t)
            for (uint32_t k = 0; k < st; ++k)
                out.push_back(static_cast<uint8_t>(static_cast<uint64_t>(v) >> (8 * (msb ? st - 1 - k : k))));
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    fuzz::Input in(data, size);
    const vorlix_format f = fuzz::take_format(in);
    const uint32_t short_by = static_cast<uint32_t>(in.range(0, 300));
    const bool usable = fuzz::format_usable(f);
    const uint32_t st = usable ? fuzz::storage_bytes(f) : 1;
    bool in_range = true;
    const std::vector<uint8_t> samples = usable ? make_samples(in, f, st, in_range) : in.rest();
    uint8_t *src = fuzz::exact_copy(samples);

    const size_t bound = vorlix_format_encode_bound(samples.size(), &f);
    FUZZ_CHECK(usable || bound == 0, static_cast<long>(bound));
    uint8_t *out = static_cast<uint8_t *>(std::malloc(bound ? bound : 1));
    size_t written = 1;
    const int32_t st_full = vorlix_format_encode(src, samples.size(), &f, bound ? out : nullptr, bound, &written);
    if (!usable) {
        FUZZ_CHECK(st_full == VORLIX_ERR_PARAMS && written == 0, st_full);
    } else if (!in_range) {
        FUZZ_CHECK(st_full == VORLIX_ERR_RANGE && written == 0, st_full);
    } else {
        FUZZ_CHECK(st_full == VORLIX_OK, st_full);
        FUZZ_CHECK(written <= bound, static_cast<long>(written), static_cast<long>(bound));
        FUZZ_CHECK(samples.empty() || written > 0, static_cast<long>(written));

        // Back through the decoder, into a buffer of exactly the samples.
        uint8_t *back = static_cast<uint8_t *>(std::malloc(samples.empty() ? 1 : samples.size()));
        size_t got = 1;
        const int32_t st_dec = vorlix_format_decode(out, written, &f, back, samples.size(), &got);
        FUZZ_CHECK(st_dec == VORLIX_OK && got == samples.size(), st_dec, static_cast<long>(got));
        FUZZ_CHECK(samples.empty() || std::memcmp(back, samples.data(), samples.size()) == 0);
        std::free(back);

        // A smaller buffer: the same stream when it still fits, else
        // VORLIX_ERR_BUFFER; ASan sees any byte written past it.
        const size_t cap = written > short_by ? written - short_by : 0;
        uint8_t *small = static_cast<uint8_t *>(std::malloc(cap ? cap : 1));
        size_t w2 = 1;
        const int32_t st_small = vorlix_format_encode(src, samples.size(), &f, cap ? small : nullptr, cap, &w2);
        if (cap >= written) {
            FUZZ_CHECK(st_small == VORLIX_OK && w2 == written && std::memcmp(small, out, written) == 0, st_small);
        } else {
            FUZZ_CHECK(st_small == VORLIX_ERR_BUFFER && w2 == 0, st_small, static_cast<long>(w2));
        }
        std::free(small);
    }
    std::free(out);
    std::free(src);
    return 0;
}
