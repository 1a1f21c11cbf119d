// The command line and what its options give (options.hpp).
#include "options.hpp"

#include <algorithm>
#include <cstdio>

#include "files.hpp"
#include "messages.hpp"

namespace cli {

// Reads the words in one pass from argv[0], so the caller passes only what follows the subcommand.
// Both forms of an option store their value under the long name in its spec, which is how a later
// occurrence replaces an earlier one. usage_error does not return, so a finished Args holds known
// options only.
Args::Args(const std::string &command, const std::vector<OptionSpec> &specs, int argc, char **argv)
    : command_(command) {
    auto find_long = [&](const std::string &name) -> const OptionSpec * {
        for (const auto &s : specs)
            if (name == s.name) return &s;
        return nullptr;
    };
    auto find_short = [&](char c) -> const OptionSpec * {
        // The test of short_name keeps long-only options, whose letter is 0, out of the search.
        for (const auto &s : specs)
            if (s.short_name && c == s.short_name) return &s;
        return nullptr;
    };
    bool only_files = false;
    for (int i = 0; i < argc; ++i) {
        const std::string arg = argv[i];
        // A lone "-" is kept as a file name, and so is a word with a leading dash once "--" has
        // been seen. An empty word also lands here, where it is refused.
        if (only_files || arg == "-" || arg.empty() || arg[0] != '-') {
            if (arg.empty()) usage_error(command, "an empty file name was given");
            files_.push_back(arg);
            continue;
        }
        if (arg == "--") {
            only_files = true;
            continue;
        }
        // A lone "-" was taken as a file above, so the word has at least two characters here.
        if (arg[1] == '-') {
            std::string name = arg.substr(2), value;
            // The split is at the first '=', so a value may hold further ones. "--lci=" counts as
            // having a value, an empty one, and does not take the next word.
            const size_t eq = name.find('=');
            const bool has_value = eq != std::string::npos;
            if (has_value) {
                value = name.substr(eq + 1);
                name = name.substr(0, eq);
            }
            const OptionSpec *spec = find_long(name);
            if (!spec) usage_error(command, "unknown option '--" + name + "'");
            if (has_value && !spec->takes_value) usage_error(command, "option '--" + name + "' takes no value");
            if (spec->takes_value && !has_value) {
                if (i + 1 >= argc) usage_error(command, "option '--" + name + "' needs a value");
                // The next word is taken whatever it looks like: "--output --force" names a file
                // "--force" and does not set force.
                value = argv[++i];
            }
            values_[spec->name] = value;
            // Drops the mark left by an earlier short form: after "-n 5 --samples 7" the value is
            // 7 and by_letter("samples") is false.
            by_letter_.erase(spec->name);
            continue;
        }
        // A cluster of short options; one that takes a value takes the rest
        // of the cluster, or the next argument.
        for (size_t at = 1; at < arg.size(); ++at) {
            const OptionSpec *spec = find_short(arg[at]);
            if (!spec) usage_error(command, std::string("unknown option '-") + arg[at] + "'" + aec_flag_hint(arg[at]));
            by_letter_.insert(spec->name);
            if (!spec->takes_value) {
                values_[spec->name] = "";
                continue;
            }
            // In "-vn100" the flag v is stored first, then n takes "100". In "-n 100" nothing
            // follows the letter, so the next word is used. A '=' is not stripped here: "-l=5"
            // gives the value "=5".
            std::string value = arg.substr(at + 1);
            if (value.empty()) {
                if (i + 1 >= argc) usage_error(command, std::string("option '-") + arg[at] + "' needs a value");
                value = argv[++i];
            }
            values_[spec->name] = value;
            // The rest of the cluster was the value; going on would read its characters as
            // options.
            break;
        }
    }
}

// Nothing means the option was not given. An empty string means a flag that was given, or an
// option given with an empty value.
std::optional<std::string> Args::get(const std::string &name) const {
    auto it = values_.find(name);
    if (it == values_.end()) return std::nullopt;
    return it->second;
}

// max_value bounds only what the user typed; the fallback is returned unchecked. The result alone
// does not tell a typed value from the fallback, so callers that care ask has() as well.
uint64_t Args::number(const std::string &name, uint64_t max_value, uint64_t fallback) const {
    auto v = get(name);
    if (!v) return fallback;
    auto n = parse_number(*v, max_value);
    if (!n) usage_error(command_, "--" + name + ": " + n.error());
    return *n;
}

std::optional<std::string> Args::path(const std::string &name) const {
    auto v = get(name);
    if (v && v->empty()) usage_error(command_, "--" + name + " needs a file name ('-' for standard output)");
    return v;
}

// The order is fixed, not the user's: "-b 16 -l 0x22" comes back with --lci before --block-size.
// Values stay as typed, unparsed.
std::string Args::param_text() const {
    std::string text;
    for (const char *name : {"lci", "block-size", "interval", "segment-size"})
        if (auto v = get(name)) text += std::string(text.empty() ? "" : " ") + "--" + name + " " + shell_quote(*v);
    return text;
}

// These names are the keys of Args::values_. A lookup with another spelling finds nothing and
// reads as "not given", so a rename here must reach every has(), get() and number() that uses the
// name.
const std::vector<OptionSpec> kParamOptions = {
    {"lci", 'l', true}, {"block-size", 'b', true}, {"interval", 'r', true}, {"segment-size", 's', true}};
const std::vector<OptionSpec> kOutputOptions = {{"output", 'o', true}, {"force", 0, false}};

// The parser takes the first spec that matches, so where a name or letter occurs twice, a shared
// group wins over the command's own options.
std::vector<OptionSpec> options_of(std::initializer_list<const std::vector<OptionSpec> *> groups,
                                   const std::vector<OptionSpec> &own) {
    std::vector<OptionSpec> all;
    for (const auto *g : groups) all.insert(all.end(), g->begin(), g->end());
    all.insert(all.end(), own.begin(), own.end());
    return all;
}

// The LCI word is unpacked first and the single options then overwrite its fields, so "--lci N
// --block-size 8" keeps the word's interval but uses blocks of 8. The checks at the end see the
// merged result.
decode_params params_from_args(const Args &args) {
    decode_params p{0, 16, 0, 0, 0};
    const std::string &cmd = args.command();
    if (args.has("lci")) {
        // The limit is 32 bits, not 8, so that a value such as 0x122 reaches the message about the
        // high bits below.
        const uint64_t lci = args.number("lci", 0xFFFFFFFFu, 0);
        // The word is 8 bits; the library ignores higher ones, but a user who
        // sets them meant something else.
        if (lci > 0xFF)
            usage_error(cmd, "--lci " + *args.get("lci") + ": an LCI word has 8 bits (0 to 0xFF); bits above bit 7 are set");
        vorlix_params_from_lci(static_cast<int32_t>(static_cast<uint32_t>(lci)), &p);
        // A zero field in the word matters only when no option is there to replace it further
        // down.
        if (!args.has("block-size") && p.block_size == 0)
            usage_error(cmd, "--lci " + *args.get("lci") + " selects no block size (set one of bits 0 to 3)");
        if (!args.has("interval") && p.ref_interval == 0)
            usage_error(cmd, "--lci " + *args.get("lci") +
                                 " selects no reference sample interval (set one of bits 4 to 6)");
    } else if (!args.has("block-size") || !args.has("interval")) {
        usage_error(cmd, "no decoding parameters: give --lci N, or --block-size J and --interval R");
    }
    if (args.has("block-size")) p.block_size = static_cast<int32_t>(args.number("block-size", 64, 0));
    if (args.has("interval")) {
        p.ref_interval = static_cast<int32_t>(args.number("interval", 4096, 0));
        // Segments follow an explicit interval, even when the word gave another length, so this
        // has to come before --segment-size is applied. "--interval 128" alone gives segments of
        // 128; adding "--segment-size 64" gives 64.
        p.segment_size = p.ref_interval;
    }
    if (args.has("segment-size")) p.segment_size = static_cast<int32_t>(args.number("segment-size", 4096, 0));
    // number() checks only the upper limit, so a typed 0 is caught here.
    if (p.block_size < 1 || p.ref_interval < 1 || p.segment_size < 1)
        usage_error(cmd, "block size, interval and segment size must be at least 1");
    // There is no packet and no room for output: the call serves only to let the library judge the
    // parameters.
    if (vorlix_decode_params(nullptr, 0, p, nullptr, 0, nullptr) != VORLIX_OK)
        usage_error(cmd, "the decoder does not accept block size " + std::to_string(p.block_size) +
                             ", interval " + std::to_string(p.ref_interval) + ", segment size " +
                             std::to_string(p.segment_size));
    return p;
}

// ---- standard streams ----------------------------------------------------------

const std::vector<OptionSpec> kFormatOptions = {
    {"bits", 0, true},          {"rsi", 0, true},        {"signed", 0, false}, {"msb", 0, false},
    {"3byte", 0, false},        {"no-preprocess", 0, false}, {"restricted", 0, false},
    {"pad-rsi", 0, false}};

// One option of the table is enough, even a bare flag. --block-size is not in the table because
// packets take it too, so alone it leaves the command in packet mode.
bool standard_mode(const Args &args) {
    for (const OptionSpec &o : kFormatOptions)
        if (args.has(o.name)) return true;
    return false;
}

namespace {

// --samples at most: 2^40 samples (4 TiB of 32-bit samples).
constexpr uint64_t kMaxCount = uint64_t{1} << 40;

// The option that chose standard streams, for messages.
std::string trigger(const Args &args) {
    // The first match in table order is named, not the first on the command line: "--msb --rsi 8"
    // is reported as chosen by --rsi.
    for (const OptionSpec &o : kFormatOptions)
        if (args.has(o.name)) return std::string("--") + o.name;
    return "";
}

}  // namespace

// The check of -j comes before the test for standard mode, because "-j 16" alone does not select
// that mode. Once a block size or an LCI word is given, -j is taken as the thread count.
void refuse_aec_habits(const Args &args) {
    const std::string &cmd = args.command();
    if (args.by_letter("jobs") && !args.has("block-size") && !args.has("lci"))
        usage_error(cmd, "-j is the number of threads here" + aec_flag_hint('j') +
                             "; a standard stream needs --bits N, --block-size J and --rsi R");
    if (!standard_mode(args)) return;
    // Letters that are packet options here and stream options in aec.
    for (const char *name : {"interval", "segment-size", "packet-samples"})
        if (args.by_letter(name)) {
            // The letter is worked out from the first character of the name: i gives r, s gives s,
            // and the rest give p. A name added to the list above needs its own case here.
            const char letter = *name == 'i' ? 'r' : *name == 's' ? 's' : 'p';
            usage_error(cmd, std::string("--") + name + " belongs to packets; -" + letter + " is its short form here" +
                                 aec_flag_hint(letter));
        }
    // A count equal to the width is aec's -n, never a stream's length.
    if (args.by_letter("samples") && args.has("bits") && *args.get("samples") == *args.get("bits")) {
        // The two values were compared as typed text, not as numbers: "-n 16 --bits 16" stops
        // here, while "-n 016 --bits 16" does not match.
        const std::string n = *args.get("samples");
        usage_error(cmd, "-n " + n + " with --bits " + n + ": did you mean --bits? -n is a sample count here" +
                             aec_flag_hint('n') + "; --samples " + n + " asks for " + n + " samples");
    }
    // Reached when another option, such as --rsi, chose the standard mode. Stopping here explains
    // -n, where standard_from_args would only list --bits as missing.
    if (args.by_letter("samples") && !args.has("bits"))
        usage_error(cmd, "-n is a sample count here" + aec_flag_hint('n') +
                             "; a standard stream needs --bits N, --block-size J and --rsi R");
}

// The format from the options; packet_only names what standard streams refuse.
Standard standard_from_args(const Args &args, std::initializer_list<const char *> packet_only) {
    const std::string &cmd = args.command();
    for (const char *name : packet_only)
        if (args.has(name))
            usage_error(cmd, std::string("--") + name + " belongs to packets; a standard stream (chosen by " +
                                 trigger(args) + ") takes --bits N, --block-size J and --rsi R instead");
    // The fallbacks 1, 8 and 1 lie within the ranges below, so an absent option passes those
    // checks and is reported with the other missing ones. For the same reason the messages may
    // dereference get(): only a typed value can fail. The wide limits let values out of range
    // reach these messages.
    const uint64_t n = args.number("bits", UINT32_MAX, 1), J = args.number("block-size", UINT32_MAX, 8),
                   rsi = args.number("rsi", UINT32_MAX, 1);
    if (n < 1 || n > 32) usage_error(cmd, "--bits " + *args.get("bits") + ": samples have 1 to 32 bits");
    // The hint about aec is added only for a size above 64 that was given as -b.
    if (J != 8 && J != 16 && J != 32 && J != 64)
        usage_error(cmd, "--block-size " + *args.get("block-size") +
                             ": blocks of a standard stream hold 8, 16, 32 or 64 samples" +
                             (J > 64 && args.by_letter("block-size") ? aec_flag_hint('b') : ""));
    if (rsi < 1 || rsi > 4096)
        usage_error(cmd, "--rsi " + *args.get("rsi") + ": a reference sample interval holds 1 to 4096 blocks");
    // Gathers the names before failing, so that one run shows what is still needed: "--rsi 128"
    // alone reports "--bits, --block-size".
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
    // The storage in the message is worked out with the 3-byte flag off, which is what the user
    // gets on leaving --3byte out.
    if (args.has("3byte") && (n < 17 || n > 24))
        usage_error(cmd, "--3byte stores 17- to 24-bit samples in 3 bytes; these have " + std::to_string(n) +
                             " bits and take " + std::to_string(value_layout(static_cast<uint32_t>(n), false, false, false).storage) +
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
    // The one flag with inverted sense: it is set unless the option turns it off, so it cannot go
    // in the table above.
    if (!args.has("no-preprocess")) s.f.flags |= VORLIX_FMT_PREPROCESS;
    // The library has the last word on what a format is.
    size_t none = 0;
    // No input and no output, so only the status counts. It comes after the checks above, whose
    // messages name the option at fault; this one has just the library's text.
    if (const int32_t st = vorlix_format_decode(nullptr, 0, &s.f, nullptr, 0, &none); st != VORLIX_OK)
        usage_error(cmd, vorlix_strerror(st));
    // The layout repeats signed, 3byte and msb from the same options as the flag bits. The two
    // must agree, so a change to one of these options belongs in both places.
    s.layout = value_layout(static_cast<uint32_t>(n), args.has("signed"), args.has("3byte"), args.has("msb"));
    return s;
}

// "12-bit unsigned samples (2 bytes, LSB first); blocks of 16; 64 blocks an interval; preprocessor"
std::string format_text(const Standard &s) {
    std::string t = std::to_string(s.f.bits_per_sample) + "-bit " + (s.has(VORLIX_FMT_SIGNED) ? "signed" : "unsigned") +
                    " samples (" + std::to_string(s.layout.storage) + " byte" +
                    // One byte has no byte order.
                    (s.layout.storage > 1 ? std::string("s, ") + (s.has(VORLIX_FMT_MSB) ? "MSB" : "LSB") + " first" : "") +
                    "); blocks of " + std::to_string(s.f.block_size) +
                    "; " + std::to_string(s.f.rsi) + " block(s) an interval; " +
                    (s.has(VORLIX_FMT_PREPROCESS) ? "preprocessor" : "no preprocessor");
    // standard_from_args lets this flag through only for 1 to 4 bits or above 8, so these two
    // texts cover the formats it makes.
    if (s.has(VORLIX_FMT_RESTRICTED))
        t += s.f.bits_per_sample <= 4 ? "; restricted options" : "; restricted flag (no effect above 8 bits)";
    if (s.has(VORLIX_FMT_PAD_RSI)) t += "; intervals padded to bytes";
    return t;
}

// The options that give this format, for a command to paste.
std::string param_text(const Standard &s) {
    // The reverse of standard_from_args: reading this text back must give the same format. A new
    // flag needs a line here too, and the preprocessor is written only when it is off.
    std::string t = "--bits " + std::to_string(s.f.bits_per_sample) + " --block-size " +
                    std::to_string(s.f.block_size) + " --rsi " + std::to_string(s.f.rsi);
    if (s.has(VORLIX_FMT_SIGNED)) t += " --signed";
    if (s.has(VORLIX_FMT_MSB)) t += " --msb";
    if (s.has(VORLIX_FMT_3BYTE)) t += " --3byte";
    if (!s.has(VORLIX_FMT_PREPROCESS)) t += " --no-preprocess";
    if (s.has(VORLIX_FMT_RESTRICTED)) t += " --restricted";
    if (s.has(VORLIX_FMT_PAD_RSI)) t += " --pad-rsi";
    return t;
}

std::optional<uint64_t> count_option(const Args &args) {
    if (!args.has("samples")) return std::nullopt;
    // has() was checked above, so a 0 here was typed. It is refused, since a stream without a
    // known count is expressed by nullopt.
    const uint64_t n = args.number("samples", kMaxCount, 0);
    if (n == 0) usage_error(args.command(), "--samples must be at least 1");
    return n;
}

const std::vector<OptionSpec> kLargeOptions = {
    {"range", 0, true}, {"index", 0, true}, {"stride", 0, true}, {"jobs", 'j', true}};

void refuse_large_options(const Args &args) {
    // Does not look at the mode itself: the caller must already know that the command is working
    // on packets.
    for (const OptionSpec &o : kLargeOptions)
        if (args.has(o.name))
            usage_error(args.command(), std::string("--") + o.name +
                                            " applies to standard streams (give --bits N, --block-size J and --rsi R)");
}

// A typed 0 is passed on as it is, and the limit of 1024 keeps the cast exact.
int32_t jobs_option(const Args &args) { return static_cast<int32_t>(args.number("jobs", 1024, 1)); }

uint32_t stride_option(const Args &args) {
    if (!args.has("stride")) return VORLIX_INDEX_AUTO;
    // The fallback is never used, because an absent option has returned above; a 0 was therefore
    // typed.
    const uint64_t k = args.number("stride", UINT32_MAX - 1, 0);
    if (k == 0) usage_error(args.command(), "--stride must be at least 1 (intervals per index entry)");
    return static_cast<uint32_t>(k);
}

// ---- Space Packet files ----------------------------------------------------------

const std::vector<OptionSpec> kStreamOptions = {
    {"space-packets", 'S', false}, {"secondary-header", 'H', true}, {"apid", 'a', true}};

StreamOptions stream_options(const Args &args) {
    const bool space = args.has("space-packets");
    for (const char *name : {"secondary-header", "apid"})
        if (args.has(name) && !space) usage_error(args.command(), std::string("--") + name + " needs --space-packets");
    StreamOptions o;
    o.secondary = static_cast<size_t>(args.number("secondary-header", 65535, 0));
    o.by_apid = args.has("apid");
    // An absent --apid and a typed 0 both give 0 here; by_apid tells them apart and must be read
    // first. The limit stops short of kIdleApid, so the idle APID cannot be chosen.
    o.apid = static_cast<uint16_t>(args.number("apid", kIdleApid - 1, 0));
    return o;
}

// ---- samples and reports out -------------------------------------------------------

ReportOutputs report_outputs(const Args &args) {
    ReportOutputs o;
    o.svg = args.path("svg");
    const bool svg_to_stdout = o.svg && is_stdout(*o.svg);
    const std::optional<std::string> report = args.path("output");
    if (svg_to_stdout && report && is_stdout(*report))
        usage_error(args.command(), "--svg - and -o - would both write to standard output");
    // The paths are compared as written. Two "-" were refused just above, with a message of their
    // own.
    if (o.svg && report && !svg_to_stdout && *o.svg == *report)
        usage_error(args.command(), "--svg and --output name the same file");
    // "--svg -" alone leaves the report unset; with "-o r.txt" the report goes to that file. With
    // "--svg a.svg" and no -o the report goes to standard output.
    if (!svg_to_stdout || report) o.report = report.value_or("-");
    return o;
}

std::string output_path(const Args &args) { return args.path("output").value_or("-"); }

std::optional<SampleFormat> format_option(const Args &args, const ValueLayout &layout) {
    auto f = args.get("format");
    if (!f) return std::nullopt;
    // "raw" is settled before parse_format because its byte order depends on the layout: RawBE
    // when msb is set, otherwise RawLE.
    if (lower(*f) == "raw") return raw_format(layout);
    auto r = parse_format(*f);
    if (!r) usage_error(args.command(), "--format: " + r.error());
    return *r;
}

namespace {

// Bytes that read as text (digits, separators, letters) rather than samples.
bool looks_like_text(Bytes bytes) {
    // Looks at no more than the first 4096 bytes. One byte outside printable ASCII, newline,
    // carriage return and tab decides against text, and at least one digit is needed: "12,15"
    // passes, "abc" does not.
    const size_t n = std::min<size_t>(bytes.size(), 4096);
    bool digit = false;
    for (size_t i = 0; i < n; ++i) {
        const uint8_t c = bytes[i];
        if (c >= '0' && c <= '9') digit = true;
        else if ((c < 0x20 || c > 0x7E) && c != '\n' && c != '\r' && c != '\t') return false;
    }
    return n > 0 && digit;
}

}  // namespace

SampleFormat raw_format(const ValueLayout &layout) {
    return layout.msb ? SampleFormat::RawBE : SampleFormat::RawLE;
}

SampleFormat output_format(const Args &args, const std::string &out_path, const ValueLayout &layout) {
    if (auto f = format_option(args, layout)) return *f;
    // Standard output has no name to judge by, so it counts as Auto and ends as raw, like a name
    // that tells nothing.
    const SampleFormat f = is_stdout(out_path) ? SampleFormat::Auto : format_from_name(out_path);
    return f == SampleFormat::Auto ? raw_format(layout) : f;
}

SampleFormat input_format(const Args &args, Bytes bytes, const std::string &in, const ValueLayout &layout,
                          ReadOptions &options) {
    const std::string name = display_name(in);
    // Stored before the format is known; for input other than WAV the check at the end refuses the
    // option.
    if (args.has("channel")) options.channel = static_cast<int>(args.number("channel", 65535, 0));
    const std::optional<SampleFormat> given = format_option(args, layout);
    SampleFormat format = given.value_or(format_from_magic(bytes));
    // Standard input is given an empty name, so that "-" itself is not judged as a file name.
    if (format == SampleFormat::Auto) format = format_from_name(is_stdin(in) ? "" : in);
    if (format == SampleFormat::Auto) format = raw_format(layout);
    // The warning is for guesses only: an explicit "-f raw" silences it. It does not stop the run.
    if (!given && format == raw_format(layout) && looks_like_text(bytes))
        std::fprintf(stderr,
                     "vorlix: %s: warning: the input looks like text, yet is read as raw %u-bit samples (give -f csv "
                     "for numbers in text)\n",
                     name.c_str(), layout.bits);
    if (args.has("channel") && format != SampleFormat::Wav)
        input_error(name + ": --channel chooses a channel of a WAV file; " + format_name(format) +
                    " samples have one channel");
    return format;
}

uint32_t wav_rate(const Args &args, SampleFormat format) {
    if (!args.has("rate")) return kDefaultWavRate;
    // Only a typed --rate is refused for other formats; without one the default is returned
    // whatever the format.
    if (format != SampleFormat::Wav) usage_error(args.command(), "--rate applies to WAV output only (-f wav or -o NAME.wav)");
    const uint64_t rate = args.number("rate", kMaxWavRate, kDefaultWavRate);
    if (rate == 0) usage_error(args.command(), "--rate must be at least 1");
    return static_cast<uint32_t>(rate);
}

SampleFormat standard_output_format(const Args &args, const std::string &out_path, const Standard &s) {
    const SampleFormat f = output_format(args, out_path, s.layout);
    // The check follows output_format, so it also catches a WAV format that came from the output
    // name and not from --format.
    if (f == SampleFormat::Wav && !wav_bits(s.layout))
        usage_error(args.command(), wav_width_problem(s.layout));
    return f;
}

}  // namespace cli
