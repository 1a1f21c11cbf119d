// The command line as the tool reads it: options in the manner of
// getopt_long, the groups of options that several commands share with the
// help of the standard-stream options, and what they give: a packet's
// decoding parameters, a standard stream's format, sample formats, counts,
// threads and where a report goes. Bad values are usage errors (status 2).
#pragma once

#include <cstdint>
#include <initializer_list>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "sample_files.hpp"
#include "space_packets.hpp"
#include "vorlix.h"

namespace cli {

struct OptionSpec {
    const char *name;  // long name without dashes
    char short_name;   // 0 when none
    bool takes_value;
};

// Parsed command line of one subcommand, in the manner of getopt_long: short
// options cluster (-qS, -vn 100, -vn100), a value follows its option or is
// attached to it (-l0x22, --lci=0x22), "--" ends the options. The last
// occurrence of an option wins.
class Args {
  public:
    Args(const std::string &command, const std::vector<OptionSpec> &specs, int argc, char **argv);
    bool has(const std::string &name) const { return values_.count(name) != 0; }
    // Whether the option's last occurrence was its short form (-n, not --samples).
    bool by_letter(const std::string &name) const { return by_letter_.count(name) != 0; }
    std::optional<std::string> get(const std::string &name) const;
    uint64_t number(const std::string &name, uint64_t max_value, uint64_t fallback) const;
    const std::vector<std::string> &files() const { return files_; }
    const std::string &command() const { return command_; }
    // The value of an option that names a file: an empty one is a usage error.
    std::optional<std::string> path(const std::string &name) const;
    // The parameters as the user wrote them, for a command to paste.
    std::string param_text() const;

  private:
    std::string command_;
    std::map<std::string, std::string> values_;
    std::set<std::string> by_letter_;
    std::vector<std::string> files_;
};

// Options shared by every subcommand that reads packets, and by every one
// that writes a file.
extern const std::vector<OptionSpec> kParamOptions;
extern const std::vector<OptionSpec> kOutputOptions;
std::vector<OptionSpec> options_of(std::initializer_list<const std::vector<OptionSpec> *> groups,
                                   const std::vector<OptionSpec> &own);
decode_params params_from_args(const Args &args);

// ---- standard streams ----------------------------------------------------------

// The help of these options, shared by decode, encode and index (a string
// literal, so that each command's help is one constant).
#define VORLIX_STANDARD_HELP \
    "Standard streams, as libaec, HDF5's szip filter and GRIB2 write them (any\n" \
    "of --bits, --rsi or the flags selects them; --bits, --block-size and --rsi\n" \
    "are then all needed, and the packet options refused):\n" \
    "      --bits N           bits per sample, 1 to 32\n" \
    "  -b, --block-size J     samples per block: 8, 16, 32 or 64\n" \
    "      --rsi R            blocks per reference sample interval, 1 to 4096\n" \
    "      --signed           two's complement samples (else unsigned)\n" \
    "      --msb              samples stored most significant byte first\n" \
    "      --3byte            17- to 24-bit samples stored in 3 bytes, not 4\n" \
    "      --no-preprocess    no predictor: the coder sees the samples themselves\n" \
    "      --restricted       the restricted set of code options (1 to 4 bits; no\n" \
    "                         effect above 8, as in GRIB2 masks 24, 28 and 30)\n" \
    "      --pad-rsi          every reference sample interval starts on a byte\n" \
    "A sample takes 1 byte up to 8 bits, 2 up to 16, 3 with --3byte, else 4.\n" \
    "These nine are libaec's aec -n, -j, -r, -s, -m, -3, -N, -t and -p, in that\n" \
    "order. aec's short flags mean other things here, or nothing (-n is a\n" \
    "sample count, -j threads, -r and -s packet options); where they look like\n" \
    "aec's they are refused with the form to use (-n N equal to --bits: give\n" \
    "--samples N for N samples). The whole table is in docs/cli.md.\n"

// --bits, --rsi and the flags (--signed, --msb, --3byte, --no-preprocess,
// --restricted, --pad-rsi); --block-size is shared with packets.
extern const std::vector<OptionSpec> kFormatOptions;
bool standard_mode(const Args &args);

// Refuses, before anything else, what is most likely a habit of libaec's
// aec tool, whose short flags mean other things here: -j without a block
// size (aec's block size, the threads here), and for standard streams -r, -s
// and -p (packet options here), a short -n equal to --bits (aec's bits per
// sample) and a short -n without --bits. The long forms are taken as they
// mean here.
void refuse_aec_habits(const Args &args);

// A stream's format as the options give it, and how its samples lie in
// memory and in raw files.
struct Standard {
    vorlix_format f{};
    ValueLayout layout;
    bool has(uint32_t flag) const { return (f.flags & flag) != 0; }
};
// packet_only names the options that belong to packets (usage errors here).
Standard standard_from_args(const Args &args, std::initializer_list<const char *> packet_only);
// "12-bit unsigned samples (2 bytes, LSB first); blocks of 16; ..."
std::string format_text(const Standard &s);
// The options that give this format, for a command to paste.
std::string param_text(const Standard &s);
// --samples N, when given (a usage error for 0).
std::optional<uint64_t> count_option(const Args &args);

// --range, --index, --stride and -j/--jobs of decode and encode, for
// standard streams only: a usage error when one is given for packets.
extern const std::vector<OptionSpec> kLargeOptions;
void refuse_large_options(const Args &args);
// -j N: threads (0: every core; default 1).
int32_t jobs_option(const Args &args);
// --stride K: intervals per index entry (VORLIX_INDEX_AUTO when not given).
uint32_t stride_option(const Args &args);

// ---- Space Packet files ----------------------------------------------------------

// -S/--space-packets, -H/--secondary-header B and -a/--apid N, as batch and
// inspect take them; the last two need the first (a usage error otherwise).
extern const std::vector<OptionSpec> kStreamOptions;
StreamOptions stream_options(const Args &args);

// ---- samples and reports out -------------------------------------------------------

// Where inspect writes: the report (-o, default standard output) and the
// picture (--svg). '--svg -' puts the picture alone on standard output; the
// report then goes to -o FILE or nowhere. Clashes are usage errors.
struct ReportOutputs {
    std::optional<std::string> svg;     // --svg
    std::optional<std::string> report;  // the report's path; none: no report
};
ReportOutputs report_outputs(const Args &args);

// The -o file of a command ("-": standard output, the default).
std::string output_path(const Args &args);
// Sample output format from --format, else from the output name, else raw
// in the layout's byte order (LE for the packet dialect).
SampleFormat output_format(const Args &args, const std::string &out_path, const ValueLayout &layout = {});
// Raw samples in the layout's own byte order: what "-f raw" and the default
// mean (little-endian for the packet dialect).
SampleFormat raw_format(const ValueLayout &layout);
// --format as given (a usage error when unknown); "raw" is raw_format.
std::optional<SampleFormat> format_option(const Args &args, const ValueLayout &layout);
// The input format of encode: --format, else the file's first bytes, else
// its name, else raw. Warns when raw input so guessed looks like text, and
// refuses --channel (which it puts into options) for input of one channel.
SampleFormat input_format(const Args &args, Bytes bytes, const std::string &in,
                          const ValueLayout &layout, ReadOptions &options);
// The sample rate written into a WAV header: --rate, else the default; a
// usage error when --rate is given for another format.
uint32_t wav_rate(const Args &args, SampleFormat format);
constexpr uint32_t kDefaultWavRate = 8000;

// The output format of a standard stream's samples: output_format, and a
// usage error for WAV at a width no PCM has.
SampleFormat standard_output_format(const Args &args, const std::string &out_path, const Standard &s);

}  // namespace cli
