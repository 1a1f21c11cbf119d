// The SVG picture of inspect: the decoded samples as a line above a strip
// coloured by the option of each block, with its legend, and the strip of a
// standard stream of any length (at most a few thousand cells).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "report.hpp"
#include "vorlix.h"

namespace cli {

std::string xml_escape(const std::string &s);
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

// The option strip of a picture: one cell per block while they are few, else
// the block at the start of each of at most 2048 equal spans of samples.
class Strip {
  public:
    void add(const vorlix_format_block &b);
    std::vector<PictureCell> cells(uint64_t total) const;

  private:
    struct Cell {
        uint64_t first, samples;
        int32_t option, k, run;
        bool ros;
        uint64_t bits;
    };
    static constexpr size_t kExact = 2000, kBins = 2048;
    static bool same(const Cell &a, const Cell &b) { return a.option == b.option && a.k == b.k && a.ros == b.ros; }
    void bin(const Cell &c);

    std::vector<Cell> exact_;
    bool binned_ = false;
    uint64_t width_ = 1;
    std::vector<Cell> bins_;
};

}  // namespace cli
