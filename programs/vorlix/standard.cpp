/*
 * Turns the command line into the description of a standard stream and reports what such a stream
 * holds. The option checks end in a Standard, which pairs the library's format (f) with the layout
 * of the samples in memory (layout). Inspecting walks the stream once through the library, which
 * calls back per block to fill the report text, the histogram and the option strip. The status and
 * report of that walk become a verdict, a problem or a warning, worded by the small message
 * functions. A picture needs a second pass that decodes the samples.
 */
#include "standard.hpp"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <exception>
#include <memory>
#include <new>
#include <optional>

#include "report.hpp"

namespace vorlix::cli {

// Any one of these selects a standard stream. block-size is not among them, so giving it alone
// does not. The order counts in messages: trigger names the first one that was given, so bits
// comes before rsi.
const std::vector<OptionSpec> kFormatOptions = {
    {"bits", 0, true},          {"rsi", 0, true},        {"signed", 0, false}, {"msb", 0, false},
    {"3byte", 0, false},        {"no-preprocess", 0, false}, {"restricted", 0, false},
    {"pad-rsi", 0, false}};

bool standard_mode(const Args &args) {
    for (const OptionSpec &o : kFormatOptions)
        if (args.has(o.name)) return true;
    return false;
}

namespace {

// --samples at most: 2^40 samples (4 TiB of 32-bit samples).
constexpr uint64_t kMaxCount = uint64_t{1} << 40;

}  // namespace

// The option that chose standard streams, for messages.
static std::string trigger(const Args &args) {
    for (const OptionSpec &o : kFormatOptions)
        if (args.has(o.name)) return std::string("--") + o.name;
    return "";
}

void refuse_aec_habits(const Args &args) {
    const std::string &cmd = args.command();
    // Tested before standard_mode, so that -j is also caught when no format option was given at
    // all. With --block-size or --lci present, -j passes as a thread count.
    if (args.by_letter("jobs") && !args.has("block-size") && !args.has("lci"))
        usage_error(cmd, "-j is the number of threads here" + aec_flag_hint('j') +
                             "; a standard stream needs --bits N, --block-size J and --rsi R");
    if (!standard_mode(args)) return;
    // Letters that are packet options here and stream options in aec.
    for (const char *name : {"interval", "segment-size", "packet-samples"})
        if (args.by_letter(name)) {
            // Picked by the first character of the long name: interval gives r, segment-size gives
            // s, and packet-samples gives p.
            const char letter = *name == 'i' ? 'r' : *name == 's' ? 's' : 'p';
            usage_error(cmd, std::string("--") + name + " belongs to packets; -" + letter + " is its short form here" +
                                 aec_flag_hint(letter));
        }
    // A count equal to the width is aec's -n, never a stream's length.
    if (args.by_letter("samples") && args.has("bits") && *args.get("samples") == *args.get("bits")) {
        // The two values are compared as typed, and only the short letter counts: -n 16 --bits 16
        // is refused, while --samples 16 --bits 16 passes.
        const std::string n = *args.get("samples");
        usage_error(cmd, "-n " + n + " with --bits " + n + ": did you mean --bits? -n is a sample count here" +
                             aec_flag_hint('n') + "; --samples " + n + " asks for " + n + " samples");
    }
    if (args.by_letter("samples") && !args.has("bits"))
        usage_error(cmd, "-n is a sample count here" + aec_flag_hint('n') +
                             "; a standard stream needs --bits N, --block-size J and --rsi R");
}

std::string one_stream_text(const std::string &command, const std::string &what) {
    return command + " takes one " + what + " file; name the output with -o FILE (aec's SOURCE DEST is SOURCE -o DEST here)";
}

// The format from the options; packet_only names what standard streams refuse.
Standard standard_from_args(const Args &args, std::initializer_list<const char *> packet_only) {
    const std::string &cmd = args.command();
    for (const char *name : packet_only)
        if (args.has(name))
            usage_error(cmd, std::string("--") + name + " belongs to packets; a standard stream (chosen by " +
                                 trigger(args) + ") takes --bits N, --block-size J and --rsi R instead");
    // The fallbacks 1, 8 and 1 lie inside the ranges tested below. An option that is left out
    // therefore passes those tests and is named with the other missing ones, while a value out of
    // range is certain to have been given, which the messages rely on when they print it.
    const uint64_t n = args.number("bits", UINT32_MAX, 1), J = args.number("block-size", UINT32_MAX, 8),
                   rsi = args.number("rsi", UINT32_MAX, 1);
    if (n < 1 || n > 32) usage_error(cmd, "--bits " + *args.get("bits") + ": samples have 1 to 32 bits");
    if (J != 8 && J != 16 && J != 32 && J != 64)
        usage_error(cmd, "--block-size " + *args.get("block-size") +
                             ": blocks of a standard stream hold 8, 16, 32 or 64 samples" +
                             (J > 64 && args.by_letter("block-size") ? aec_flag_hint('b') : ""));
    if (rsi < 1 || rsi > 4096)
        usage_error(cmd, "--rsi " + *args.get("rsi") + ": a reference sample interval holds 1 to 4096 blocks");
    std::string missing;
    for (const char *name : {"bits", "block-size", "rsi"})
        if (!args.has(name)) missing += std::string(missing.empty() ? "" : ", ") + "--" + name;
    if (!missing.empty())
        usage_error(cmd, "a standard stream (chosen by " + trigger(args) +
                             ") needs --bits N, --block-size J and --rsi R; missing: " + missing);
    // Above 8 bits the flag is taken and has no effect (GRIB2 masks 24, 28, 30).
    if (args.has("restricted") && n > 4 && n <= 8)
        usage_error(cmd, "--restricted: the restricted set of code options is for 1 to 4 bits per sample, not " +
                             std::to_string(n) + " (above 8 bits the flag is taken and has no effect)");
    // value_layout is asked without the three-byte choice, so the message tells the width such
    // samples take anyway: 2 bytes for 12 bits, 4 for 30.
    if (args.has("3byte") && (n < 17 || n > 24))
        usage_error(cmd, "--3byte stores 17- to 24-bit samples in 3 bytes; these have " + std::to_string(n) +
                             " bits and take " + std::to_string(fmt::value_layout(static_cast<uint32_t>(n), false, false, false).storage) +
                             " byte(s): leave --3byte out (a GRIB2 options mask sets it at every width)");
    Standard s;
    s.f.bits_per_sample = static_cast<int32_t>(n);
    s.f.block_size = static_cast<int32_t>(J);
    s.f.rsi = static_cast<int32_t>(rsi);
    const std::pair<const char *, uint32_t> flags[] = {
        {"signed", VORLIX_FMT_SIGNED},         {"3byte", VORLIX_FMT_3BYTE},     {"msb", VORLIX_FMT_MSB},
        {"restricted", VORLIX_FMT_RESTRICTED}, {"pad-rsi", VORLIX_FMT_PAD_RSI}};
    for (const auto &[name, bit] : flags)
        if (args.has(name)) s.f.flags |= bit;
    // The option is a negative and the flag a positive, so the preprocessor is on unless it is
    // switched off; param_text turns this round again.
    if (!args.has("no-preprocess")) s.f.flags |= VORLIX_FMT_PREPROCESS;
    // The library has the last word on what a format is.
    size_t none = 0;
    // A decode of no bytes into no room asks only whether the library accepts the parameters. Any
    // status other than VORLIX_OK ends as a usage error in the library's own words.
    if (const int32_t st = vorlix_format_decode(nullptr, 0, &s.f, nullptr, 0, &none); st != VORLIX_OK)
        usage_error(cmd, vorlix_strerror(st));
    // The layout must agree with the flags handed to the library, since decoded bytes are read
    // through it: 20-bit samples take 3 bytes with --3byte and 4 without.
    s.layout = fmt::value_layout(static_cast<uint32_t>(n), args.has("signed"), args.has("3byte"), args.has("msb"));
    return s;
}

bool has(const Standard &s, uint32_t flag) { return (s.f.flags & flag) != 0; }

// "12-bit unsigned samples (2 bytes, LSB first); blocks of 16; 64 blocks an interval; preprocessor"
std::string format_text(const Standard &s) {
    std::string t = std::to_string(s.f.bits_per_sample) + "-bit " + (has(s, VORLIX_FMT_SIGNED) ? "signed" : "unsigned") +
                    " samples (" + std::to_string(s.layout.storage) + " byte" +
                    // One byte has no byte order.
                    (s.layout.storage > 1 ? std::string("s, ") + (has(s, VORLIX_FMT_MSB) ? "MSB" : "LSB") + " first" : "") +
                    "); blocks of " + std::to_string(s.f.block_size) +
                    "; " + std::to_string(s.f.rsi) + " block(s) an interval; " +
                    (has(s, VORLIX_FMT_PREPROCESS) ? "preprocessor" : "no preprocessor");
    if (has(s, VORLIX_FMT_RESTRICTED))
        t += s.f.bits_per_sample <= 4 ? "; restricted options" : "; restricted flag (no effect above 8 bits)";
    if (has(s, VORLIX_FMT_PAD_RSI)) t += "; intervals padded to bytes";
    return t;
}

// The options that give this format, for a command to paste.
std::string param_text(const Standard &s) {
    std::string t = "--bits " + std::to_string(s.f.bits_per_sample) + " --block-size " +
                    std::to_string(s.f.block_size) + " --rsi " + std::to_string(s.f.rsi);
    if (has(s, VORLIX_FMT_SIGNED)) t += " --signed";
    if (has(s, VORLIX_FMT_MSB)) t += " --msb";
    if (has(s, VORLIX_FMT_3BYTE)) t += " --3byte";
    if (!has(s, VORLIX_FMT_PREPROCESS)) t += " --no-preprocess";
    if (has(s, VORLIX_FMT_RESTRICTED)) t += " --restricted";
    if (has(s, VORLIX_FMT_PAD_RSI)) t += " --pad-rsi";
    return t;
}

std::optional<uint64_t> count_option(const Args &args) {
    // No value means that the walk runs until the bits end; verdict judges such an end differently
    // from one before a given count.
    if (!args.has("samples")) return std::nullopt;
    const uint64_t n = args.number("samples", kMaxCount, 0);
    if (n == 0) usage_error(args.command(), "--samples must be at least 1");
    return n;
}

// The largest k the format's option identifiers name: the histogram's keys.
static int last_k(const Standard &s) {
    const int n = s.f.bits_per_sample;
    // The number of bits in an option identifier: 3, 4 or 5 for widths up to 8, 16 and 32, and 1
    // or 2 in the restricted set. Above 4 bits the restricted flag makes no difference to it.
    const int id = has(s, VORLIX_FMT_RESTRICTED) && n <= 4 ? (n <= 2 ? 1 : 2) : n <= 8 ? 3 : n <= 16 ? 4 : 5;
    // Of the 2^id identifiers one is for the low-entropy options and one for no compression, and k
    // starts at 0. An id of 3 gives k up to 5, 4 gives 13 and 5 gives 29; an id of 1 gives -1,
    // which means no split option at all.
    return (1 << id) - 3;
}

// ---- what the bits say -----------------------------------------------------

std::string samples_before(uint64_t w, Held held) {
    if (!w) return "; nothing was written";
    const std::string t = "; the output holds the " + std::to_string(w) + " samples before it";
    switch (held) {
    case Held::Verified: return t + ", each span verified by the index's sums";
    case Held::Cut:
        return t + ": exact if the stream was only cut short, unverified if it is damaged (the format has no "
                   "checksum; --index FILE verifies)";
    case Held::Unverified: break;
    }
    return t + ", unverified: the format has no checksum, and damage can decode to wrong samples before the code "
               "that shows it (--index FILE verifies)";
}

std::string cut_text(uint64_t at, uint64_t count) {
    return "stream cut short: its bits run out in the block at sample " + std::to_string(at) + ", before the " +
           std::to_string(count) + " samples asked for";
}

std::string ragged_text(uint64_t at) {
    return "truncated or damaged stream: its bits run out inside the block at sample " + std::to_string(at) +
           " (the bits after the last complete block are not zero fill)";
}

std::string invalid_text(uint64_t at) {
    return "damaged stream, or other format parameters: the block at sample " + std::to_string(at) +
           " holds a code that no encoder writes";
}

std::string no_block_text(uint64_t bytes) { return bytes ? "the stream holds no complete block" : "empty stream"; }

std::string more_text(uint64_t count) {
    return "the bits after the " + std::to_string(count) +
           " samples are not zero fill: the stream holds more, or other format parameters fit it";
}

fmt::SampleFormat standard_output_format(const Args &args, const std::string &out_path, const Standard &s) {
    const fmt::SampleFormat f = output_format(args, out_path, s.layout);
    // append_values needs a non-zero wav_bits for WAV, so widths such as 12 are turned away here.
    if (f == fmt::SampleFormat::Wav && !fmt::wav_bits(s.layout))
        usage_error(args.command(), "WAV holds PCM of 8, 16, 24 or 32 bits; these are " +
                                        std::to_string(s.f.bits_per_sample) + "-bit samples (use raw, csv or npy)");
    return f;
}

namespace {

// A walk's verdict: the damage (empty when sound) and a warning for a sound
// stream that holds more than was read.
struct Verdict {
    // At most one of the two is set; both empty means a sound stream with nothing to add.
    std::string problem, warning;
};

// Running out of bits is damage only against a given count. Without one, walk asks for SIZE_MAX
// samples and the truncated status is the normal end: 1000 samples followed by zero fill pass as
// sound, while non-zero bits after the last block, or no block at all, are problems. The order of
// the tests carries this, and the last one warns when a count was reached but the bits left over
// are not zero.
Verdict verdict(int32_t st, const vorlix_format_report &rep, std::optional<uint64_t> count, size_t bytes) {
    Verdict v;
    if (st == VORLIX_ERR_DATA) v.problem = invalid_text(rep.samples);
    else if (st == VORLIX_ERR_TRUNCATED && count) v.problem = cut_text(rep.samples, *count);
    else if (st == VORLIX_ERR_TRUNCATED && !rep.zero_fill) v.problem = ragged_text(rep.samples);
    else if (st == VORLIX_ERR_TRUNCATED && rep.samples == 0) v.problem = no_block_text(bytes);
    else if (st != VORLIX_OK && st != VORLIX_ERR_TRUNCATED) v.problem = vorlix_strerror(st);
    else if (!rep.zero_fill) v.warning = more_text(rep.samples);
    return v;
}

vorlix_format_report walk(const std::vector<uint8_t> &in, const Standard &s, std::optional<uint64_t> count,
                          int32_t &status, vorlix_format_visit visit = nullptr, void *user = nullptr) {
    vorlix_format_report rep{};
    rep.size = sizeof rep;
    status = vorlix_format_inspect(in.data(), in.size(), &s.f, count ? static_cast<size_t>(*count) : SIZE_MAX, visit,
                                   user, &rep);
    return rep;
}

// Room for count samples; pages that the decoder never writes cost nothing.
std::unique_ptr<uint8_t[]> room_for(uint64_t count, const Standard &s, const std::string &name) {
    const uint64_t bytes = count * s.layout.storage;
    // Plain new leaves the bytes uninitialised, where make_unique would write zeros to every page.
    // nothrow turns a refused request into the message below instead of an exception, and zero
    // samples still ask for one byte.
    uint8_t *p = bytes <= SIZE_MAX ? new (std::nothrow) uint8_t[static_cast<size_t>(std::max<uint64_t>(bytes, 1))] : nullptr;
    if (!p) input_error(name + ": cannot hold " + std::to_string(count) + " samples in memory");
    return std::unique_ptr<uint8_t[]>(p);
}

std::string bits_text(const vorlix_format_report &rep) {
    std::string t = std::to_string(rep.fill_bits) + " bits after the last complete block";
    if (rep.fill_bits) t += rep.zero_fill ? " (zero fill)" : " (NOT zero: suspect damage)";
    return t;
}

}  // namespace

// ---- inspect -----------------------------------------------------------------

namespace {

// The option strip of a picture: one cell per block while they are few, else
// the block at the start of each of at most 2048 equal spans of samples.
class Strip {
  public:
    // Blocks are kept one by one up to 2000. The next one switches to bins for good: the stored
    // cells are replayed in their order and then cleared, so cells finds its data in only one of
    // the two lists.
    void add(const vorlix_format_block &b) {
        const Cell c{b.first_sample, b.samples, b.option, b.k, b.run_blocks, b.ros != 0, b.bits};
        // An empty block has no last sample, and first + samples - 1 in bin would wrap for one at
        // sample 0.
        if (c.samples == 0) return;
        if (!binned_ && exact_.size() < kExact) {
            exact_.push_back(c);
            return;
        }
        if (!binned_) {
            binned_ = true;
            for (const Cell &e : exact_) bin(e);
            exact_.clear();
        }
        bin(c);
    }

    // total is the number of samples in the stream and limits the last bin. Exact cells show their
    // size in bits; a binned cell stands for a span that may hold many blocks, so its tip leaves
    // the bits out.
    std::vector<PictureCell> cells(uint64_t total) const {
        std::vector<PictureCell> out;
        auto cell = [&](const Cell &c, uint64_t first, uint64_t samples, bool bits) {
            std::string tip = "samples " + std::to_string(first) + "-" + std::to_string(first + samples - 1) + ": " +
                              option_label(c.option, c.k, c.run, c.ros);
            if (bits) tip += ", " + std::to_string(c.bits) + " bits";
            out.push_back({first, samples, option_colour(c.option, c.k), c.option == VORLIX_OPT_ZERO && c.ros, tip});
        };
        for (const Cell &c : exact_) cell(c, c.first, c.samples, true);
        for (size_t i = 0; i < bins_.size();) {
            // Neighbouring bins with the same option, k and ros become one cell.
            size_t j = i + 1;
            while (j < bins_.size() && same(bins_[j], bins_[i])) ++j;
            // The last bin may reach past the end: with a width of 4 and 10 samples, bin 2 covers
            // 8 to 11 and is cut to 8 and 9.
            const uint64_t first = i * width_, end = std::min<uint64_t>(j * width_, total);
            if (end > first) cell(bins_[i], first, end - first, false);
            i = j;
        }
        return out;
    }

  private:
    struct Cell {
        uint64_t first, samples;
        int32_t option, k, run;
        bool ros;
        uint64_t bits;
    };
    static constexpr size_t kExact = 2000, kBins = 2048;
    static bool same(const Cell &a, const Cell &b) { return a.option == b.option && a.k == b.k && a.ros == b.ros; }

    void bin(const Cell &c) {
        for (;;) {
            // The last sample of the block must fall into one of 2048 bins. Until it does, the
            // width doubles and every second bin is dropped: new bin i starts at i * 2w, which is
            // where old bin 2i started, so the kept entries stay right. Copying upwards in place
            // works because 2i is never below i.
            const uint64_t last = (c.first + c.samples - 1) / width_;
            if (last < kBins) break;
            for (size_t i = 0; 2 * i < bins_.size(); ++i) bins_[i] = bins_[2 * i];
            bins_.resize((bins_.size() + 1) / 2);
            width_ *= 2;
        }
        // A block fills the bins whose first sample it holds. Rounding up finds the first: with a
        // width of 4, a block of 8 samples at sample 5 takes bins 2 and 3 (samples 8 and 12), and
        // one of 2 samples at 5 takes none.
        for (uint64_t i = (c.first + width_ - 1) / width_; i * width_ < c.first + c.samples; ++i) {
            if (bins_.size() <= i) bins_.resize(i + 1, c);
            bins_[i] = c;
        }
    }

    std::vector<Cell> exact_;
    bool binned_ = false;
    // Samples per bin, a power of two; bins_[i] holds the block that covers sample i * width_.
    uint64_t width_ = 1;
    std::vector<Cell> bins_;
};

// The state behind the visit callback: the walk passes it as user, and each block feeds the
// histogram, the strip when a picture is wanted, and the text when there is an output.
// run_inspect_standard puts the text before and after the blocks into the same buffer.
struct Report {
    const Standard *s = nullptr;
    bool json = false;
    Output *out = nullptr;  // null: the report goes nowhere (--svg - alone)
    std::string text;
    std::exception_ptr failure;  // a failed write, thrown again after the walk
    Histogram hist;
    Strip strip;
    bool draw = false;
    // Blocks written so far: the number in the table's first column, and in JSON the sign that a
    // comma is due.
    uint64_t index = 0;

    void flush() {
        if (out) out->write(text);
        text.clear();
    }

    void line(const vorlix_format_block &b) {
        const std::string label = option_label(b.option, b.k, b.run_blocks, b.ros != 0);
        const uint64_t last = b.first_sample + (b.samples ? b.samples - 1 : 0);
        if (json) {
            appendf(text, "%s\n    {\"first_sample\": %" PRIu64 ", \"samples\": %" PRIu64 ", \"interval\": %" PRIu64
                          ", \"block\": %u, \"option\": \"%s\", \"k\": %s, \"run_blocks\": %d, \"ros\": %s, "
                          "\"bit_offset\": %" PRIu64 ", \"bits\": %" PRIu64 ", \"pad_bits\": %u, \"reference\": %s}",
                    index ? "," : "", b.first_sample, b.samples, b.interval, b.block, option_name(b.option),
                    b.option == VORLIX_OPT_KSPLIT ? std::to_string(b.k).c_str() : "null", b.run_blocks,
                    b.ros ? "true" : "false", b.bit_offset, b.bits, b.pad_bits,
                    b.has_ref ? std::to_string(b.ref_value).c_str() : "null");
        } else {
            // Two 64-bit numbers take at most 20 digits each, so with the dash and the terminator
            // 42 characters are enough.
            char range[48];
            std::snprintf(range, sizeof range, "%" PRIu64 "-%" PRIu64, b.first_sample, last);
            appendf(text, "%7" PRIu64 "  %-15s %8" PRIu64 "  %-38s %6" PRIu64 " %10" PRIu64, index, range, b.interval,
                    label.c_str(), b.bits, b.bit_offset);
            if (b.has_ref) appendf(text, "  %" PRId64, b.ref_value);
            if (b.pad_bits) appendf(text, "  (after %u padding bits)", b.pad_bits);
            text += '\n';
        }
    }

    static const char *option_name(int32_t option) {
        static const char *names[] = {"zero", "second_extension", "split", "no_compression"};
        return names[option & 3];
    }

    static int32_t visit(const vorlix_format_block *b, void *user) {
        auto *r = static_cast<Report *>(user);
        r->hist.add(b->option, b->k, b->run_blocks, b->ros != 0);
        if (r->draw) r->strip.add(*b);
        if (!r->out) return 0;
        r->line(*b);
        ++r->index;
        // Text is handed over in pieces of about 1 MiB, so the buffer does not grow with the
        // number of blocks.
        if (r->text.size() >= (1u << 20)) {
            // No exception may cross the library: the walk stops, and the
            // failure is thrown again once it has.
            try {
                r->flush();
            } catch (...) {
                r->failure = std::current_exception();
                return 1;
            }
        }
        return 0;
    }
};

}  // namespace

// The report is streamed during the walk, its head first and its summary last, and the verdict
// comes out of the same walk. A damaged stream still gets its full report and, if asked for, its
// picture; only then does the problem go to input_error.
int run_inspect_standard(const Args &args) {
    const Standard s = standard_from_args(
        args, {"lci", "interval", "segment-size", "space-packets", "secondary-header", "apid"});
    const std::optional<uint64_t> count = count_option(args);
    const ReportOutputs outputs = report_outputs(args);
    const std::optional<std::string> &svg_path = outputs.svg;
    const std::string in = args.files().empty() ? "-" : args.files()[0];
    const std::string name = display_name(in);
    const std::vector<uint8_t> stream = read_input(in);

    const bool force = args.has("force");
    std::unique_ptr<Output> out;
    if (outputs.report) out = std::make_unique<Output>(*outputs.report, force);
    Report r;
    r.s = &s;
    r.json = args.has("json");
    r.out = out.get();
    r.draw = svg_path.has_value();
    // The JSON text stays open inside the blocks array; the summary closes it after the walk.
    if (r.json)
        appendf(r.text,
                "{\n  \"file\": \"%s\",\n  \"bytes\": %zu,\n  \"format\": {\"bits_per_sample\": %d, \"block_size\": %d, "
                "\"rsi\": %d, \"flags\": %u, \"signed\": %s, \"msb\": %s, \"three_byte\": %s, \"preprocess\": %s, "
                "\"restricted\": %s, \"pad_rsi\": %s, \"storage_bytes\": %u},\n  \"blocks\": [",
                json_escape(name).c_str(), stream.size(), s.f.bits_per_sample, s.f.block_size, s.f.rsi, s.f.flags,
                has(s, VORLIX_FMT_SIGNED) ? "true" : "false", has(s, VORLIX_FMT_MSB) ? "true" : "false",
                has(s, VORLIX_FMT_3BYTE) ? "true" : "false", has(s, VORLIX_FMT_PREPROCESS) ? "true" : "false",
                has(s, VORLIX_FMT_RESTRICTED) ? "true" : "false", has(s, VORLIX_FMT_PAD_RSI) ? "true" : "false",
                s.layout.storage);
    else
        appendf(r.text, "%s: %zu bytes; %s\n%7s  %-15s %8s  %-38s %6s %10s  %s\n", name.c_str(), stream.size(),
                format_text(s).c_str(), "block", "samples", "interval", "option", "bits", "bit offset", "reference");
    int32_t st;
    const vorlix_format_report rep = walk(stream, s, count, st, Report::visit, &r);
    // A failed write stopped the walk early, so status and report do not describe the whole stream
    // and must not be judged.
    if (r.failure) std::rethrow_exception(r.failure);
    const Verdict v = verdict(st, rep, count, stream.size());

    // Both figures use the whole stream, fill bits included: 4000 samples of 2 bytes from 1000
    // bytes give 2 bits per sample and a ratio of 8. The tests for zero samples and an empty
    // stream avoid a division by zero.
    const double bits_per_sample = rep.samples ? 8.0 * static_cast<double>(stream.size()) / static_cast<double>(rep.samples) : 0;
    const double ratio = stream.empty() ? 0 : static_cast<double>(rep.samples * s.layout.storage) / static_cast<double>(stream.size());
    const char *end = st == VORLIX_OK ? "count" : st == VORLIX_ERR_DATA ? "invalid" : "exhausted";
    if (r.json) {
        r.text += "\n  ],\n  \"summary\": {\n    \"options\": " + r.hist.json(last_k(s)) + ",\n";
        appendf(r.text, "    \"samples\": %" PRIu64 ", \"blocks\": %" PRIu64 ", \"entries\": %" PRIu64 ", \"references\": %" PRIu64
                        ", \"intervals\": %" PRIu64 ", \"bits_used\": %" PRIu64 ", \"pad_bits\": %" PRIu64
                        ", \"bits_per_sample\": %.4f, \"compression_ratio\": %.4f,\n",
                rep.samples, rep.blocks, rep.entries, rep.references, rep.intervals, rep.bits_used, rep.pad_bits,
                bits_per_sample, ratio);
        appendf(r.text, "    \"end\": \"%s\", \"bits_left\": %" PRIu64 ", \"fill_zero\": %s, \"damage_sample\": %s,\n", end,
                rep.fill_bits, rep.zero_fill ? "true" : "false",
                v.problem.empty() ? "null" : std::to_string(rep.samples).c_str());
        appendf(r.text, "    \"warning\": %s,\n    \"problem\": %s\n  }\n}\n", json_string_or_null(v.warning).c_str(),
                json_string_or_null(v.problem).c_str());
    } else {
        r.text += "summary (complete blocks):\n  options:" + r.hist.text() + "\n";
        appendf(r.text, "  %" PRIu64 " samples, %" PRIu64 " blocks, %" PRIu64 " reference samples, %" PRIu64
                        " interval(s)\n",
                rep.samples, rep.blocks, rep.references, rep.intervals);
        appendf(r.text, "  %" PRIu64 " of %zu bits used", rep.bits_used, stream.size() * 8);
        if (rep.pad_bits) appendf(r.text, " (%" PRIu64 " of them padding)", rep.pad_bits);
        appendf(r.text, "; %.3f bits/sample; compression ratio %.3f\n", bits_per_sample, ratio);
        appendf(r.text, "  end: %s; %s\n",
                st == VORLIX_OK ? "stopped at the sample count" : st == VORLIX_ERR_DATA ? "invalid code" : "bits ran out",
                bits_text(rep).c_str());
        if (!v.warning.empty()) appendf(r.text, "  warning: %s\n", v.warning.c_str());
        appendf(r.text, "  status: %s\n", v.problem.empty() ? "sound" : v.problem.c_str());
    }
    r.flush();

    std::unique_ptr<Output> svg;
    if (svg_path) {
        // The walk kept no sample values, so the picture decodes again, into room for just the
        // samples the walk counted. The status is ignored because the verdict is already known,
        // and written tells how much there is to draw.
        std::unique_ptr<uint8_t[]> data = room_for(rep.samples, s, name);
        size_t written = 0;
        (void)vorlix_format_decode(stream.data(), stream.size(), &s.f, data.get(),
                                   static_cast<size_t>(rep.samples * s.layout.storage), &written);
        Picture pic;
        pic.name = name;
        pic.count = pic.sound = written / s.layout.storage;
        const uint8_t *base = data.get();
        // The function holds base and s by reference, so data must live until svg_picture has run,
        // which it does within this block.
        pic.value = [&](uint64_t i) { return static_cast<double>(fmt::load_value(base + i * s.layout.storage, s.layout)); };
        pic.lowest = static_cast<double>(s.layout.min());
        pic.highest = static_cast<double>(s.layout.max());
        char sub[256];
        std::snprintf(sub, sizeof sub, "%" PRIu64 " samples from %zu bytes; %d-bit %s, J %d, RSI %d; %.3f bits/sample, ratio %.3f",
                      rep.samples, stream.size(), s.f.bits_per_sample, has(s, VORLIX_FMT_SIGNED) ? "signed" : "unsigned",
                      s.f.block_size, s.f.rsi, bits_per_sample, ratio);
        pic.subtitle = sub;
        pic.status = wrap(v.problem.empty() ? bits_text(rep) : v.problem, 120);
        pic.problem = !v.problem.empty();
        pic.cells = r.strip.cells(rep.samples);
        if (!v.problem.empty() && rep.samples) {
            pic.cut = rep.samples;
            if (st == VORLIX_ERR_DATA) pic.cut_label = "invalid code here";
        }
        pic.legend = legend_of(r.hist);
        pic.ros_note = r.hist.ros != 0;
        svg = std::make_unique<Output>(*svg_path, force);
        svg->write(svg_picture(pic));
    }
    // Both outputs are committed only after both have been written in full, and before the problem
    // is raised, so a damaged stream keeps its report.
    if (svg) svg->commit();
    if (out) out->commit();
    if (!v.warning.empty()) std::fprintf(stderr, "vorlix: %s: warning: %s\n", name.c_str(), v.warning.c_str());
    if (!v.problem.empty()) input_error(name + ": " + v.problem);
    return kExitOk;
}

}  // namespace vorlix::cli
