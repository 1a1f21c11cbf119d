// What the inspect reports share, for packets and standard streams alike:
// text and JSON helpers, the option histogram, and the SVG picture of
// samples above a strip coloured by the option of each block.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "vorlix.h"

namespace vorlix::cli {

void appendf(std::string &out, const char *format, ...) __attribute__((format(printf, 2, 3)));
std::string json_escape(const std::string &s);
std::string json_string_or_null(const std::string &s);
std::string xml_escape(const std::string &s);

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
std::string option_colour(int32_t option, int32_t k);
// The legend of a picture: the options the histogram holds, with their colours.
std::vector<std::pair<std::string, std::string>> legend_of(const Histogram &h);

struct PictureCell {
    uint64_t first = 0, samples = 0;
    std::string colour;
    bool dashed = false;  // a remainder-of-segment run
    std::string tip;      // tooltip; empty: none
};

struct Picture {
    std::string name;                 // the file: its last part is the title
    std::string subtitle;             // samples, bytes, parameters, ratio
    std::vector<std::string> status;  // lines under the subtitle
    bool problem = false;             // status in red
    uint64_t count = 0;               // samples drawn
    uint64_t sound = 0;               // the first `sound` of them set the scale; the rest are shaded
    std::function<double(uint64_t)> value;
    double lowest = 0, highest = 65535;  // no axis label beyond these
    std::vector<PictureCell> cells;
    std::optional<uint64_t> cut;      // where the damage begins: a dashed red line
    std::string cut_label = "bits ran out here";
    std::vector<std::pair<std::string, std::string>> legend;  // label, colour
    bool ros_note = false;            // explain the dashed outline
};

// Words of text in lines of at most width characters.
std::vector<std::string> wrap(const std::string &text, size_t width);
std::string svg_picture(const Picture &p);

}  // namespace vorlix::cli
