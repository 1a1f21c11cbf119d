#include <algorithm>
#include <cinttypes>
#include <cstdarg>
#include <memory>
#include <cmath>
#include <cstdio>

#include "commands.hpp"
#include "common.hpp"
#include "packets.hpp"

namespace vorlix::cli {

const char *const kInspectHelp =
    R"(Usage: vorlix inspect [OPTIONS] [FILE]

Shows what a compressed packet (FILE, or standard input) holds, block by
block: sample range, option (split-sample k, zero-block run and its length
or the remainder-of-segment code, second extension, no compression), bits
used and reference samples; then a summary: option histogram, bits per
sample, compression ratio, how the packet ended and the bits left after
its last block.

Parameters: -l/--lci N, or -b/--block-size J and -r/--interval R, and
-s/--segment-size S, as for 'vorlix decode'.

Options:
  -n, --samples N        stop after N samples, as 'vorlix decode' does
      --json             write the report as JSON instead of text
  -g, --svg FILE         also draw the decoded samples, with a strip beneath
                         coloured by the option of each block, into FILE
                         (a self-contained SVG)
  -o, --output FILE      write the report to FILE (default: standard output)
  -h, --help             show this help

Exit status: 0 sound packet, 1 unreadable, empty or damaged packet (the
report is still written and names the damage), 2 usage error.
)";

namespace {

bool is_end_entry(const vorlix_block_info &b) { return b.exhausted && b.samples == 0; }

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

struct Summary {
    Histogram hist;
    uint32_t entries = 0;
    uint64_t bits_used = 0;
    Tail tail;
    double bits_per_sample = 0, ratio = 0;
};

Summary summarise(fmt::Bytes packet, const Decoded &d) {
    Summary s;
    for (const auto &b : d.blocks) {
        if (is_end_entry(b)) continue;
        s.hist.add(b);
        ++s.entries;
    }
    s.tail = packet_tail(packet, d);
    s.bits_used = static_cast<uint64_t>(packet.size()) * 8 - s.tail.bits;
    if (d.report.samples) {
        s.bits_per_sample = static_cast<double>(packet.size()) * 8 / d.report.samples;
        s.ratio = 2.0 * d.report.samples / static_cast<double>(packet.size());
    }
    return s;
}

std::string end_text(const Decoded &d, const Summary &s) {
    std::string t = d.report.end == VORLIX_END_CAPACITY ? "stopped at the sample count; " : "bits ran out; ";
    t += std::to_string(s.tail.bits) + " bits after the last block";
    if (s.tail.bits) t += s.tail.zero ? " (zero fill)" : " (NOT zero: suspect damage)";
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

std::string text_report(const std::string &name, fmt::Bytes packet, decode_params p, const Decoded &d,
                        const Summary &s) {
    std::string o;
    appendf(o, "%s: %zu bytes; %s\n", name.c_str(), packet.size(), lci_text(p).c_str());
    appendf(o, "%6s  %-13s  %-38s %7s  %s\n", "block", "samples", "option", "bits", "reference");
    uint32_t index = 0;
    for (const auto &b : d.blocks) {
        if (is_end_entry(b)) continue;
        char range[32];
        std::snprintf(range, sizeof range, "%u-%u", b.first_sample, b.first_sample + b.samples - 1);
        appendf(o, "%6u  %-13s  %-38s %7u", index++, range, option_label(b).c_str(), b.bits);
        if (b.has_ref) appendf(o, "  %u", b.ref_value);
        o += b.exhausted ? "  <- bits ran out in this block\n" : "\n";
    }
    const Histogram &h = s.hist;
    o += "summary:\n  options:";
    for (int k = 0; k < 14; ++k)
        if (h.k[k]) appendf(o, " k=%d: %u,", k, h.k[k]);
    appendf(o, " second extension: %u, no compression: %u, zero blocks: %u in %u run(s) (%u rest of segment)\n",
            h.second, h.nocomp, h.zero_blocks, h.zero_runs, h.ros);
    appendf(o, "  %u samples, %u blocks, %u reference samples\n", d.report.samples, d.report.blocks,
            d.report.refs_read);
    appendf(o, "  %" PRIu64 " of %zu bits used; %.3f bits/sample; compression ratio %.3f\n", s.bits_used,
            packet.size() * 8, s.bits_per_sample, s.ratio);
    appendf(o, "  end: %s\n", end_text(d, s).c_str());
    appendf(o, "  status: %s\n", d.problem.empty() ? "sound" : d.problem.c_str());
    return o;
}

std::string json_report(const std::string &name, fmt::Bytes packet, decode_params p, const Decoded &d,
                        const Summary &s) {
    static const char *names[] = {"zero", "second_extension", "split", "no_compression"};
    std::string o;
    appendf(o, "{\n  \"file\": \"%s\",\n  \"bytes\": %zu,\n", json_escape(name).c_str(), packet.size());
    appendf(o, "  \"params\": {\"block_size\": %d, \"ref_interval\": %d, \"segment_size\": %d, \"resolution\": %d, "
               "\"compression_mode\": %d},\n  \"blocks\": [",
            p.block_size, p.ref_interval, p.segment_size, p.resolution, p.compression_mode);
    bool first = true;
    for (const auto &b : d.blocks) {
        if (is_end_entry(b)) continue;
        appendf(o, "%s\n    {\"first_sample\": %u, \"samples\": %u, \"option\": \"%s\", \"k\": %d, "
                   "\"run_blocks\": %d, \"ros\": %s, \"bit_offset\": %" PRIu64 ", \"bits\": %u, ",
                first ? "" : ",", b.first_sample, b.samples, names[b.option & 3], b.k, b.run_blocks,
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
    appendf(o, "    \"samples\": %u, \"blocks\": %u, \"references\": %u, \"bits_used\": %" PRIu64
               ", \"bits_per_sample\": %.4f, \"compression_ratio\": %.4f,\n",
            d.report.samples, d.report.blocks, d.report.refs_read, s.bits_used, s.bits_per_sample, s.ratio);
    appendf(o, "    \"end\": \"%s\", \"bits_left\": %" PRIu64 ", \"fill_zero\": %s,\n",
            d.report.end == VORLIX_END_CAPACITY ? "capacity" : "exhausted", s.tail.bits,
            s.tail.zero ? "true" : "false");
    if (d.problem.empty()) o += "    \"problem\": null\n";
    else appendf(o, "    \"problem\": \"%s\"\n", json_escape(d.problem).c_str());
    o += "  }\n}\n";
    return o;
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

std::string svg_picture(const std::string &name, fmt::Bytes packet, decode_params p, const Decoded &d,
                        const Summary &s) {
    constexpr double W = 1000, left = 70, right = 20, top = 48, plot_h = 320, gap = 10, strip_h = 26;
    const double plot_w = W - left - right, strip_y = top + plot_h + gap;
    const std::vector<uint16_t> &v = d.samples;
    const size_t n = v.size();
    const double x_span = n > 1 ? static_cast<double>(n) : 1.0;
    auto xs = [&](double i) { return left + plot_w * i / x_span; };
    // The scale follows the sound samples: those of a block the bits ran out
    // in are noise and are drawn clipped.
    size_t sound = n;
    for (const auto &b : d.blocks)
        if (b.exhausted && b.samples > 0 && b.first_sample > 0) sound = std::min<size_t>(sound, b.first_sample);
    uint16_t lo = 0, hi = 1;
    if (n) {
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

    // Legend entries for the options present.
    std::vector<std::pair<std::string, const char *>> legend;
    for (int k = 0; k < 14; ++k)
        if (s.hist.k[k]) legend.push_back({"k=" + std::to_string(k), kSplitColours[k]});
    if (s.hist.second) legend.push_back({"second extension", kSecondColour});
    if (s.hist.zero_runs) legend.push_back({"zero run", kZeroColour});
    if (s.hist.nocomp) legend.push_back({"no compression", kNoCompColour});
    const double legend_y = strip_y + strip_h + 44;
    const int per_row = 7;
    const double H = legend_y + 22.0 * ((legend.size() + per_row - 1) / per_row) + 16;

    std::string o;
    appendf(o, "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"%.0f\" height=\"%.0f\" viewBox=\"0 0 %.0f %.0f\" "
               "font-family=\"DejaVu Sans, Arial, sans-serif\" font-size=\"12\">\n",
            W, H, W, H);
    appendf(o, "<rect width=\"%.0f\" height=\"%.0f\" fill=\"white\"/>\n", W, H);
    const std::string base = name.substr(name.rfind('/') == std::string::npos ? 0 : name.rfind('/') + 1);
    appendf(o, "<text x=\"%.0f\" y=\"20\" font-size=\"15\" font-weight=\"bold\">%s</text>\n", left,
            xml_escape(base.substr(0, 48)).c_str());
    appendf(o, "<text x=\"%.0f\" y=\"20\" text-anchor=\"end\" fill=\"#333\">%zu samples from %zu bytes; %s</text>\n",
            left + plot_w, n, packet.size(), lci_text(p).c_str());
    appendf(o, "<text x=\"%.0f\" y=\"38\" fill=\"%s\">%.3f bits/sample, ratio %.3f; %s</text>\n", left,
            d.problem.empty() ? "#333" : "#d00", s.bits_per_sample, s.ratio,
            xml_escape(d.problem.empty() ? end_text(d, s) : d.problem).c_str());
    // Frame, grid and axis labels.
    appendf(o, "<rect x=\"%.1f\" y=\"%.1f\" width=\"%.1f\" height=\"%.1f\" fill=\"#fafafa\" stroke=\"#888\"/>\n", left,
            top, plot_w, plot_h);
    const double ystep = nice_step(yhi - ylo, 8);
    for (double val = std::ceil(ylo / ystep) * ystep; val <= yhi; val += ystep) {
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
        if (b.exhausted) {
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
        appendf(o, "<text x=\"%.1f\" y=\"%.1f\" fill=\"#444\">dashed: zero run to the end of its segment</text>\n",
                left + 128.0 * std::min<size_t>(legend.size(), per_row), legend_y);
    o += "</svg>\n";
    return o;
}

}  // namespace

int run_inspect(int argc, char **argv) {
    std::vector<OptionSpec> specs = kParamOptions;
    specs.insert(specs.end(), {{"output", 'o', true}, {"samples", 'n', true}, {"json", 0, false}, {"svg", 'g', true}});
    Args args("inspect", specs, argc, argv);
    if (args.files().size() > 1) usage_error("inspect", "inspect takes one packet file");
    const decode_params p = params_from_args(args);
    const uint32_t expected = static_cast<uint32_t>(args.number("samples", VORLIX_MAX_SAMPLES, 0));
    if (args.has("samples") && expected == 0) usage_error("inspect", "--samples must be at least 1");
    const std::string in = args.files().empty() ? "" : args.files()[0];
    const std::string name = display_name(in);
    const std::vector<uint8_t> packet = read_packet(in);

    Decoded d;
    decode_packet(packet, p, expected, true, d);
    const Summary s = summarise(packet, d);
    Output out(args.get("output").value_or(""));
    std::unique_ptr<Output> svg;
    if (auto svg_path = args.get("svg")) {
        svg = std::make_unique<Output>(*svg_path);
        svg->write(svg_picture(name, packet, p, d, s));
    }
    out.write(args.has("json") ? json_report(name, packet, p, d, s) : text_report(name, packet, p, d, s));
    if (svg) svg->commit();
    out.commit();
    if (!d.problem.empty()) input_error(name + ": " + d.problem);
    return kExitOk;
}

}  // namespace vorlix::cli
