// Our side of the standard-stream tests: encode and decode values through
// vorlix_format_encode / vorlix_format_decode.
#pragma once
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "format_signals.hpp"
#include "vorlix.h"

namespace vconf {

inline std::string describe(const vorlix_format &f, const std::string &signal = "", size_t count = 0) {
    char buf[160];
    std::snprintf(buf, sizeof buf, "n=%d J=%d rsi=%d flags=%u %s count=%zu", f.bits_per_sample, f.block_size, f.rsi,
                  f.flags, signal.c_str(), count);
    return buf;
}

// Test names by width: n1 .. n32.
inline std::string width_name(const testing::TestParamInfo<int> &info) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "n%d", info.param);
    return buf;
}

// Our stream for x; status in *status (VORLIX_OK or the error).
inline Bytes our_encode(const Values &x, const vorlix_format &f, int32_t *status = nullptr) {
    const Bytes in = store(x, f);
    Bytes out(vorlix_format_encode_bound(in.size(), &f));
    size_t written = 0;
    const int32_t st = vorlix_format_encode(in.data(), in.size(), &f, out.data(), out.size(), &written);
    if (status) *status = st;
    out.resize(st == VORLIX_OK ? written : 0);
    return out;
}

struct Decoded {
    int32_t status = 0;
    size_t written = 0;
    Values x;  // the complete samples written
};

inline Decoded our_decode(const Bytes &stream, const vorlix_format &f, size_t count) {
    Decoded d;
    Bytes out(count * storage_of(f));
    d.status = vorlix_format_decode(stream.data(), stream.size(), &f, out.data(), out.size(), &d.written);
    out.resize(d.written);
    d.x = load(out, f);
    return d;
}

// Every flag combination that means something at a width: restricted only
// up to 4 bits (refused at 5 to 8, and without effect above).
inline std::vector<uint32_t> flag_sets(int n) {
    std::vector<uint32_t> v;
    for (uint32_t flags = 0; flags < 64; ++flags)
        if (!(flags & VORLIX_FMT_RESTRICTED) || n <= 4) v.push_back(flags);
    return v;
}

}  // namespace vconf
