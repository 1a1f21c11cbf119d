// The console text of uncompress_data, line by line.
#pragma once
#include <cstdio>
#include <string>

#include "vorlix.h"

namespace vtest {

// Builds the expected console text of uncompress_data in pieces, so that a test can join banner,
// report and decoder lines and compare the whole. Those three belong to standard output, while the
// geometry error is expected on standard error. The numbers come in as arguments, so the text
// follows the test's own parameters and not the library's. Spaces and line breaks are part of the
// comparison.
inline const std::string kBanner =
    "\n********************************"
    "\n* QOZ LOSSLESS DATA COMPRESSOR *"
    "\n* CCSDS121 Inversion Algorithm *"
    "\n*        v6.0                  *"
    "\n********************************\n";

inline std::string report(int32_t lci, int32_t data_size, decode_params p) {
    char hex[32];
    // At least four hex digits, more when needed: 17 gives 0x0011 and -1, cast to unsigned, gives
    // 0xFFFFFFFF.
    std::snprintf(hex, sizeof hex, "0x%04X", static_cast<unsigned>(lci));
    const std::string d = std::to_string(data_size);
    return "\n SET CCSDS.121 configuration parameters for current LCI:" + std::to_string(lci) + "\n" +
           "\t Input File Size: " + d + "\n" +
           "\t Lossless Compression Info: " + hex + " \n" +
           "\t Block Size: " + std::to_string(p.block_size) + " \n" +
           "\t Reference sample interval: " + std::to_string(p.ref_interval) + " \n" +
           "\t Segment Size: " + std::to_string(p.segment_size) + " \n" +
           "\t Compression Mode: " + std::to_string(p.compression_mode) + " \n" +
           "\t Input data Resolution: " + std::to_string(p.resolution) + " i.e bit depth\n" +
           "\t Prediction Scheme Inverted: Unit-Delay prediction\n"
           "\t Compression Product: Reconstructed Original Samples (further pre-processing managed "
           "elsewhere, if foreseen)\n";
}

// decoded counts samples, not bytes: 40 samples are 80 bytes of output.
inline std::string decoder_lines(int32_t data_size, int32_t decoded) {
    return "Input File Size: " + std::to_string(data_size) + "\n\n\tPacket Decompressed: decoded " +
           std::to_string(decoded) + " samples\n";
}

inline const std::string kDecoderFailed =
    "\nError while inverting the Adaptive Entropy procedure: cannot recover the mapped residuals!\n";
inline const std::string kPostFailed = "\nError while inverting Unit Delay Prediction.\n";
inline const std::string kNoBuffers = "\nError: cannot obtain the working buffers.\n";
// Comes after the report, which is still printed for a refused word.
inline const std::string kNoGeometry =
    "\nError: the LCI selects no block size or no reference sample interval.\n";

}  // namespace vtest
