// What a usable parameter record (decode_params) or LCI word is: every rule
// of the packet interfaces, each beside the functions it governs. A function
// refuses what its rule refuses before it reads a bit; everything past that
// test may rely on it. (The standard streams' vorlix_format has its rules in
// format/rules.hpp.)
#pragma once
#include <cstdint>

#include "core/block_code.hpp"
#include "vorlix.h"

namespace vorlix {

// The largest block the readers take (kMaxBlockSize) is core/block_code.hpp's.
// The widest field (reference sample, no-compression sample) that the fast
// loop reads and the quiet interface decodes.
inline constexpr int32_t kMaxSampleBits = 16;

// The packet loop: Vorlix_decoder, decode_packet, decode_careful and
// decode_fast. Every division (block size, reference interval, segment size)
// has a non-zero divisor and a block fits the readers' arrays.
//
// On such a record no reader can fail, so the packet loop has no failure
// path: the coded-block readers always succeed, and the zero-block reader
// fails only on a remainder-of-segment code with a zero divisor. That failure
// stays with the exported read_zero_block, which a host may call with any
// record. Resolutions of any value are read (as the exported read_bits reads
// them); only the fast loop and the quiet interface ask for more.
inline bool params_usable(decode_params p) {
    return p.block_size >= 1 && p.block_size <= kMaxBlockSize && p.ref_interval >= 1 && p.segment_size >= 1;
}

// Sample widths that the fast loop takes in one read of its bit buffer; on
// other widths decode_fast leaves the whole packet to the careful loop.
inline bool width_usable(int32_t resolution) { return resolution >= 1 && resolution <= kMaxSampleBits; }

// The quiet interface: vorlix_decode_params, vorlix_decode_packet,
// vorlix_inspect (and vorlix_decode through the record of its LCI word).
inline bool quiet_params_usable(decode_params p) { return params_usable(p) && width_usable(p.resolution); }

// The encoder: vorlix_encode_params, vorlix_encode_bound (and vorlix_encode).
// It writes 16-bit samples only.
inline bool encode_params_usable(decode_params p) { return params_usable(p) && p.resolution == 16; }

// Reconstruction: post_processing and reconstruct (core/reconstruct.hpp:
// resolution_usable, beside the function it governs).

// LCI words: uncompress_data, vorlix_params_from_lci, vorlix_decode,
// vorlix_encode. A word must select a block size (bits 0 to 3) and a
// reference sample interval (bits 4 to 6); params_from_lci (packet/lci.hpp) then
// gives a record that every rule above accepts.
inline bool lci_usable(int32_t lci) { return (lci & 0x0F) != 0 && (lci & 0x70) != 0; }

}  // namespace vorlix
