// What the stream fuzz targets share: a stream made from the input (the
// encoder's, of samples folded into range, then damaged or cut, or the
// input's bytes as they are) and piece sizes drawn from a seed.
#pragma once
#include <cstdint>
#include <cstring>
#include <vector>

#include "format_input.hpp"
#include "format/rules.hpp"
#include "fuzz_input.hpp"
#include "vorlix.h"

namespace fuzz {

// Samples from the rest of the input, masked into the format's range.
inline std::vector<uint8_t> folded_samples(Input &in, const vorlix_format &f) {
    vorlix::fmt::Rules r{};
    vorlix::fmt::make_rules(f, r);
    std::vector<uint8_t> samples = in.rest();
    samples.resize(samples.size() / r.storage * r.storage);
    for (size_t at = 0; at < samples.size(); at += r.storage) {
        const int64_t v = vorlix::fmt::load_sample(&samples[at], r);
        const int64_t folded = r.xmin + static_cast<int64_t>(static_cast<uint64_t>(v - r.xmin) & r.mask);
        vorlix::fmt::store_sample(&samples[at], folded, r);
    }
    return samples;
}

inline std::vector<uint8_t> encoded(const std::vector<uint8_t> &samples, const vorlix_format &f) {
    std::vector<uint8_t> stream(vorlix_format_encode_bound(samples.size(), &f));
    size_t w = 0;
    FUZZ_CHECK(vorlix_format_encode(samples.data(), samples.size(), &f, stream.data(), stream.size(), &w) ==
               VORLIX_OK);
    stream.resize(w);
    return stream;
}

// Whether n bytes agree (memcmp wants pointers even for none).
inline bool same(const uint8_t *a, const uint8_t *b, size_t n) { return n == 0 || std::memcmp(a, b, n) == 0; }

// Piece sizes from 1 to 2^bits bytes (or all at once for bits 31), and now
// and then, when alt_bits differs, from 1 to 2^alt_bits: a little room at
// one call and a lot at the next.
class Pieces {
  public:
    Pieces(uint32_t seed, uint32_t bits, uint32_t alt_bits) : s_(seed | 1u), bits_(bits % 32), alt_(alt_bits % 32) {}
    size_t next() {
        s_ ^= s_ << 13;
        s_ ^= s_ >> 17;
        s_ ^= s_ << 5;
        const uint32_t b = (s_ >> 31) ? alt_ : bits_;
        if (b == 31) return SIZE_MAX;
        return 1 + (s_ & ((1u << b) - 1u));
    }

  private:
    uint32_t s_, bits_, alt_;
};

}  // namespace fuzz
