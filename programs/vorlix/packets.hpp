// Decoding one packet for the tool, with the checks that tell a damaged
// packet from a sound one.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "formats.hpp"
#include "vorlix.h"

namespace vorlix::cli {

struct Decoded {
    std::vector<uint16_t> samples;
    vorlix_report report{};
    std::vector<vorlix_block_info> blocks;  // filled when asked for
    // Room for the block walk, kept from packet to packet so that a batch
    // worker does not clear 1.5 MB for every packet.
    std::vector<vorlix_block_info> walk;
    std::string problem;                    // non-empty: the packet is damaged
};

// Decodes at most expected samples (0: up to a full packet). The packet is
// damaged when it is empty, the decoder refuses it, its bits run out inside a
// block, it yields no sample, or it holds fewer than expected samples.
// want_blocks keeps the block list (the end-of-packet entry included);
// allow_fewer accepts a packet shorter than expected (the last of a stream).
void decode_packet(fmt::Bytes packet, decode_params params, uint32_t expected, bool want_blocks,
                   Decoded &out, bool allow_fewer = false);

// Bits after the last complete block, and whether they are all zero.
struct Tail {
    uint64_t bits = 0;
    bool zero = true;
};
Tail packet_tail(fmt::Bytes packet, const Decoded &d);

}  // namespace vorlix::cli
