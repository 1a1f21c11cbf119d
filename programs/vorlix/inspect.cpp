// vorlix inspect: what a packet (or each Space Packet of a file), or a
// standard stream, holds block by block, as text or JSON, with a summary and
// an SVG picture of the samples above a strip of the options.
#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <exception>
#include <memory>
#include <new>
#include <optional>

#include "commands.hpp"
#include "files.hpp"
#include "messages.hpp"
#include "options.hpp"
#include "packets.hpp"
#include "picture.hpp"
#include "report.hpp"
#include "sample_files.hpp"
#include "space_packets.hpp"

namespace cli {

// A raw string literal, so line breaks and column alignment reach the user exactly as laid out
// here, and quotes need no escapes.
const char *const kInspectHelp =
    R"(Usage: vorlix inspect [OPTIONS] [FILE]

Shows what a compressed packet or standard stream (FILE, or standard input)
holds, block by block: sample range, option (split-sample k, zero-block run
and its length or the remainder-of-segment code, second extension, no
compression), bits used and reference samples (for streams also the
interval and the bit offset of each block); then a summary: option
histogram, bits per sample, compression ratio, how the data ended and the
bits left after its last complete block.

Parameters: -l/--lci N, or -b/--block-size J and -r/--interval R, and
-s/--segment-size S, as for 'vorlix decode' (at a 128-block interval, LCI
0x4X, packets of other encoders need -s 64); or the standard-stream options
(--bits N, --block-size J, --rsi R and the flags) of 'vorlix decode'.

Options:
  -n, --samples N            stop after N samples, as 'vorlix decode' does
                             (a stream without it: to where its bits end)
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

Exit status: 0 sound packet(s) or stream, 1 unreadable or damaged packet or
stream (the report is still written and names the damage), 2 usage error.
)";

namespace {

// ---- what the reports of packets and streams both say ----------------------------

// "N bits after the last complete block", and what they are.
std::string fill_text(uint64_t bits, bool zero_fill) {
    // With 0 bits left no remark follows and zero_fill isn't looked at; with 12 bits left the text
    // says either "(zero fill)" or "(NOT zero: suspect damage)".
    std::string t = std::to_string(bits) + " bits after the last complete block";
    if (bits) t += zero_fill ? " (zero fill)" : " (NOT zero: suspect damage)";
    return t;
}

// An option as the JSON reports name it.
const char *option_json_name(int32_t option) {
    // The order of the names has to match the numeric values of the option codes. The mask keeps
    // the index inside the four entries whatever value arrives: 5 would read as entry 1.
    static const char *names[] = {"zero", "second_extension", "split", "no_compression"};
    return names[option & 3];
}

// ---- packets --------------------------------------------------------------------

// Walk entries: the end-of-packet entry adds nothing; the cut block and a
// zero fill that reads as the start of a block are not complete.
bool is_end_entry(const vorlix_block_info &b) { return b.exhausted && b.samples == 0; }
// An exhausted entry that does have samples is either the cut block or a misread zero fill; is_cut
// tells the two apart.
bool is_complete(const vorlix_block_info &b) { return !b.exhausted; }
// The exhausted flag alone does not say that a block was cut, so the decode's own report has to
// name a cut, and at this entry's first sample.
bool is_cut(const vorlix_block_info &b, const Decoded &d) {
    return b.exhausted && d.report.cut && b.first_sample == d.report.cut_sample;
}

// The cli:: in the body is needed: without it, name lookup would stop at this overload in the
// unnamed namespace and never reach the one that takes separate values.
std::string option_label(const vorlix_block_info &b) {
    return cli::option_label(b.option, b.k, b.run_blocks, b.ros != 0);
}

void add(Histogram &h, const vorlix_block_info &b) { h.add(b.option, b.k, b.run_blocks, b.ros != 0); }

// Every count of the summary covers the same blocks: the complete ones.
struct Summary {
    // Filled by summarise from the walk. The defaults describe a packet that was never decoded:
    // nothing counted, nothing left over, and both rates 0, which the reports print as they are.
    Histogram hist;
    uint32_t blocks = 0, references = 0;
    uint64_t samples = 0, bits_used = 0, bits_left = 0;
    bool zero_fill = true;
    double bits_per_sample = 0, ratio = 0;
};

// Counts blocks and references from the walk's complete entries, but takes samples and bits from
// the decode's own totals, so the sample count does not depend on adding up entries.
Summary summarise(Bytes packet, const Decoded &d) {
    Summary s;
    for (const auto &b : d.blocks) {
        if (!is_complete(b)) continue;
        add(s.hist, b);
        // One entry can stand for a whole run of zero blocks: a run of 5 adds 5 to blocks while it
        // adds one entry to the histogram. The max lets a run length of 0 still count as one
        // block.
        s.blocks += b.option == VORLIX_OPT_ZERO ? static_cast<uint32_t>(std::max(b.run_blocks, 1)) : 1;
        s.references += b.has_ref ? 1 : 0;
    }
    s.samples = d.samples.size();
    s.bits_used = d.report.complete_bits;
    s.bits_left = d.report.fill_bits;
    // With nothing left over there is nothing to suspect, so no bits left counts as zero fill
    // whatever the report's flag says.
    s.zero_fill = d.report.zero_fill != 0 || s.bits_left == 0;
    if (s.samples) {
        // Both rates use the whole packet, fill bits included, not bits_used. Samples are 16-bit,
        // hence the 2.0: 400 samples in a packet of 100 bytes give 2 bits a sample and a ratio of
        // 8. With no samples both stay 0.
        s.bits_per_sample = static_cast<double>(packet.size()) * 8 / static_cast<double>(s.samples);
        s.ratio = 2.0 * static_cast<double>(s.samples) / static_cast<double>(packet.size());
    }
    return s;
}

// One packet's findings: what was decoded, the damage with its hints, and a
// warning for a packet that holds more than was decoded.
struct Finding {
    // One Finding is filled by inspect_packet and then read by the text, JSON and SVG writers.
    // With Space Packets the same object is used again for the next packet, so the caller has to
    // reset its fields in between.
    std::string name;  // the file, or the Space Packet's label
    Bytes packet;
    Decoded d;
    Summary s;
    // An empty string means none. The reports print "sound" or null for an empty problem, and
    // inspect_packet sets a warning only where there is no problem.
    std::string problem, warning, gap;
    // Points into the plan's items, so the plan must outlive the reports; null when the whole file
    // is the packet.
    const StreamItem *item = nullptr;  // with --space-packets
};

std::string end_text(const Finding &f) {
    const Summary &s = f.s;
    std::string t = f.d.report.report.end == VORLIX_END_CAPACITY ? "stopped at the sample count; " : "bits ran out; ";
    return t + fill_text(s.bits_left, s.zero_fill);
}

std::string text_report(const Finding &f, decode_params p) {
    const Decoded &d = f.d;
    const Summary &s = f.s;
    std::string o;
    appendf(o, "%s: %zu bytes; %s\n", f.name.c_str(), f.packet.size(), lci_text(p).c_str());
    if (!f.gap.empty()) appendf(o, "  %s\n", f.gap.c_str());
    if (!d.blocks.empty()) appendf(o, "%6s  %-13s  %-38s %7s  %s\n", "block", "samples", "option", "bits", "reference");
    // Numbers the printed rows, not the blocks: a run of 5 zero blocks takes one row, so the last
    // row number can be well below the summary's block count.
    uint32_t index = 0;
    for (const auto &b : d.blocks) {
        if (is_end_entry(b)) continue;
        char range[32];
        // The range is inclusive: first sample 64 with 32 samples prints 64-95. The end entry,
        // whose 0 samples would wrap the unsigned subtraction, has been skipped above.
        std::snprintf(range, sizeof range, "%u-%u", b.first_sample, b.first_sample + b.samples - 1);
        appendf(o, "%6u  %-13s  %-38s %7u", index++, range, option_label(b).c_str(), b.bits);
        if (b.has_ref) appendf(o, "  %u", b.ref_value);
        // The cut has to be tested first, because a cut block is exhausted too and would otherwise
        // be labelled as zero fill.
        o += is_cut(b, d) ? "  <- bits ran out in this block\n" : b.exhausted ? "  <- zero fill, not a block\n" : "\n";
    }
    o += "summary (complete blocks):\n  options:" + s.hist.text() + "\n";
    appendf(o, "  %" PRIu64 " samples, %u blocks, %u reference samples\n", s.samples, s.blocks, s.references);
    appendf(o, "  %" PRIu64 " of %zu bits used; %.3f bits/sample; compression ratio %.3f\n", s.bits_used,
            f.packet.size() * 8, s.bits_per_sample, s.ratio);
    appendf(o, "  end: %s\n", end_text(f).c_str());
    if (!f.warning.empty()) appendf(o, "  warning: %s\n", f.warning.c_str());
    appendf(o, "  status: %s\n", f.problem.empty() ? "sound" : f.problem.c_str());
    return o;
}

// Builds the object as if it stood alone, then, when an indent is given, copies it with that
// indent after each newline. The nested form ends without a newline, since the caller puts the
// comma or the closing bracket after it.
std::string json_report(const Finding &f, decode_params p, const std::string &indent) {
    const Decoded &d = f.d;
    const Summary &s = f.s;
    std::string o;
    appendf(o, "{\n  \"file\": \"%s\",\n", json_escape(f.name).c_str());
    if (const StreamItem *it = f.item) {
        // Trailing bytes belong to no Space Packet and so have no index, APID or sequence number;
        // their byte offset is all that can be given.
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
    // The comma goes before an entry, not after it, because a skipped end entry could otherwise
    // leave a comma with nothing behind it.
    bool first = true;
    for (const auto &b : d.blocks) {
        if (is_end_entry(b)) continue;
        // k is given for split-sample blocks and is null for the other options. The string made by
        // to_string lives until the whole call has ended, so passing its c_str() is valid.
        appendf(o, "%s\n    {\"first_sample\": %u, \"samples\": %u, \"option\": \"%s\", \"k\": %s, "
                   "\"run_blocks\": %d, \"ros\": %s, \"bit_offset\": %" PRIu64 ", \"bits\": %u, ",
                first ? "" : ",", b.first_sample, b.samples, option_json_name(b.option),
                b.option == VORLIX_OPT_KSPLIT ? std::to_string(b.k).c_str() : "null", b.run_blocks,
                b.ros ? "true" : "false", b.bit_offset, b.bits);
        if (b.has_ref) appendf(o, "\"reference\": %u, ", b.ref_value);
        else o += "\"reference\": null, ";
        appendf(o, "\"exhausted\": %s}", b.exhausted ? "true" : "false");
        first = false;
    }
    // 13 is the largest k the histogram lists, the same value last_k gives for samples of 9 to 16
    // bits.
    o += "\n  ],\n  \"summary\": {\n    \"options\": " + s.hist.json(13) + ",\n";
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

std::string svg_picture(const Finding &f, decode_params p) {
    const Decoded &d = f.d;
    const Summary &s = f.s;
    Picture pic;
    // The complete blocks' samples, then those of a cut block: noise, drawn
    // on a shaded ground and left out of the scale.
    std::vector<uint16_t> v = d.samples;
    // Cut samples must come last: pic.sound is where they begin. With 100 decoded samples and 20
    // from the cut block, count is 120 and sound 100.
    v.insert(v.end(), d.cut_block.begin(), d.cut_block.end());
    pic.name = f.name;
    pic.count = v.size();
    pic.sound = d.samples.size();
    // The function holds a reference to v, so the picture has to be drawn before this method
    // returns, as the last line does.
    pic.value = [&v](uint64_t i) { return static_cast<double>(v[i]); };
    char sub[256];
    // snprintf cuts text that is too long for the buffer instead of writing past it; the tips
    // below rely on the same.
    std::snprintf(sub, sizeof sub, "%zu samples from %zu bytes; %s; %.3f bits/sample, ratio %.3f", d.samples.size(),
                  f.packet.size(), lci_text(p).c_str(), s.bits_per_sample, s.ratio);
    pic.subtitle = sub;
    // About 7 pixels a character at 12 pixels: status lines of 120.
    pic.status = wrap(f.problem.empty() ? end_text(f) : f.problem, 120);
    pic.problem = !f.problem.empty();
    for (const auto &b : d.blocks) {
        if (is_end_entry(b)) continue;
        char tip[160];
        std::snprintf(tip, sizeof tip, "samples %u-%u: %s, %u bits", b.first_sample, b.first_sample + b.samples - 1,
                      option_label(b).c_str(), b.bits);
        pic.cells.push_back({b.first_sample, b.samples, option_colour(b.option, b.k),
                             b.option == VORLIX_OPT_ZERO && b.ros, tip});
        // At most one entry matches in practice, as the cut is tied to one sample number; without
        // a match pic.cut keeps its default.
        if (is_cut(b, d)) pic.cut = b.first_sample;
    }
    pic.legend = legend_of(s.hist);
    pic.ros_note = s.hist.ros != 0;
    return cli::svg_picture(pic);
}

constexpr const char *kSpaceAdvice = "give --space-packets";

// Walks the packet first, because the summary and all later checks read f.d. The causes are then
// tried in order, and the first one found is kept. f.problem must be empty on entry: for a sound
// packet that is not bare, nothing here assigns it before it is tested.
void inspect_packet(Finding &f, decode_params p, uint32_t expected, bool bare, bool allow_fewer, bool check_segments) {
    walk_blocks(f.packet, p, expected, f.d);
    f.s = summarise(f.packet, f.d);
    // Advice to use --space-packets makes sense only for a file read as one packet; a packet
    // already taken out of its Space Packet gets none.
    const char *advice = bare ? kSpaceAdvice : nullptr;
    if (!f.d.problem.empty())
        f.problem = f.d.problem + damage_hints(f.packet, p, expected, allow_fewer, advice);
    else if (bare)
        f.problem = space_packet_file(f.packet, p, kSpaceAdvice);
    // Runs only for a packet that looks sound so far, and only when the user gave no segment size,
    // since a stated size leaves nothing ambiguous.
    if (f.problem.empty() && check_segments) f.problem = segment_ambiguity(f.packet, p, expected, allow_fewer, f.d);
    if (f.problem.empty() && f.d.more_data)
        f.warning = more_data_text(f.d, expected) + damage_hints(f.packet, p, expected, allow_fewer, advice);
}

// ---- standard streams ----------------------------------------------------------

// The largest k the format's option identifiers name: the histogram's keys.
int last_k(const Standard &s) {
    // The identifier's width, id, grows with the sample size. Of its 2^id codes one goes to the
    // low-entropy options and one to no compression, so k runs from 0 to 2^id - 3: 8-bit samples
    // have id 3 and k up to 5, 12-bit ones 13, 32-bit ones 29. The restricted set at 1 or 2 bits
    // gives -1, meaning no split option at all.
    const int n = s.f.bits_per_sample;
    const int id = s.has(VORLIX_FMT_RESTRICTED) && n <= 4 ? (n <= 2 ? 1 : 2) : n <= 8 ? 3 : n <= 16 ? 4 : 5;
    return (1 << id) - 3;
}

// A walk's verdict: the damage, or a warning for a sound stream that holds
// more than was read.
Outcome verdict(int32_t st, const vorlix_format_report &rep, std::optional<uint64_t> count, size_t bytes) {
    // The order of the tests matters. Without a count the walk runs until the bits end, so
    // "truncated" is then the normal finish, and is damage only if the rest is not zero or no
    // block was found. With a count it means samples are missing. The last branch can set a
    // warning only after VORLIX_OK, since a nonzero rest after truncation was caught above.
    Outcome v;
    if (st == VORLIX_ERR_DATA) v.problem = invalid_text(rep.samples);
    else if (st == VORLIX_ERR_TRUNCATED && count) v.problem = cut_text(rep.samples, *count);
    else if (st == VORLIX_ERR_TRUNCATED && !rep.zero_fill) v.problem = ragged_text(rep.samples);
    else if (st == VORLIX_ERR_TRUNCATED && rep.samples == 0) v.problem = no_block_text(bytes);
    else if (st != VORLIX_OK && st != VORLIX_ERR_TRUNCATED) v.problem = vorlix_strerror(st);
    else if (!rep.zero_fill) v.warning = more_text(rep.samples);
    return v;
}

// Runs the library's inspection over the whole input, with visit called back as it goes. The
// library's status comes back through status, for verdict to interpret together with the report.
vorlix_format_report walk(const std::vector<uint8_t> &in, const Standard &s, std::optional<uint64_t> count,
                          int32_t &status, vorlix_format_visit visit = nullptr, void *user = nullptr) {
    vorlix_format_report rep{};
    // The structure's size is filled in before the call, so the library can tell which layout the
    // caller has.
    rep.size = sizeof rep;
    // SIZE_MAX stands for "no count": no real stream reaches it, so such a walk ends where the
    // bits do.
    status = vorlix_format_inspect(in.data(), in.size(), &s.f, count ? static_cast<size_t>(*count) : SIZE_MAX, visit,
                                   user, &rep);
    return rep;
}

// Room for count samples; pages that the decoder never writes cost nothing.
std::unique_ptr<uint8_t[]> room_for(uint64_t count, const Standard &s, const std::string &name) {
    // The product is held in 64 bits and compared with SIZE_MAX before the cast, so that a 32-bit
    // size_t cannot silently shorten it.
    const uint64_t bytes = count * s.layout.storage;
    // The array is left uninitialised on purpose: clearing it would touch each page. The nothrow
    // form turns a failed allocation into an input error, and at least 1 byte is asked for so that
    // 0 samples still give a valid pointer.
    uint8_t *p = bytes <= SIZE_MAX ? new (std::nothrow) uint8_t[static_cast<size_t>(std::max<uint64_t>(bytes, 1))] : nullptr;
    if (!p) input_error(name + ": cannot hold " + std::to_string(count) + " samples in memory");
    return std::unique_ptr<uint8_t[]>(p);
}

std::string bits_text(const vorlix_format_report &rep) { return fill_text(rep.fill_bits, rep.zero_fill != 0); }

// What the walk of a stream gathers. The library calls visit, which adds to the histogram and
// strip and appends a row to text; inspect_standard puts the heading into the same text beforehand
// and the summary afterwards, so all parts leave in order.
struct Report {
    const Standard *s = nullptr;
    bool json = false;
    Output *out = nullptr;  // null: the report goes nowhere (--svg - alone)
    std::string text;
    std::exception_ptr failure;  // a failed write, thrown again after the walk
    Histogram hist;
    Strip strip;
    bool draw = false;
    // Counts the rows written so far; it numbers the text rows and tells the JSON rows whether a
    // comma is due.
    uint64_t index = 0;

    // The text is cleared even when there is no output, so that a heading or summary nobody wants
    // is simply dropped.
    void flush() {
        if (out) out->write(text);
        text.clear();
    }

    void line(const vorlix_format_block &b) {
        const std::string label = cli::option_label(b.option, b.k, b.run_blocks, b.ros != 0);
        // An entry without samples gets its first sample as its last, since 0 - 1 would wrap in
        // unsigned arithmetic.
        const uint64_t last = b.first_sample + (b.samples ? b.samples - 1 : 0);
        if (json) {
            appendf(text, "%s\n    {\"first_sample\": %" PRIu64 ", \"samples\": %" PRIu64 ", \"interval\": %" PRIu64
                          ", \"block\": %u, \"option\": \"%s\", \"k\": %s, \"run_blocks\": %d, \"ros\": %s, "
                          "\"bit_offset\": %" PRIu64 ", \"bits\": %" PRIu64 ", \"pad_bits\": %u, \"reference\": %s}",
                    index ? "," : "", b.first_sample, b.samples, b.interval, b.block, option_json_name(b.option),
                    b.option == VORLIX_OPT_KSPLIT ? std::to_string(b.k).c_str() : "null", b.run_blocks,
                    b.ros ? "true" : "false", b.bit_offset, b.bits, b.pad_bits,
                    b.has_ref ? std::to_string(b.ref_value).c_str() : "null");
        } else {
            char range[48];
            std::snprintf(range, sizeof range, "%" PRIu64 "-%" PRIu64, b.first_sample, last);
            appendf(text, "%7" PRIu64 "  %-15s %8" PRIu64 "  %-38s %6" PRIu64 " %10" PRIu64, index, range, b.interval,
                    label.c_str(), b.bits, b.bit_offset);
            if (b.has_ref) appendf(text, "  %" PRId64, b.ref_value);
            // Padding comes before the block it is printed with, hence "after".
            if (b.pad_bits) appendf(text, "  (after %u padding bits)", b.pad_bits);
            text += '\n';
        }
    }

    // A static member, so that it fits the library's plain callback type; user carries the Report.
    // Returning 0 lets the walk go on, anything else stops it.
    static int32_t visit(const vorlix_format_block *b, void *user) {
        auto *r = static_cast<Report *>(user);
        // The histogram and the strip are filled before the test for an output, because the
        // picture needs them even when the report goes nowhere.
        r->hist.add(b->option, b->k, b->run_blocks, b->ros != 0);
        if (r->draw) r->strip.add(*b);
        if (!r->out) return 0;
        r->line(*b);
        ++r->index;
        // Rows are passed on in pieces of about 1 MiB, so a long stream's report never sits in
        // memory whole.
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

// Reads the stream whole, walks it once for the report, and decodes it a second time only if a
// picture is wanted. Damage does not stop this: the report and picture are finished and committed
// first, and the error is raised at the end.
int inspect_standard(const Args &args) {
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
    // The output has to be open before the walk, because visit may already flush rows into it.
    if (outputs.report) out = std::make_unique<Output>(*outputs.report, force);
    Report r;
    r.s = &s;
    r.json = args.has("json");
    r.out = out.get();
    r.draw = svg_path.has_value();
    if (r.json)
        appendf(r.text,
                "{\n  \"file\": \"%s\",\n  \"bytes\": %zu,\n  \"format\": {\"bits_per_sample\": %d, \"block_size\": %d, "
                "\"rsi\": %d, \"flags\": %u, \"signed\": %s, \"msb\": %s, \"three_byte\": %s, \"preprocess\": %s, "
                "\"restricted\": %s, \"pad_rsi\": %s, \"storage_bytes\": %u},\n  \"blocks\": [",
                json_escape(name).c_str(), stream.size(), s.f.bits_per_sample, s.f.block_size, s.f.rsi, s.f.flags,
                s.has(VORLIX_FMT_SIGNED) ? "true" : "false", s.has(VORLIX_FMT_MSB) ? "true" : "false",
                s.has(VORLIX_FMT_3BYTE) ? "true" : "false", s.has(VORLIX_FMT_PREPROCESS) ? "true" : "false",
                s.has(VORLIX_FMT_RESTRICTED) ? "true" : "false", s.has(VORLIX_FMT_PAD_RSI) ? "true" : "false",
                s.layout.storage);
    else
        appendf(r.text, "%s: %zu bytes; %s\n%7s  %-15s %8s  %-38s %6s %10s  %s\n", name.c_str(), stream.size(),
                format_text(s).c_str(), "block", "samples", "interval", "option", "bits", "bit offset", "reference");
    int32_t st;
    const vorlix_format_report rep = walk(stream, s, count, st, Report::visit, &r);
    // Comes before the verdict: a walk stopped by a failed write has a status that says nothing
    // about the stream.
    if (r.failure) std::rethrow_exception(r.failure);
    const Outcome v = verdict(st, rep, count, stream.size());

    // Uses the whole stream, leftover bits included, and gives 0 when no sample was read.
    const double bits_per_sample = rep.samples ? 8.0 * static_cast<double>(stream.size()) / static_cast<double>(rep.samples) : 0;
    // The original size counts storage bytes, not sample bits: 1000 samples stored in 2 bytes
    // each, from a stream of 500 bytes, give a ratio of 4.
    const double ratio = stream.empty() ? 0 : static_cast<double>(rep.samples * s.layout.storage) / static_cast<double>(stream.size());
    const char *end = st == VORLIX_OK ? "count" : st == VORLIX_ERR_DATA ? "invalid" : "exhausted";
    if (r.json) {
        // The keys go up to the largest k this format can express, where packets use a fixed
        // limit.
        r.text += "\n  ],\n  \"summary\": {\n    \"options\": " + r.hist.json(last_k(s)) + ",\n";
        appendf(r.text, "    \"samples\": %" PRIu64 ", \"blocks\": %" PRIu64 ", \"entries\": %" PRIu64 ", \"references\": %" PRIu64
                        ", \"intervals\": %" PRIu64 ", \"bits_used\": %" PRIu64 ", \"pad_bits\": %" PRIu64
                        ", \"bits_per_sample\": %.4f, \"compression_ratio\": %.4f,\n",
                rep.samples, rep.blocks, rep.entries, rep.references, rep.intervals, rep.bits_used, rep.pad_bits,
                bits_per_sample, ratio);
        // Samples are numbered from 0, so the count of samples read is also the number of the
        // first one that is missing: after 640 sound samples the damage is at 640.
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
        // Sized by what the walk found, not by the count asked for, so the decode stops before any
        // damage and a huge --samples value costs no memory.
        std::unique_ptr<uint8_t[]> data = room_for(rep.samples, s, name);
        // The walk has already given the verdict, so the decode's own status is dropped. written
        // is in bytes and decides how many samples are drawn.
        size_t written = 0;
        (void)vorlix_format_decode(stream.data(), stream.size(), &s.f, data.get(),
                                   static_cast<size_t>(rep.samples * s.layout.storage), &written);
        Picture pic;
        pic.name = name;
        // Both are equal because no samples of a cut block are drawn for a stream.
        pic.count = pic.sound = written / s.layout.storage;
        const uint8_t *base = data.get();
        // Reads straight from the decoded bytes by reference, so data must stay alive until the
        // picture has been made.
        pic.value = [&](uint64_t i) { return static_cast<double>(load_value(base + i * s.layout.storage, s.layout)); };
        pic.lowest = static_cast<double>(s.layout.min());
        pic.highest = static_cast<double>(s.layout.max());
        char sub[256];
        std::snprintf(sub, sizeof sub, "%" PRIu64 " samples from %zu bytes; %d-bit %s, J %d, RSI %d; %.3f bits/sample, ratio %.3f",
                      rep.samples, stream.size(), s.f.bits_per_sample, s.has(VORLIX_FMT_SIGNED) ? "signed" : "unsigned",
                      s.f.block_size, s.f.rsi, bits_per_sample, ratio);
        pic.subtitle = sub;
        pic.status = wrap(v.problem.empty() ? bits_text(rep) : v.problem, 120);
        pic.problem = !v.problem.empty();
        pic.cells = r.strip.cells(rep.samples);
        // With no sample read there is no place in the picture to mark, and the status line alone
        // names the damage.
        if (!v.problem.empty() && rep.samples) {
            pic.cut = rep.samples;
            if (st == VORLIX_ERR_DATA) pic.cut_label = "invalid code here";
        }
        pic.legend = legend_of(r.hist);
        pic.ros_note = r.hist.ros != 0;
        svg = std::make_unique<Output>(*svg_path, force);
        svg->write(cli::svg_picture(pic));
    }
    // Both outputs are completely written before either is committed, so a failure while drawing
    // commits neither.
    if (svg) svg->commit();
    if (out) out->commit();
    if (!v.warning.empty()) std::fprintf(stderr, "vorlix: %s: warning: %s\n", name.c_str(), v.warning.c_str());
    // This call does not return, so it has to follow the commits for a damaged stream to leave its
    // report.
    if (!v.problem.empty()) input_error(name + ": " + v.problem);
    return kExitOk;
}

}  // namespace

// Parses the options, then hands a standard stream to inspect_standard. Otherwise it treats the
// input as one packet or as a file of Space Packets; both ways fill the same Finding, which the
// add lambda counts and reports.
int run_inspect(int argc, char **argv) {
    const std::vector<OptionSpec> specs = options_of(
        {&kParamOptions, &kFormatOptions, &kOutputOptions, &kStreamOptions},
        {{"samples", 'n', true}, {"json", 0, false}, {"svg", 'g', true}});
    Args args("inspect", specs, argc, argv);
    refuse_aec_habits(args);
    const bool stream = standard_mode(args);
    if (args.files().size() > 1) usage_error("inspect", "inspect takes one file");
    if (stream) return inspect_standard(args);
    const bool space = args.has("space-packets");
    const StreamOptions so = stream_options(args);
    const decode_params p = params_from_args(args);
    // 0 stands for "no limit given", so a 0 typed by the user is refused on the next line instead
    // of being taken for that.
    const uint32_t expected = static_cast<uint32_t>(args.number("samples", VORLIX_MAX_SAMPLES, 0));
    if (args.has("samples") && expected == 0) usage_error("inspect", "--samples must be at least 1");
    const ReportOutputs outputs = report_outputs(args);
    const std::optional<std::string> &svg_path = outputs.svg;
    if (svg_path && space) usage_error("inspect", "--svg draws one packet; it does not go with --space-packets");
    const bool json = args.has("json");
    const bool check_segments = !args.has("segment-size");
    const std::string in = args.files().empty() ? "-" : args.files()[0];
    const std::string name = display_name(in);
    const std::vector<uint8_t> input = read_input(in);

    const bool force = args.has("force");
    std::unique_ptr<Output> out;
    if (outputs.report) out = std::make_unique<Output>(*outputs.report, force);
    // The packets to report, one at a time: the file itself, or its Space
    // Packets (a stream's reports are written as they come, never all held).
    std::string report, messages;
    // Writes once about 1 MiB has gathered, or whatever there is when always is set; the report is
    // cleared even if it goes nowhere.
    auto flush = [&](bool always) {
        if (!always && report.size() < (1u << 20)) return;
        if (out) out->write(report);
        report.clear();
    };
    size_t damaged = 0, packets = 0;
    Finding f;
    // Reports the current Finding as item i. The position decides the separator: item 0 opens the
    // JSON array, later ones start with a comma or a blank line.
    auto add = [&](size_t i) {
        // Bytes after the last packet get a report but count neither as a packet nor as damaged;
        // the exit status takes them into account through plan.trailing.
        const bool trailing = f.item && f.item->sp.trailing;
        packets += trailing ? 0 : 1;
        damaged += !f.problem.empty() && !trailing ? 1 : 0;
        if (json && space) report.append(i ? ",\n" : "[\n").append(json_report(f, p, "  "));
        else if (json) report += json_report(f, p, "");
        else report.append(i ? "\n" : "").append(text_report(f, p));
        flush(false);
        if (!f.warning.empty()) messages += "vorlix: " + f.name + ": warning: " + f.warning + "\n";
        // A quiet item's problem still stands in the report, but is not repeated on standard
        // error.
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
            // Whatever the previous packet left has to go: inspect_packet expects an empty
            // problem, and an item that is not decoded would otherwise be reported with its
            // predecessor's blocks and samples.
            f.problem.clear();
            f.warning.clear();
            f.packet = {};
            f.d.reset();
            f.d.samples.clear();
            f.s = Summary{};
            // An item the plan already found faulty is not decoded; its report shows 0 bytes, no
            // blocks and the plan's problem.
            if (!it.problem.empty()) f.problem = it.problem;
            else {
                f.packet = Bytes(input.data() + it.sp.data_offset, it.sp.data_size);
                // The last packet of an APID may hold fewer samples than expected, which the
                // damage hints and the segment check are told.
                inspect_packet(f, p, expected, false, it.last_of_apid, check_segments);
            }
            add(i);
        }
    } else {
        f.name = name;
        f.packet = input;
        inspect_packet(f, p, expected, true, false, check_segments);
        add(0);
    }
    // The opening bracket was written with the first item, so with no items the empty array has to
    // be written whole here.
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
        // --svg was refused together with --space-packets, so f still holds the one packet that
        // was inspected.
        svg->write(svg_picture(f, p));
    }
    if (svg) svg->commit();
    if (out) out->commit();
    // Messages are held back until the outputs are committed, so they appear after the report even
    // when both go to a terminal.
    std::fputs(messages.c_str(), stderr);
    if (space && json) std::fprintf(stderr, "vorlix: %s: %s\n", name.c_str(), counts.c_str());
    // Reached, for example, when --apid matches nothing. The empty report has been committed by
    // now, but the exit status still tells a script that nothing was checked.
    if (space && packets == 0) {
        std::fprintf(stderr, "vorlix: %s: no packet was inspected\n", name.c_str());
        return kExitInput;
    }
    return damaged || plan.trailing ? kExitInput : kExitOk;
}

}  // namespace cli
