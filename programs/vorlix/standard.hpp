// Standard streams in the tool: any sample width from 1 to 32 bits, signed
// or not, with or without the preprocessor, of any length, through the
// library's vorlix_format functions. Any of the options below switches
// decode, encode and inspect from packets to such streams.
#pragma once

#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

#include "common.hpp"
#include "formats.hpp"
#include "vorlix.h"

namespace vorlix::cli {

// The help of these options, shared by decode, encode and inspect (a string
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
// "decode takes one stream file; name the output with -o FILE (...)"
std::string one_stream_text(const std::string &command, const std::string &what);

// A stream's format as the options give it, and how its samples lie in
// memory and in raw files.
struct Standard {
    vorlix_format f{};
    fmt::ValueLayout layout;
};
// packet_only names the options that belong to packets (usage errors here).
Standard standard_from_args(const Args &args, std::initializer_list<const char *> packet_only);
// "12-bit unsigned samples (2 bytes, LSB first); blocks of 16; ..."
std::string format_text(const Standard &s);
// The options that give this format, for a command to paste.
std::string param_text(const Standard &s);
// --samples N, when given (a usage error for 0).
std::optional<uint64_t> count_option(const Args &args);
fmt::SampleFormat standard_output_format(const Args &args, const std::string &out_path, const Standard &s);

// What the bits say, as messages name it.
// What is known of the samples written before a fault: the format has no
// checksum, so without an index only a cut (the bits simply end) leaves an
// exact prefix, and a code no encoder writes says nothing of the samples
// before it; an index's sums verify every span written.
enum class Held { Unverified, Cut, Verified };
std::string samples_before(uint64_t written, Held held = Held::Unverified);
std::string cut_text(uint64_t at, uint64_t count);
std::string ragged_text(uint64_t at);
std::string invalid_text(uint64_t at);
std::string no_block_text(uint64_t bytes);
std::string more_text(uint64_t count);

// A zero-block run covers at most 64 blocks of 64 samples: decoding this many
// samples past a count shows whether the stream ends there.
constexpr uint64_t kRunSamples = 4096;

int run_decode_standard(const Args &args);
int run_encode_standard(const Args &args);
int run_inspect_standard(const Args &args);

}  // namespace vorlix::cli
