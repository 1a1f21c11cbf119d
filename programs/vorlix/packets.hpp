// Decoding one packet for the tool, with the checks that tell a damaged
// packet from a sound one, and the hints that say what may have gone wrong.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "parse.hpp"
#include "vorlix.h"

namespace cli {

struct Decoded {
    // The samples of the blocks whose every bit lies in the packet, at most
    // the count expected: a cut block's samples never appear here.
    std::vector<uint16_t> samples;
    // The samples of a cut block (noise, for pictures of the damage only).
    std::vector<uint16_t> cut_block;
    vorlix_packet_report report{};
    std::vector<vorlix_block_info> blocks;  // filled by walk_blocks only
    std::string problem;                    // non-empty: the packet is damaged
    // The sample count was reached and the bits after it are not zero fill:
    // the packet holds more than was decoded (or bytes were appended).
    bool more_data = false;
    uint64_t unread_bytes() const { return report.report.end == VORLIX_END_CAPACITY ? report.fill_bits / 8 : 0; }
    // Neither damaged nor holding more than was decoded.
    bool clean() const { return problem.empty() && !more_data; }
    // Nothing decoded; the buffers are kept for the next packet.
    void reset();
    // Room for the block walk, kept from packet to packet so that clearing
    // 1.5 MB does not come with every packet.
    std::vector<vorlix_block_info> walk;
};

// Decodes at most expected samples (0: up to a full packet), in one walk.
// The packet is damaged when it is empty, the decoder refuses it, its bits
// run out inside a block that is not zero fill, it holds no complete block,
// or it holds fewer than expected samples (allow_fewer: the last packet of a
// stream may).
void decode_packet(Bytes packet, decode_params params, uint32_t expected, Decoded &out,
                   bool allow_fewer = false);

// decode_packet and, for reports, the list of blocks (the end-of-packet entry
// included) from the library's block walk.
void walk_blocks(Bytes packet, decode_params params, uint32_t expected, Decoded &out);

// What a packet that is not clean may really be, as text to append to its
// message (empty when nothing is known): a packet of an encoder that counts
// 64-block segments; for a whole file (space_advice names what to do, null
// for a packet taken from a Space Packet), a file of Space Packets.
std::string damage_hints(Bytes packet, decode_params params, uint32_t expected, bool allow_fewer,
                         const char *space_advice);

// At an interval above 64 blocks with the segment size left to the LCI
// word (as long as the interval), a sound packet that also decodes cleanly,
// to other samples, with the 64-block segments of other encoders: the
// message that the packet is ambiguous (naming -s to choose), else empty.
std::string segment_ambiguity(Bytes packet, decode_params params, uint32_t expected, bool allow_fewer,
                              const Decoded &sound);

// A file that decodes cleanly as one packet, yet is exactly a chain of Space
// Packets whose first one decodes cleanly too: a Space Packet file. Returns
// the message that says so (ending in space_advice), else empty.
std::string space_packet_file(Bytes file, decode_params params, const char *space_advice);

// The message for a packet that holds more than was decoded.
std::string more_data_text(const Decoded &d, uint32_t expected);

}  // namespace cli
