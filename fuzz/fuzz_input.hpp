// Helpers of the fuzz targets: a reader that takes fixed-size fields from the
// front of the input (zeros once it runs out) and a check that aborts with a
// message so libFuzzer records the input. What the tests share with them
// (console silencing, models) is in tests/support.
#pragma once
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "vorlix.h"

namespace fuzz {

class Input {
  public:
    Input(const uint8_t *data, size_t size) : p_(data), n_(size) {}

    template <class T>
    T take() {
        T v{};
        const size_t k = n_ < sizeof(T) ? n_ : sizeof(T);
        if (k) std::memcpy(&v, p_, k);
        p_ += k;
        n_ -= k;
        return v;
    }
    // A value in [lo, hi], from one or four bytes depending on the span.
    int64_t range(int64_t lo, int64_t hi) {
        const uint64_t span = static_cast<uint64_t>(hi - lo) + 1;
        const uint64_t raw = span <= 256 ? take<uint8_t>() : take<uint32_t>();
        return lo + static_cast<int64_t>(raw % span);
    }
    bool flag() { return (take<uint8_t>() & 1) != 0; }
    // Mostly small or boundary values, sometimes anything: the way to reach
    // both the ordinary paths and the odd corners of a 32-bit parameter.
    int32_t wild_int(const int32_t *usual, size_t n_usual) {
        const uint8_t sel = take<uint8_t>();
        if (sel < 200 && n_usual) return usual[sel % n_usual];
        return take<int32_t>();
    }
    // A parameter record from tables of usual values (and now and then any
    // value); the segment size mostly equals the interval.
    template <size_t A, size_t B, size_t C>
    decode_params record(const int32_t (&blocks)[A], const int32_t (&resolutions)[B], const int32_t (&intervals)[C]) {
        decode_params p;
        p.block_size = wild_int(blocks, A);
        p.resolution = wild_int(resolutions, B);
        p.ref_interval = wild_int(intervals, C);
        p.segment_size = flag() ? p.ref_interval : wild_int(intervals, C);
        p.compression_mode = take<int8_t>();
        return p;
    }
    // The rest of the input, copied into an exactly sized heap block so that
    // AddressSanitizer sees any read past its end.
    std::vector<uint8_t> rest() {
        std::vector<uint8_t> v(p_, p_ + n_);
        p_ += n_;
        n_ = 0;
        return v;
    }
    size_t left() const { return n_; }

  private:
    const uint8_t *p_;
    size_t n_;
};

// A heap copy of exactly n bytes (vector.data() of an empty vector may be
// null, which a packet of length 0 is allowed to be).
inline uint8_t *exact_copy(const std::vector<uint8_t> &v) {
    uint8_t *p = static_cast<uint8_t *>(std::malloc(v.empty() ? 1 : v.size()));
    if (!v.empty()) std::memcpy(p, v.data(), v.size());
    return p;
}

[[noreturn]] inline void fail(const char *what, long a = 0, long b = 0) {
    // Straight to descriptor 2: the stderr stream may point at /dev/null.
    dprintf(2, "fuzz check failed: %s (%ld, %ld)\n", what, a, b);
    std::abort();
}

#define FUZZ_CHECK(cond, ...) \
    do {                      \
        if (!(cond)) ::fuzz::fail(#cond, ##__VA_ARGS__); \
    } while (0)

}  // namespace fuzz
