// Files of CCSDS Space Packets: framing (splitting a file by the headers'
// length fields, recognising one, writing packets) and the plan that batch
// and inspect follow for such a file: which packets to decode, how messages
// name them, sequence-count gaps, and what holds for the whole file (a
// warning once, not one per packet). Nothing here prints or throws.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "parse.hpp"

namespace cli {

// CCSDS Space Packets: a 6-byte primary header whose last 16 bits hold the
// number of bytes after the header minus one.
constexpr size_t kSpacePacketHeader = 6;
constexpr size_t kSpacePacketMaxData = 65536;
constexpr uint16_t kIdleApid = 0x7FF;  // idle packets: fill, no data

struct SpacePacket {
    size_t offset = 0;      // byte position of the primary header in the file
    size_t data_offset = 0; // first byte of the compressed data (after any secondary header)
    size_t data_size = 0;   // compressed bytes
    uint16_t apid = 0;
    uint16_t sequence = 0;
    bool secondary_flag = false; // the header says a secondary header follows
    uint8_t sequence_flags = 3;  // 3: unsegmented, 1: first, 0: continuation, 2: last segment
    bool header = false;    // a whole primary header of version 0 was read
    bool trailing = false;  // fewer bytes than a header: no APID or count to tell
    std::string error;      // non-empty: this packet is damaged (data_size may still be set)
};

// The first primary header of a file when it looks like a Space Packet whose
// length field fits the file; packets counts how many such headers follow one
// another from the start, and tiles tells whether they end with the file.
struct SpaceLook {
    SpacePacket first;
    size_t packets = 0;
    bool tiles = false;
};
std::optional<SpaceLook> look_for_space_packets(Bytes file);

// Splits a file into its Space Packets, skipping secondary_header bytes at the
// start of the data field of each packet whose secondary-header flag is set. Framing follows the length fields; a damaged
// packet is listed with its error and the walk goes on where framing allows.
std::vector<SpacePacket> split_space_packets(Bytes file, size_t secondary_header);

// Appends one Space Packet (telemetry, no secondary header flag, unsegmented)
// holding data; fails when data is empty or longer than a packet can carry.
Result<bool> append_space_packet(std::string &out, uint16_t apid, uint16_t sequence, Bytes data);

// What -S, -H and -a ask for (see options.hpp).
struct StreamOptions {
    size_t secondary = 0;  // --secondary-header B
    bool by_apid = false;  // --apid given
    uint16_t apid = 0;
};

struct StreamItem {
    SpacePacket sp;
    size_t index = 0;          // place among all the file's packets
    std::string label;         // how messages name it, the file's name first
    std::string problem;       // damage found before decoding
    bool quiet = false;        // its problem is told once for the stream
    std::string gap;           // the sequence gap before it, if any
    bool last_of_apid = false; // the stream's tail for its APID: may hold fewer samples
};

struct StreamPlan {
    std::vector<StreamItem> items;    // packets to decode (or to report as damaged)
    std::vector<std::string> warnings; // once per stream
    size_t skipped = 0;               // idle packets and other APIDs
    size_t gaps = 0;
    size_t trailing = 0;              // bytes at the end too short for a header
};

// The packets of the file `name` (named so in the labels) as the options
// choose them.
StreamPlan plan_stream(const std::string &name, Bytes stream, const StreamOptions &options);

// "; G sequence gap(s); S skipped (idle or other APID); T trailing byte(s) ...",
// the parts that are not zero.
std::string stream_counts(const StreamPlan &plan);

}  // namespace cli
