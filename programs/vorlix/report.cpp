// The text and JSON helpers and the option histogram of inspect (report.hpp).
#include "report.hpp"

#include <algorithm>
#include <cinttypes>
#include <cstdarg>
#include <cstdio>

namespace cli {

// Builds report text in strings the caller owns. Histogram::add only counts; text and json later
// turn the totals into one line or one JSON object through appendf, while the other functions
// format single strings and options. The only state kept between calls is in the Histogram, so its
// output covers the add calls made so far.
void appendf(std::string &out, const char *format, ...) {
    char buf[512];
    va_list ap;
    va_start(ap, format);
    const int n = std::vsnprintf(buf, sizeof buf, format, ap);
    va_end(ap);
    // vsnprintf returns the length the whole text would have had, so a text of 600 characters
    // gives n = 600 and the min appends the 511 that buf holds.
    if (n > 0) out.append(buf, std::min<size_t>(static_cast<size_t>(n), sizeof buf - 1));
}

std::string json_escape(const std::string &s) {
    std::string o;
    // With a signed char, UTF-8 bytes from 0x80 up would be negative and fall under the test for
    // control characters.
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

void Histogram::add(int32_t option, int32_t k_value, int64_t run_blocks, bool ros_code) {
    if (option == VORLIX_OPT_KSPLIT && k_value >= 0 && k_value < kMaxK) ++k[k_value];
    if (option == VORLIX_OPT_SECOND) ++second;
    if (option == VORLIX_OPT_NOCOMP) ++nocomp;
    if (option == VORLIX_OPT_ZERO) {
        // A negative run_blocks adds no blocks, where the cast alone would give a huge count; the
        // run is still counted.
        zero_blocks += static_cast<uint64_t>(std::max<int64_t>(run_blocks, 0));
        ++zero_runs;
        ros += ros_code ? 1 : 0;
    }
}

std::string Histogram::text() const {
    std::string o;
    for (int i = 0; i < kMaxK; ++i)
        if (k[i]) appendf(o, " k=%d: %" PRIu64 ",", i, k[i]);
    appendf(o, " second extension: %" PRIu64 ", no compression: %" PRIu64 ", zero blocks: %" PRIu64
               " in %" PRIu64 " run(s) (%" PRIu64 " rest of segment)",
            second, nocomp, zero_blocks, zero_runs, ros);
    return o;
}

std::string Histogram::json(int last_k) const {
    std::string o = "{";
    // Each entry brings its own trailing comma, so the object stays well formed even when no k is
    // written.
    for (int i = 0; i <= last_k && i < kMaxK; ++i) appendf(o, "\"k%d\": %" PRIu64 ", ", i, k[i]);
    appendf(o, "\"second_extension\": %" PRIu64 ", \"no_compression\": %" PRIu64 ", \"zero_blocks\": %" PRIu64
               ", \"zero_runs\": %" PRIu64 ", \"ros_runs\": %" PRIu64 "}",
            second, nocomp, zero_blocks, zero_runs, ros);
    return o;
}

std::string option_label(int32_t option, int32_t k, int64_t run_blocks, bool ros) {
    switch (option) {
    case VORLIX_OPT_ZERO:
        return ros ? "zero run, rest of segment (" + std::to_string(run_blocks) + " blocks)"
                   : "zero run of " + std::to_string(run_blocks) + " block(s)";
    case VORLIX_OPT_SECOND: return "second extension";
    case VORLIX_OPT_NOCOMP: return "no compression";
    default: return "split-sample k=" + std::to_string(k);
    }
}

}  // namespace cli
