#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <memory>
#include <optional>

#include "commands.hpp"
#include "common.hpp"
#include "packets.hpp"
#include "stream.hpp"

namespace vorlix::cli {

const char *const kInspectHelp =
    R"(Usage: vorlix inspect [OPTIONS] [FILE]

Shows what a compressed packet (FILE, or standard input) holds, block by
block: sample range, option (split-sample k, zero-block run and its length
or the remainder-of-segment code, second extension, no compression), bits
used and reference samples; then a summary: option histogram, bits per
sample, compression ratio, how the packet ended and the bits left after
its last complete block.

Parameters: -l/--lci N, or -b/--block-size J and -r/--interval R, and
-s/--segment-size S, as for 'vorlix decode'.

Options:
  -n, --samples N            stop after N samples, as 'vorlix decode' does
      --json                 write the report as JSON instead of text (with
                             --space-packets: an array, one per packet)
  -g, --svg FILE             also draw the decoded samples, with a strip
                             beneath coloured by the option of each block,
                             into FILE (a self-contained SVG); '-' writes
                             only the picture to standard output, and the
                             report then goes to -o FILE or nowhere
  -o, --output FILE          write the report to FILE (default: standard
                             output)
      --force                replace a read-only output file
  -S, --space-packets        the input is a file of Space Packets: one report
                             per packet, sequence gaps, and a stream summary
  -H, --secondary-header B   with -S: skip B bytes of secondary header in
                             packets whose flag says they hold one, as
                             'vorlix batch' does
  -a, --apid N               with -S: only the packets of this APID
  -h, --help                 show this help

Exit status: 0 sound packet(s), 1 unreadable or damaged packet (the report
is still written and names the damage), 2 usage error.
)";

namespace {

// Walk entries: the end-of-packet entry adds nothing; the cut block and a
// zero fill that reads as the start of a block are not complete.
bool is_end_entry(const vorlix_block_info &b) { return b.exhausted && b.samples == 0; }
bool is_complete(const vorlix_block_info &b) { return !b.exhausted; }
bool is_cut(const vorlix_block_info &b, const Decoded &d) {
    return b.exhausted && d.report.cut && b.first_sample == d.report.cut_sample;
}

std::string option_label(const vorlix_block_info &b) {
    switch (b.option) {
    case VORLIX_OPT_ZERO:
        return b.ros ? "zero run, rest of segment (" + std::to_string(b.run_blocks) + " blocks)"
                     : "zero run of " + std::to_string(b.run_blocks) + " block(s)";
    case VORLIX_OPT_SECOND: return "second extension";
    case VORLIX_OPT_NOCOMP: return "no compression";
    default: return "split-sample k=" + std::to_string(b.k);
    }
}

// Histogram keys in a fixed order: k=0..13, second extension, no compression, zero blocks.
struct Histogram {
    uint32_t k[14] = {};
    uint32_t second = 0, nocomp = 0, zero_blocks = 0, zero_runs = 0, ros = 0;
    void add(const vorlix_block_info &b) {
        if (b.option == VORLIX_OPT_KSPLIT && b.k >= 0 && b.k < 14) ++k[b.k];
        if (b.option == VORLIX_OPT_SECOND) ++second;
        if (b.option == VORLIX_OPT_NOCOMP) ++nocomp;
        if (b.option == VORLIX_OPT_ZERO) {
            zero_blocks += static_cast<uint32_t>(std::max(b.run_blocks, 0));
            ++zero_runs;
            ros += b.ros ? 1 : 0;
        }
    }
};

// Every count of the summary covers the same blocks: the complete ones.
struct Summary {
    Histogram hist;
    uint32_t blocks = 0, references = 0;
    uint64_t samples = 0, bits_used = 0, bits_left = 0;
    bool zero_fill = true;
    double bits_per_sample = 0, ratio = 0;
};

Summary summarise(fmt::Bytes packet, const Decoded &d) {
    Summary s;
    for (const auto &b : d.blocks) {
        if (!is_complete(b)) continue;
        s.hist.add(b);
        s.blocks += b.option == VORLIX_OPT_ZERO ? static_cast<uint32_t>(std::max(b.run_blocks, 1)) : 1;
        s.references += b.has_ref ? 1 : 0;
    }
    s.samples = d.samples.size();
    s.bits_used = d.report.complete_bits;
    s.bits_left = d.report.fill_bits;
    s.zero_fill = d.report.zero_fill != 0 || s.bits_left == 0;
    if (s.samples) {
        s.bits_per_sample = static_cast<double>(packet.size()) * 8 / static_cast<double>(s.samples);
        s.ratio = 2.0 * static_cast<double>(s.samples) / static_cast<double>(packet.size());
    }
    return s;
}

// One packet's findings: what was decoded, the damage with its hints, and a
// warning for a packet that holds more than was decoded.
struct Finding {
    std::string name;  // the file, or the Space Packet's label
    fmt::Bytes packet;
    Decoded d;
    Summary s;
    std::string problem, warning, gap;
    const StreamItem *item = nullptr;  // with --space-packets
};

std::string end_text(const Finding &f) {
    const Summary &s = f.s;
    std::string t = f.d.report.report.end == VORLIX_END_CAPACITY ? "stopped at the sample count; " : "bits ran out; ";
    t += std::to_string(s.bits_left) + " bits after the last complete block";
    if (s.bits_left) t += s.zero_fill ? " (zero fill)" : " (NOT zero: suspect damage)";
    return t;
}

std::string json_escape(const std::string &s) {
    std::string o;
    for (unsigned char c : s) {
        if (c == '"' || c == '\\') { o += '\\'; o += static_cast<char>(c); }
        else if (c < 0x20) { char b[8]; std::snprintf(b, sizeof b, "\\u%04x", c); o += b; }
        else o += static_cast<char>(c);
    }
    return o;
}

std::string json_string_or_null(const std::string &s) {
    if (s.empty()) return "null";
    std::string q(1, '"');
    return q.append(json_escape(s)).append(1, '"');
}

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

void appendf(std::string &out, const char *format, ...) __attribute__((format(printf, 2, 3)));
void appendf(std::string &out, const char *format, ...) {
    char buf[512];
    va_list ap;
    va_start(ap, format);
    const int n = std::vsnprintf(buf, sizeof buf, format, ap);
    va_end(ap);
    if (n > 0) out.append(buf, std::min<size_t>(static_cast<size_t>(n), sizeof buf - 1));
}

std::string text_report(const Finding &f, decode_params p) {
    const Decoded &d = f.d;
    const Summary &s = f.s;
    std::string o;
    appendf(o, "%s: %zu bytes; %s\n", f.name.c_str(), f.packet.size(), lci_text(p).c_str());
    if (!f.gap.empty()) appendf(o, "  %s\n", f.gap.c_str());
    if (!d.blocks.empty()) appendf(o, "%6s  %-13s  %-38s %7s  %s\n", "block", "samples", "option", "bits", "reference");
    uint32_t index = 0;
    for (const auto &b : d.blocks) {
        if (is_end_entry(b)) continue;
        char range[32];
        std::snprintf(range, sizeof range, "%u-%u", b.first_sample, b.first_sample + b.samples - 1);
        appendf(o, "%6u  %-13s  %-38s %7u", index++, range, option_label(b).c_str(), b.bits);
        if (b.has_ref) appendf(o, "  %u", b.ref_value);
        o += is_cut(b, d) ? "  <- bits ran out in this block\n" : b.exhausted ? "  <- zero fill, not a block\n" : "\n";
    }
    const Histogram &h = s.hist;
    o += "summary (complete blocks):\n  options:";
    for (int k = 0; k < 14; ++k)
        if (h.k[k]) appendf(o, " k=%d: %u,", k, h.k[k]);
    appendf(o, " second extension: %u, no compression: %u, zero blocks: %u in %u run(s) (%u rest of segment)\n",
            h.second, h.nocomp, h.zero_blocks, h.zero_runs, h.ros);
    appendf(o, "  %" PRIu64 " samples, %u blocks, %u reference samples\n", s.samples, s.blocks, s.references);
    appendf(o, "  %" PRIu64 " of %zu bits used; %.3f bits/sample; compression ratio %.3f\n", s.bits_used,
            f.packet.size() * 8, s.bits_per_sample, s.ratio);
    appendf(o, "  end: %s\n", end_text(f).c_str());
    if (!f.warning.empty()) appendf(o, "  warning: %s\n", f.warning.c_str());
    appendf(o, "  status: %s\n", f.problem.empty() ? "sound" : f.problem.c_str());
    return o;
}

std::string json_report(const Finding &f, decode_params p, const std::string &indent) {
    static const char *names[] = {"zero", "second_extension", "split", "no_compression"};
    const Decoded &d = f.d;
    const Summary &s = f.s;
    std::string o;
    appendf(o, "{\n  \"file\": \"%s\",\n", json_escape(f.name).c_str());
    if (const StreamItem *it = f.item) {
        if (it->sp.trailing)
            appendf(o, "  \"packet\": {\"index\": null, \"byte\": %zu, \"apid\": null, \"sequence\": null, "
                       "\"sequence_gap\": null},\n", it->sp.offset);
        else
            appendf(o, "  \"packet\": {\"index\": %zu, \"byte\": %zu, \"apid\": %u, \"sequence\": %u, "
                       "\"sequence_gap\": %s},\n",
                    it->index, it->sp.offset, it->sp.apid, it->sp.sequence, json_string_or_null(f.gap).c_str());
    }
    appendf(o, "  \"bytes\": %zu,\n", f.packet.size());
    appendf(o, "  \"params\": {\"block_size\": %d, \"ref_interval\": %d, \"segment_size\": %d, \"resolution\": %d, "
               "\"compression_mode\": %d},\n  \"blocks\": [",
            p.block_size, p.ref_interval, p.segment_size, p.resolution, p.compression_mode);
    bool first = true;
    for (const auto &b : d.blocks) {
        if (is_end_entry(b)) continue;
        appendf(o, "%s\n    {\"first_sample\": %u, \"samples\": %u, \"option\": \"%s\", \"k\": %s, "
                   "\"run_blocks\": %d, \"ros\": %s, \"bit_offset\": %" PRIu64 ", \"bits\": %u, ",
                first ? "" : ",", b.first_sample, b.samples, names[b.option & 3],
                b.option == VORLIX_OPT_KSPLIT ? std::to_string(b.k).c_str() : "null", b.run_blocks,
                b.ros ? "true" : "false", b.bit_offset, b.bits);
        if (b.has_ref) appendf(o, "\"reference\": %u, ", b.ref_value);
        else o += "\"reference\": null, ";
        appendf(o, "\"exhausted\": %s}", b.exhausted ? "true" : "false");
        first = false;
    }
    const Histogram &h = s.hist;
    o += "\n  ],\n  \"summary\": {\n    \"options\": {";
    for (int k = 0; k < 14; ++k) appendf(o, "\"k%d\": %u, ", k, h.k[k]);
    appendf(o, "\"second_extension\": %u, \"no_compression\": %u, \"zero_blocks\": %u, \"zero_runs\": %u, "
               "\"ros_runs\": %u},\n",
            h.second, h.nocomp, h.zero_blocks, h.zero_runs, h.ros);
    appendf(o, "    \"samples\": %" PRIu64 ", \"blocks\": %u, \"references\": %u, \"bits_used\": %" PRIu64
               ", \"bits_per_sample\": %.4f, \"compression_ratio\": %.4f,\n",
            s.samples, s.blocks, s.references, s.bits_used, s.bits_per_sample, s.ratio);
    appendf(o, "    \"end\": \"%s\", \"bits_left\": %" PRIu64 ", \"fill_zero\": %s, \"cut_sample\": %s,\n",
            d.report.report.end == VORLIX_END_CAPACITY ? "capacity" : "exhausted", s.bits_left,
            s.zero_fill ? "true" : "false", d.report.cut ? std::to_string(d.report.cut_sample).c_str() : "null");
    appendf(o, "    \"warning\": %s,\n", json_string_or_null(f.warning).c_str());
    appendf(o, "    \"problem\": %s\n", json_string_or_null(f.problem).c_str());
    o += "  }\n}";
    if (indent.empty()) return o + "\n";
    // Inside an array: every line one level deeper.
    std::string nested = indent;
    for (char c : o) {
        nested += c;
        if (c == '\n') nested += indent;
    }
    return nested;
}

// ---- picture ---------------------------------------------------------------

// Neighbouring k differ in hue and lightness, so that a change of k shows.
const char *kSplitColours[14] = {"#3b4cc0", "#6f8ff5", "#1f78b4", "#4fc3d9", "#138d75", "#5ccf8a", "#2e8b22",
                                 "#a6d854", "#b8860b", "#f2c12e", "#d9661f", "#f4a582", "#8c2d04", "#c2a5cf"};
const char *kZeroColour = "#b0b0b0", *kSecondColour = "#e377c2", *kNoCompColour = "#d62728";

double nice_step(double span, int max_ticks) {
    const double raw = span / max_ticks;
    if (raw <= 1) return 1;
    const double mag = std::pow(10, std::floor(std::log10(raw)));
    for (double m : {1.0, 2.0, 2.5, 5.0})
        if (m * mag >= raw) return m * mag;
    return 10 * mag;
}

const char *block_colour(const vorlix_block_info &b) {
    switch (b.option) {
    case VORLIX_OPT_ZERO: return kZeroColour;
    case VORLIX_OPT_SECOND: return kSecondColour;
    case VORLIX_OPT_NOCOMP: return kNoCompColour;
    default: return kSplitColours[std::clamp(b.k, 0, 13)];
    }
}

// Words of text in lines of at most width characters.
std::vector<std::string> wrap(const std::string &text, size_t width) {
    std::vector<std::string> lines;
    std::string line;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find(' ', at);
        if (end == std::string::npos) end = text.size();
        const std::string word = text.substr(at, end - at);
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

std::string svg_picture(const Finding &f, decode_params p) {
    const Decoded &d = f.d;
    const Summary &s = f.s;
    // The complete blocks' samples, then those of a cut block: noise, drawn
    // on a shaded ground and left out of the scale.
    std::vector<uint16_t> v = d.samples;
    v.insert(v.end(), d.cut_block.begin(), d.cut_block.end());
    const size_t n = v.size(), sound = d.samples.size();
    // About 7 pixels a character at 12 pixels: status lines of 120.
    const std::vector<std::string> status = wrap(f.problem.empty() ? end_text(f) : f.problem, 120);
    constexpr double W = 1000, left = 70, right = 20, plot_h = 320, gap = 10, strip_h = 26;
    const double top = 62 + 16.0 * static_cast<double>(status.size() - 1);
    const double plot_w = W - left - right, strip_y = top + plot_h + gap;
    const double x_span = n > 1 ? static_cast<double>(n) : 1.0;
    auto xs = [&](double i) { return left + plot_w * i / x_span; };
    uint16_t lo = 0, hi = 1;
    if (sound) {
        auto [a, b] = std::minmax_element(v.begin(), v.begin() + static_cast<ptrdiff_t>(sound));
        lo = *a;
        hi = *b;
    }
    double ylo = lo, yhi = hi;
    if (yhi - ylo < 2) { ylo -= 1; yhi += 1; }
    const double pad = (yhi - ylo) * 0.05;
    ylo -= pad;
    yhi += pad;
    auto ys = [&](double val) { return top + plot_h * (yhi - val) / (yhi - ylo); };

    // Legend entries for the options present; the note on the dashed
    // outline gets a row of its own, so that it is never cut off.
    std::vector<std::pair<std::string, const char *>> legend;
    for (int k = 0; k < 14; ++k)
        if (s.hist.k[k]) legend.push_back({"k=" + std::to_string(k), kSplitColours[k]});
    if (s.hist.second) legend.push_back({"second extension", kSecondColour});
    if (s.hist.zero_runs) legend.push_back({"zero run", kZeroColour});
    if (s.hist.nocomp) legend.push_back({"no compression", kNoCompColour});
    const double legend_y = strip_y + strip_h + 44;
    const int per_row = 7;
    const size_t rows = (legend.size() + per_row - 1) / per_row;
    const double note_y = legend_y + 22.0 * static_cast<double>(rows);
    const double H = note_y + (s.hist.ros ? 22 : 0) + 16 - (rows ? 0 : 22);

    std::string o;
    appendf(o, "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"%.0f\" height=\"%.0f\" viewBox=\"0 0 %.0f %.0f\" "
               "font-family=\"DejaVu Sans, Arial, sans-serif\" font-size=\"12\">\n",
            W, H, W, H);
    appendf(o, "<rect width=\"%.0f\" height=\"%.0f\" fill=\"white\"/>\n", W, H);
    const std::string base = f.name.substr(f.name.rfind('/') == std::string::npos ? 0 : f.name.rfind('/') + 1);
    appendf(o, "<text x=\"%.0f\" y=\"20\" font-size=\"15\" font-weight=\"bold\">%s</text>\n", left,
            xml_escape(base.substr(0, 100)).c_str());
    appendf(o, "<text x=\"%.0f\" y=\"38\" fill=\"#333\">%zu samples from %zu bytes; %s; %.3f bits/sample, ratio %.3f</text>\n",
            left, sound, f.packet.size(), lci_text(p).c_str(), s.bits_per_sample, s.ratio);
    for (size_t i = 0; i < status.size(); ++i)
        appendf(o, "<text x=\"%.0f\" y=\"%.0f\" fill=\"%s\">%s</text>\n", left, 54 + 16.0 * static_cast<double>(i),
                f.problem.empty() ? "#333" : "#d00", xml_escape(status[i]).c_str());
    // Frame, grid and axis labels.
    appendf(o, "<rect x=\"%.1f\" y=\"%.1f\" width=\"%.1f\" height=\"%.1f\" fill=\"#fafafa\" stroke=\"#888\"/>\n", left,
            top, plot_w, plot_h);
    const double ystep = nice_step(yhi - ylo, 8);
    for (double t = std::ceil(ylo / ystep); t * ystep <= yhi; ++t) {
        // Samples lie in 0..65535: no tick outside it, and never "-0".
        const double val = t * ystep + 0.0;
        if (val < 0 || val > 65535) continue;
        const double y = ys(val);
        appendf(o, "<line x1=\"%.1f\" y1=\"%.1f\" x2=\"%.1f\" y2=\"%.1f\" stroke=\"#e0e0e0\"/>\n", left, y,
                left + plot_w, y);
        appendf(o, "<text x=\"%.1f\" y=\"%.1f\" text-anchor=\"end\" fill=\"#444\">%.0f</text>\n", left - 6, y + 4, val);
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
    if (sound < n)
        appendf(o, "<rect x=\"%.2f\" y=\"%.1f\" width=\"%.2f\" height=\"%.1f\" fill=\"#fde0e0\"/>\n", xs(static_cast<double>(sound)),
                top, xs(static_cast<double>(n)) - xs(static_cast<double>(sound)), plot_h);
    if (n) {
        o += "<polyline clip-path=\"url(#plot)\" fill=\"none\" stroke=\"#1f4e9c\" stroke-width=\"1\" stroke-linejoin=\"round\" points=\"";
        const size_t columns = static_cast<size_t>(plot_w);
        auto point = [&](double i, double val) { appendf(o, "%.2f,%.2f ", xs(i + 0.5), ys(val)); };
        if (n <= 2 * columns) {
            for (size_t i = 0; i < n; ++i) point(static_cast<double>(i), v[i]);
        } else {
            for (size_t c = 0; c < columns; ++c) {
                const size_t a = n * c / columns, b = n * (c + 1) / columns;
                if (a >= b) continue;
                auto [mn, mx] = std::minmax_element(v.begin() + static_cast<ptrdiff_t>(a),
                                                    v.begin() + static_cast<ptrdiff_t>(b));
                point(static_cast<double>(a), v[a]);
                if (mn < mx) { point(static_cast<double>(mn - v.begin()), *mn); point(static_cast<double>(mx - v.begin()), *mx); }
                else { point(static_cast<double>(mx - v.begin()), *mx); point(static_cast<double>(mn - v.begin()), *mn); }
                point(static_cast<double>(b - 1), v[b - 1]);
            }
        }
        o += "\"/>\n";
    }
    // The option strip, one rectangle per block or run.
    appendf(o, "<text x=\"%.1f\" y=\"%.1f\" text-anchor=\"end\" fill=\"#444\">option</text>\n", left - 6,
            strip_y + strip_h / 2 + 4);
    for (const auto &b : d.blocks) {
        if (is_end_entry(b)) continue;
        const double x0 = xs(b.first_sample), x1 = xs(b.first_sample + b.samples);
        appendf(o, "<rect x=\"%.2f\" y=\"%.1f\" width=\"%.2f\" height=\"%.1f\" fill=\"%s\"><title>samples %u-%u: %s, %u bits</title></rect>\n",
                x0, strip_y, std::max(x1 - x0, 0.3), strip_h, block_colour(b), b.first_sample,
                b.first_sample + b.samples - 1, xml_escape(option_label(b)).c_str(), b.bits);
        if (b.option == VORLIX_OPT_ZERO && b.ros)
            appendf(o, "<rect x=\"%.2f\" y=\"%.1f\" width=\"%.2f\" height=\"%.1f\" fill=\"none\" stroke=\"#555\" stroke-dasharray=\"3,2\"/>\n",
                    x0, strip_y + 2, std::max(x1 - x0, 0.3), strip_h - 4);
        if (is_cut(b, d)) {
            appendf(o, "<line x1=\"%.2f\" y1=\"%.1f\" x2=\"%.2f\" y2=\"%.1f\" stroke=\"#d00\" stroke-width=\"2\" stroke-dasharray=\"6,3\"/>\n",
                    x0, top, x0, strip_y + strip_h);
            const bool right_half = x0 > left + plot_w / 2;
            appendf(o, "<text x=\"%.2f\" y=\"%.1f\" fill=\"#d00\" text-anchor=\"%s\">bits ran out here</text>\n",
                    right_half ? x0 - 4 : x0 + 4, top + 14, right_half ? "end" : "start");
        }
    }
    appendf(o, "<rect x=\"%.1f\" y=\"%.1f\" width=\"%.1f\" height=\"%.1f\" fill=\"none\" stroke=\"#888\"/>\n", left,
            strip_y, plot_w, strip_h);
    // Legend.
    for (size_t i = 0; i < legend.size(); ++i) {
        const double x = left + static_cast<double>(i % per_row) * 128, y = legend_y + 22.0 * static_cast<double>(i / per_row);
        appendf(o, "<rect x=\"%.1f\" y=\"%.1f\" width=\"14\" height=\"14\" fill=\"%s\" stroke=\"#555\"/>\n", x, y - 11,
                legend[i].second);
        appendf(o, "<text x=\"%.1f\" y=\"%.1f\">%s</text>\n", x + 19, y, legend[i].first.c_str());
    }
    if (s.hist.ros)
        appendf(o, "<text x=\"%.1f\" y=\"%.1f\" fill=\"#444\">dashed outline: a zero run to the end of its segment "
                   "(remainder-of-segment code)</text>\n",
                left, note_y);
    o += "</svg>\n";
    return o;
}

constexpr const char *kSpaceAdvice = "give --space-packets";

void inspect_packet(Finding &f, decode_params p, uint32_t expected, bool bare, bool allow_fewer) {
    walk_blocks(f.packet, p, expected, f.d);
    f.s = summarise(f.packet, f.d);
    const char *advice = bare ? kSpaceAdvice : nullptr;
    if (!f.d.problem.empty())
        f.problem = f.d.problem + damage_hints(f.packet, p, expected, allow_fewer, advice);
    else if (bare)
        f.problem = space_packet_file(f.packet, p, kSpaceAdvice);
    if (f.problem.empty() && f.d.more_data)
        f.warning = more_data_text(f.d, expected) + damage_hints(f.packet, p, expected, allow_fewer, advice);
}

}  // namespace

int run_inspect(int argc, char **argv) {
    const std::vector<OptionSpec> specs = options_of(
        {&kParamOptions, &kOutputOptions, &kStreamOptions},
        {{"samples", 'n', true}, {"json", 0, false}, {"svg", 'g', true}});
    Args args("inspect", specs, argc, argv);
    if (args.files().size() > 1) usage_error("inspect", "inspect takes one file");
    const bool space = args.has("space-packets");
    const StreamOptions so = stream_options(args);
    const decode_params p = params_from_args(args);
    const uint32_t expected = static_cast<uint32_t>(args.number("samples", VORLIX_MAX_SAMPLES, 0));
    if (args.has("samples") && expected == 0) usage_error("inspect", "--samples must be at least 1");
    const std::optional<std::string> svg_path = args.path("svg");
    if (svg_path && space) usage_error("inspect", "--svg draws one packet; it does not go with --space-packets");
    // The picture alone may go to standard output; the report then needs a file.
    const bool svg_to_stdout = svg_path && is_stdout(*svg_path);
    const std::optional<std::string> report_path = args.path("output");
    if (svg_to_stdout && report_path && is_stdout(*report_path))
        usage_error("inspect", "--svg - and -o - would both write to standard output");
    if (svg_path && report_path && !svg_to_stdout && *svg_path == *report_path)
        usage_error("inspect", "--svg and --output name the same file");
    const bool write_report = !svg_to_stdout || report_path;
    const bool json = args.has("json");
    const std::string in = args.files().empty() ? "-" : args.files()[0];
    const std::string name = display_name(in);
    const std::vector<uint8_t> input = read_input(in);

    const bool force = args.has("force");
    std::unique_ptr<Output> out;
    if (write_report) out = std::make_unique<Output>(report_path.value_or("-"), force);
    // The packets to report, one at a time: the file itself, or its Space
    // Packets (a stream's reports are written as they come, never all held).
    std::string report, messages;
    auto flush = [&](bool always) {
        if (!always && report.size() < (1u << 20)) return;
        if (out) out->write(report);
        report.clear();
    };
    size_t damaged = 0, packets = 0;
    Finding f;
    auto add = [&](size_t i) {
        const bool trailing = f.item && f.item->sp.trailing;
        packets += trailing ? 0 : 1;
        damaged += !f.problem.empty() && !trailing ? 1 : 0;
        if (json && space) report.append(i ? ",\n" : "[\n").append(json_report(f, p, "  "));
        else if (json) report += json_report(f, p, "");
        else report.append(i ? "\n" : "").append(text_report(f, p));
        flush(false);
        if (!f.warning.empty()) messages += "vorlix: " + f.name + ": warning: " + f.warning + "\n";
        if (!f.problem.empty() && (!f.item || !f.item->quiet)) messages += "vorlix: " + f.name + ": " + f.problem + "\n";
    };
    StreamPlan plan;
    if (space) {
        if (input.empty()) input_error(name + ": empty file");
        plan = plan_stream(name, input, so);
        for (const std::string &w : plan.warnings) std::fprintf(stderr, "vorlix: %s: warning: %s\n", name.c_str(), w.c_str());
        for (size_t i = 0; i < plan.items.size(); ++i) {
            const StreamItem &it = plan.items[i];
            f.item = &it;
            f.name = it.label;
            f.gap = it.gap;
            f.problem.clear();
            f.warning.clear();
            f.packet = {};
            f.d.reset();
            f.d.samples.clear();
            f.s = Summary{};
            if (!it.problem.empty()) f.problem = it.problem;
            else {
                f.packet = fmt::Bytes(input.data() + it.sp.data_offset, it.sp.data_size);
                inspect_packet(f, p, expected, false, it.last_of_apid);
            }
            add(i);
        }
    } else {
        f.name = name;
        f.packet = input;
        inspect_packet(f, p, expected, true, false);
        add(0);
    }
    if (space && json) report += plan.items.empty() ? "[]\n" : "\n]\n";
    const std::string counts = std::to_string(packets) + " packet(s), " + std::to_string(damaged) + " damaged" +
                               stream_counts(plan);
    if (space && !json) {
        report += "\nstream summary: " + counts + "\n";
        for (const std::string &w : plan.warnings) report += "  warning: " + w + "\n";
    }

    flush(true);
    std::unique_ptr<Output> svg;
    if (svg_path) {
        svg = std::make_unique<Output>(*svg_path, force);
        svg->write(svg_picture(f, p));
    }
    if (svg) svg->commit();
    if (out) out->commit();
    std::fputs(messages.c_str(), stderr);
    if (space && json) std::fprintf(stderr, "vorlix: %s: %s\n", name.c_str(), counts.c_str());
    if (space && packets == 0) {
        std::fprintf(stderr, "vorlix: %s: no packet was inspected\n", name.c_str());
        return kExitInput;
    }
    return damaged || plan.trailing ? kExitInput : kExitOk;
}

}  // namespace vorlix::cli
