// The SVG picture and the option strip of inspect (picture.hpp).
#include "picture.hpp"

#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdio>

namespace cli {

// Control characters, line breaks and tabs among them, become '?'. The cast to unsigned keeps
// bytes from 0x80 up out of that test where char is signed, so UTF-8 text survives.
std::string xml_escape(const std::string &s) {
    std::string o;
    for (char c : s) {
        if (c == '<') o += "&lt;";
        else if (c == '>') o += "&gt;";
        else if (c == '&') o += "&amp;";
        else if (c == '"') o += "&quot;";
        else if (static_cast<unsigned char>(c) < 0x20) o += '?';
        else o += c;
    }
    return o;
}

namespace {

// Neighbouring k differ in hue and lightness, so that a change of k shows;
// the k of wide samples beyond the table step round the colour wheel.
const char *kSplitColours[14] = {"#3b4cc0", "#6f8ff5", "#1f78b4", "#4fc3d9", "#138d75", "#5ccf8a", "#2e8b22",
                                 "#a6d854", "#b8860b", "#f2c12e", "#d9661f", "#f4a582", "#8c2d04", "#c2a5cf"};
const char *kZeroColour = "#b0b0b0", *kSecondColour = "#e377c2", *kNoCompColour = "#d62728";

// The smallest of 1, 2, 2.5, 5 or 10 times a power of ten that is not below span / max_ticks, and
// never less than 1. A span of 1000 with 8 ticks gives raw 125, mag 100 and so a step of 200.
double nice_step(double span, int max_ticks) {
    const double raw = span / max_ticks;
    if (raw <= 1) return 1;
    const double mag = std::pow(10, std::floor(std::log10(raw)));
    for (double m : {1.0, 2.0, 2.5, 5.0})
        if (m * mag >= raw) return m * mag;
    return 10 * mag;
}

}  // namespace

std::string option_colour(int32_t option, int32_t k) {
    switch (option) {
    case VORLIX_OPT_ZERO: return kZeroColour;
    case VORLIX_OPT_SECOND: return kSecondColour;
    case VORLIX_OPT_NOCOMP: return kNoCompColour;
    default: break;
    }
    // A negative k takes the first colour instead of indexing before the table.
    if (k < 14) return kSplitColours[std::max(k, 0)];
    char buf[32];
    // For k = 14 this gives hsl(298,55%,65%): 14 * 47 = 658, less 360 is 298; 14 is even, and 14 %
    // 3 is 2.
    std::snprintf(buf, sizeof buf, "hsl(%d,%d%%,%d%%)", (k * 47) % 360, 55 + 10 * (k % 2), 35 + 15 * (k % 3));
    return buf;
}

// Takes its colours from the same constants and function as the strip cells, so legend and strip
// agree. The k entries come first, in rising order.
std::vector<std::pair<std::string, std::string>> legend_of(const Histogram &h) {
    std::vector<std::pair<std::string, std::string>> legend;
    for (int k = 0; k < Histogram::kMaxK; ++k)
        if (h.k[k]) legend.push_back({"k=" + std::to_string(k), option_colour(VORLIX_OPT_KSPLIT, k)});
    if (h.second) legend.push_back({"second extension", kSecondColour});
    if (h.zero_runs) legend.push_back({"zero run", kZeroColour});
    if (h.nocomp) legend.push_back({"no compression", kNoCompColour});
    return legend;
}

// Breaks at spaces only: a word longer than width gets a line of its own, uncut. Empty text still
// gives one empty line, so the result is never empty.
std::vector<std::string> wrap(const std::string &text, size_t width) {
    std::vector<std::string> lines;
    std::string line;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find(' ', at);
        if (end == std::string::npos) end = text.size();
        const std::string word = text.substr(at, end - at);
        // The 1 counts the space that would join the word to the line.
        if (!line.empty() && line.size() + 1 + word.size() > width) {
            lines.push_back(line);
            line.clear();
        }
        line += (line.empty() ? "" : " ") + word;
        at = end + 1;
    }
    if (!line.empty() || lines.empty()) lines.push_back(line);
    return lines;
}

// Builds the text from back to front, since SVG paints later elements over earlier ones: grid,
// shading, sample line, strip, cut mark, frame, legend. xs and ys turn sample positions and values
// into picture coordinates for all of them.
std::string svg_picture(const Picture &p) {
    const uint64_t n = p.count, sound = p.sound;
    constexpr double W = 1000, left = 70, right = 20, plot_h = 320, gap = 10, strip_h = 26;
    // Needs at least one status line, as the size is unsigned. Each line after the first moves the
    // plot and all below it down by 16.
    const double top = 62 + 16.0 * static_cast<double>(p.status.size() - 1);
    const double plot_w = W - left - right, strip_y = top + plot_h + gap;
    // An empty picture gets a span of 1, so that xs never divides by zero.
    const double x_span = n > 1 ? static_cast<double>(n) : 1.0;
    auto xs = [&](double i) { return left + plot_w * i / x_span; };
    double ylo = 0, yhi = 1;
    // Only the sound samples set the scale, so noise after them cannot flatten the real signal;
    // the clip path cuts off what falls outside.
    if (sound) {
        ylo = yhi = p.value(0);
        for (uint64_t i = 1; i < sound; ++i) {
            const double v = p.value(i);
            ylo = std::min(ylo, v);
            yhi = std::max(yhi, v);
        }
    }
    // Keeps the range from being zero, which ys divides by. Samples that are all 7 give 6 to 8,
    // and 5.9 to 8.1 once padded.
    if (yhi - ylo < 2) { ylo -= 1; yhi += 1; }
    const double pad = (yhi - ylo) * 0.05;
    ylo -= pad;
    yhi += pad;
    // SVG's y grows downwards, so the highest value maps to the top of the plot.
    auto ys = [&](double val) { return top + plot_h * (yhi - val) / (yhi - ylo); };

    // The note on the dashed outline gets a row of its own under the legend,
    // so that it is never cut off.
    const double legend_y = strip_y + strip_h + 44;
    const int per_row = 7;
    // Rounded up: 8 entries need 2 rows, none need 0.
    const size_t rows = (p.legend.size() + per_row - 1) / per_row;
    const double note_y = legend_y + 22.0 * static_cast<double>(rows);
    // Without legend entries the height of one row is taken back, and the note, if there is one,
    // sits where the first row would be.
    const double H = note_y + (p.ros_note ? 22 : 0) + 16 - (rows ? 0 : 22);

    std::string o;
    appendf(o, "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"%.0f\" height=\"%.0f\" viewBox=\"0 0 %.0f %.0f\" "
               "font-family=\"DejaVu Sans, Arial, sans-serif\" font-size=\"12\">\n",
            W, H, W, H);
    appendf(o, "<rect width=\"%.0f\" height=\"%.0f\" fill=\"white\"/>\n", W, H);
    const std::string base = p.name.substr(p.name.rfind('/') == std::string::npos ? 0 : p.name.rfind('/') + 1);
    // Cut to 100 bytes before escaping, so that the cut cannot split an entity such as &amp;.
    appendf(o, "<text x=\"%.0f\" y=\"20\" font-size=\"15\" font-weight=\"bold\">%s</text>\n", left,
            xml_escape(base.substr(0, 100)).c_str());
    appendf(o, "<text x=\"%.0f\" y=\"38\" fill=\"#333\">%s</text>\n", left, xml_escape(p.subtitle).c_str());
    for (size_t i = 0; i < p.status.size(); ++i)
        appendf(o, "<text x=\"%.0f\" y=\"%.0f\" fill=\"%s\">%s</text>\n", left, 54 + 16.0 * static_cast<double>(i),
                p.problem ? "#d00" : "#333", xml_escape(p.status[i]).c_str());
    // Frame, grid and axis labels.
    appendf(o, "<rect x=\"%.1f\" y=\"%.1f\" width=\"%.1f\" height=\"%.1f\" fill=\"#fafafa\" stroke=\"#888\"/>\n", left,
            top, plot_w, plot_h);
    const double ystep = nice_step(yhi - ylo, 8);
    // t counts whole steps, so rounding errors do not add up from tick to tick.
    for (double t = std::ceil(ylo / ystep); t * ystep <= yhi; ++t) {
        // No tick outside the samples' range, and never "-0".
        const double val = t * ystep + 0.0;
        // The padding can reach past the possible values: samples that are all 0 give an axis from
        // -1.1 to 1.1, and with lowest at 0 the tick at -1 is left out.
        if (val < p.lowest || val > p.highest) continue;
        const double y = ys(val);
        appendf(o, "<line x1=\"%.1f\" y1=\"%.1f\" x2=\"%.1f\" y2=\"%.1f\" stroke=\"#e0e0e0\"/>\n", left, y,
                left + plot_w, y);
        appendf(o, "<text x=\"%.1f\" y=\"%.1f\" text-anchor=\"end\" fill=\"#444\">%.0f</text>\n", left - 6, y + 4,
                val == 0 ? 0.0 : val);
    }
    // Sample ticks at a round step giving at most ten of them.
    const double step = nice_step(x_span, 10);
    for (double i = 0; i <= x_span + 0.5; i += step) {
        const double x = xs(i);
        appendf(o, "<line x1=\"%.1f\" y1=\"%.1f\" x2=\"%.1f\" y2=\"%.1f\" stroke=\"#888\"/>\n", x, strip_y + strip_h,
                x, strip_y + strip_h + 5);
        appendf(o, "<text x=\"%.1f\" y=\"%.1f\" text-anchor=\"middle\" fill=\"#444\">%.0f</text>\n", x,
                strip_y + strip_h + 18, i);
    }
    appendf(o, "<text x=\"%.1f\" y=\"%.1f\" text-anchor=\"middle\" fill=\"#444\">sample</text>\n", left + plot_w / 2,
            strip_y + strip_h + 32);
    // The samples: every point, or per pixel column the first, lowest, highest
    // and last value so that spikes survive.
    appendf(o, "<clipPath id=\"plot\"><rect x=\"%.1f\" y=\"%.1f\" width=\"%.1f\" height=\"%.1f\"/></clipPath>\n", left,
            top, plot_w, plot_h);
    // Shades the samples after the sound ones; drawn before the line so that the line stays
    // visible on top.
    if (sound < n)
        appendf(o, "<rect x=\"%.2f\" y=\"%.1f\" width=\"%.2f\" height=\"%.1f\" fill=\"#fde0e0\"/>\n",
                xs(static_cast<double>(sound)), top, xs(static_cast<double>(n)) - xs(static_cast<double>(sound)), plot_h);
    if (n) {
        o += "<polyline clip-path=\"url(#plot)\" fill=\"none\" stroke=\"#1f4e9c\" stroke-width=\"1\" stroke-linejoin=\"round\" points=\"";
        const uint64_t columns = static_cast<uint64_t>(plot_w);
        // The half puts a point in the middle of its sample's width, in line with the strip, whose
        // cells run from the start of their first sample to the end of their last.
        auto point = [&](uint64_t i) { appendf(o, "%.2f,%.2f ", xs(static_cast<double>(i) + 0.5), ys(p.value(i))); };
        // plot_w is 910, so up to 1820 samples are drawn one by one; beyond that each column adds
        // four points however many samples it covers.
        if (n <= 2 * columns) {
            for (uint64_t i = 0; i < n; ++i) point(i);
        } else {
            for (uint64_t c = 0; c < columns; ++c) {
                // The end of one column is the start of the next, so no sample is skipped or taken
                // twice. With n = 2000, column 5 covers samples 10 to 12.
                const uint64_t a = n * c / columns, b = n * (c + 1) / columns;
                if (a >= b) continue;
                uint64_t mn = a, mx = a;
                for (uint64_t i = a + 1; i < b; ++i) {
                    const double v = p.value(i);
                    if (v < p.value(mn)) mn = i;
                    // Equal highs move mx to the last of them, while equal lows keep mn at the
                    // first, so a flat column runs from its first sample to its last.
                    if (v >= p.value(mx)) mx = i;
                }
                point(a);
                // The two extremes go out in sample order, so that the line does not run backwards
                // within a column.
                if (mn < mx) { point(mn); point(mx); }
                else { point(mx); point(mn); }
                point(b - 1);
            }
        }
        o += "\"/>\n";
    }
    // The option strip, one rectangle per cell.
    appendf(o, "<text x=\"%.1f\" y=\"%.1f\" text-anchor=\"end\" fill=\"#444\">option</text>\n", left - 6,
            strip_y + strip_h / 2 + 4);
    for (const PictureCell &c : p.cells) {
        const double x0 = xs(static_cast<double>(c.first)), x1 = xs(static_cast<double>(c.first + c.samples));
        // A cell is at least 0.3 wide, so a short block in a long stream does not vanish.
        appendf(o, "<rect x=\"%.2f\" y=\"%.1f\" width=\"%.2f\" height=\"%.1f\" fill=\"%s\">", x0, strip_y,
                std::max(x1 - x0, 0.3), strip_h, c.colour.c_str());
        if (!c.tip.empty()) o += "<title>" + xml_escape(c.tip) + "</title>";
        o += "</rect>\n";
        // Inset by 2 at top and bottom, so that the dashes lie inside the coloured cell.
        if (c.dashed)
            appendf(o, "<rect x=\"%.2f\" y=\"%.1f\" width=\"%.2f\" height=\"%.1f\" fill=\"none\" stroke=\"#555\" stroke-dasharray=\"3,2\"/>\n",
                    x0, strip_y + 2, std::max(x1 - x0, 0.3), strip_h - 4);
    }
    if (p.cut) {
        const double x0 = xs(static_cast<double>(*p.cut));
        appendf(o, "<line x1=\"%.2f\" y1=\"%.1f\" x2=\"%.2f\" y2=\"%.1f\" stroke=\"#d00\" stroke-width=\"2\" stroke-dasharray=\"6,3\"/>\n",
                x0, top, x0, strip_y + strip_h);
        // Past the middle the label goes to the left of the line, ending there, so that it does
        // not run off the right edge.
        const bool right_half = x0 > left + plot_w / 2;
        appendf(o, "<text x=\"%.2f\" y=\"%.1f\" fill=\"#d00\" text-anchor=\"%s\">%s</text>\n",
                right_half ? x0 - 4 : x0 + 4, top + 14, right_half ? "end" : "start", xml_escape(p.cut_label).c_str());
    }
    // The frame comes after the cells, which would otherwise paint over its edges.
    appendf(o, "<rect x=\"%.1f\" y=\"%.1f\" width=\"%.1f\" height=\"%.1f\" fill=\"none\" stroke=\"#888\"/>\n", left,
            strip_y, plot_w, strip_h);
    // Legend.
    for (size_t i = 0; i < p.legend.size(); ++i) {
        // Seven entries of 128 take 896 of the plot's 910 units; the eighth, i = 7, starts the
        // second row.
        const double x = left + static_cast<double>(i % per_row) * 128, y = legend_y + 22.0 * static_cast<double>(i / per_row);
        appendf(o, "<rect x=\"%.1f\" y=\"%.1f\" width=\"14\" height=\"14\" fill=\"%s\" stroke=\"#555\"/>\n", x, y - 11,
                p.legend[i].second.c_str());
        appendf(o, "<text x=\"%.1f\" y=\"%.1f\">%s</text>\n", x + 19, y, p.legend[i].first.c_str());
    }
    if (p.ros_note)
        appendf(o, "<text x=\"%.1f\" y=\"%.1f\" fill=\"#444\">dashed outline: a zero run to the end of its segment "
                   "(remainder-of-segment code)</text>\n",
                left, note_y);
    o += "</svg>\n";
    return o;
}

// Keeps the first 2000 blocks as they are; the next one moves them all into bins, and the strip
// stays binned from then on.
void Strip::add(const vorlix_format_block &b) {
    const Cell c{b.first_sample, b.samples, b.option, b.k, b.run_blocks, b.ros != 0, b.bits};
    // An empty block is dropped, because bin and cells both compute first + samples - 1, which
    // must not wrap below zero.
    if (c.samples == 0) return;
    if (!binned_ && exact_.size() < kExact) {
        exact_.push_back(c);
        return;
    }
    if (!binned_) {
        binned_ = true;
        // The kept blocks go in before the new one, in the order they came.
        for (const Cell &e : exact_) bin(e);
        exact_.clear();
    }
    bin(c);
}

// Either exact_ or bins_ is filled, never both, so the two loops do not draw over each other.
// Exact cells tell their size in bits; a bin stands for a span of samples and does not.
std::vector<PictureCell> Strip::cells(uint64_t total) const {
    std::vector<PictureCell> out;
    auto cell = [&](const Cell &c, uint64_t first, uint64_t samples, bool bits) {
        std::string tip = "samples " + std::to_string(first) + "-" + std::to_string(first + samples - 1) + ": " +
                          option_label(c.option, c.k, c.run, c.ros);
        if (bits) tip += ", " + std::to_string(c.bits) + " bits";
        out.push_back({first, samples, option_colour(c.option, c.k), c.option == VORLIX_OPT_ZERO && c.ros, tip});
    };
    for (const Cell &c : exact_) cell(c, c.first, c.samples, true);
    // Neighbouring bins with the same option, k and ros become one cell, whose tip takes the run
    // length from the first of them.
    for (size_t i = 0; i < bins_.size();) {
        size_t j = i + 1;
        while (j < bins_.size() && same(bins_[j], bins_[i])) ++j;
        // The last bin may reach past the stream's end. At width 64 with a total of 350, bins 3 to
        // 5 give samples 192 to 349, not 383.
        const uint64_t first = i * width_, end = std::min<uint64_t>(j * width_, total);
        if (end > first) cell(bins_[i], first, end - first, false);
        i = j;
    }
    return out;
}

// Keeps bins_[i] as the block that holds sample i * width_, doubling the width whenever a block
// would reach past the last of the 2048 bins.
void Strip::bin(const Cell &c) {
    for (;;) {
        const uint64_t last = (c.first + c.samples - 1) / width_;
        if (last < kBins) break;
        // At twice the width, bin i starts where bin 2 * i did, so the even bins move down and the
        // odd ones go. Reading at or ahead of the write makes this work in place.
        for (size_t i = 0; 2 * i < bins_.size(); ++i) bins_[i] = bins_[2 * i];
        // Rounded up: of 5 bins, those at 0, 2 and 4 stay, which makes 3.
        bins_.resize((bins_.size() + 1) / 2);
        width_ *= 2;
    }
    // Starts at the first bin that begins at or after the block. At width 64, samples 100 to 163
    // fill only bin 2, which begins at 128; a block in which no bin begins leaves no trace.
    for (uint64_t i = (c.first + width_ - 1) / width_; i * width_ < c.first + c.samples; ++i) {
        // Growing past a gap fills the bins between with this block as well.
        if (bins_.size() <= i) bins_.resize(i + 1, c);
        bins_[i] = c;
    }
}

}  // namespace cli
