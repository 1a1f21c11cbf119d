// Standard streams of any size in the tool: decode and encode through the
// library's chunked objects in constant memory (pipes included), ranges of
// samples through an index, the index command, and one stream on several
// threads (-j).
#pragma once

#include <string>
#include <vector>

#include "common.hpp"
#include "standard.hpp"

namespace vorlix::cli {

// --range, --index, --stride and -j/--jobs of decode and encode.
extern const std::vector<OptionSpec> kLargeOptions;
// A usage error when one of them is given for packets.
void refuse_large_options(const Args &args);

int run_index(int argc, char **argv);
extern const char *const kIndexHelp;

// The help of the options above, for decode and encode.
#define VORLIX_LARGE_DECODE_HELP \
    "Streams of any size (with the stream options above):\n" \
    "      --range FIRST:COUNT  decode COUNT samples from sample FIRST (0: the\n" \
    "                         first), reading only the intervals they touch\n" \
    "      --index FILE       the stream's index (from 'vorlix index' or\n" \
    "                         'vorlix encode --index'): its sums verify every\n" \
    "                         span, and only verified spans are written; without\n" \
    "                         it --range and -j index the stream in a first pass\n" \
    "                         (which verifies nothing)\n" \
    "  -j, --jobs N           decode on N threads (0: every core; default 1)\n" \
    "A stream is decoded in pieces as it is read, in constant memory; --range\n" \
    "and -j without --index map a file (standard input is read whole for them).\n"

#define VORLIX_LARGE_ENCODE_HELP \
    "Streams of any size (with the stream options above):\n" \
    "      --index FILE       also write the stream's index to FILE\n" \
    "      --stride K         intervals per index entry (default: entries of\n" \
    "                         at least 65536 samples)\n" \
    "  -j, --jobs N           encode on N threads (0: every core; default 1);\n" \
    "                         the samples and the stream are then held in memory\n" \
    "Raw samples are encoded in pieces as they are read, in constant memory;\n" \
    "CSV, .npy and WAV input is read whole.\n"

}  // namespace vorlix::cli
