// What the inspect reports share, for packets and standard streams alike:
// text and JSON helpers, the option histogram and the names of the options.
#pragma once

#include <cstdint>
#include <string>

#include "vorlix.h"

namespace cli {

void appendf(std::string &out, const char *format, ...) __attribute__((format(printf, 2, 3)));
std::string json_escape(const std::string &s);
std::string json_string_or_null(const std::string &s);

// Blocks per option: split-sample k (0..31: a 32-bit stream names up to 29),
// second extension, no compression, zero blocks in runs.
struct Histogram {
    static constexpr int kMaxK = 32;
    uint64_t k[kMaxK] = {};
    uint64_t second = 0, nocomp = 0, zero_blocks = 0, zero_runs = 0, ros = 0;
    void add(int32_t option, int32_t k_value, int64_t run_blocks, bool ros_code);
    // " k=0: 3, k=2: 1, second extension: ..., zero blocks: B in R run(s) (S rest of segment)"
    std::string text() const;
    // "{"k0": 3, ..., "ros_runs": S}" with k0 .. k<last> (packets: 13)
    std::string json(int last_k) const;
};

// "split-sample k=3", "zero run of 2 block(s)", "zero run, rest of segment (6 blocks)", ...
std::string option_label(int32_t option, int32_t k, int64_t run_blocks, bool ros);

}  // namespace cli
