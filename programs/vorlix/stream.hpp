// A file of CCSDS Space Packets as batch and inspect see it: which packets to
// decode, how messages name them, sequence-count gaps, and what holds for the
// whole stream (a warning once, not one per packet).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common.hpp"
#include "formats.hpp"

namespace vorlix::cli {

struct StreamOptions {
    size_t secondary = 0;  // --secondary-header B
    bool by_apid = false;  // --apid given
    uint16_t apid = 0;
};

struct StreamItem {
    fmt::SpacePacket sp;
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

// -S/--space-packets, -H/--secondary-header B and -a/--apid N, as batch and
// inspect take them; the last two need the first (a usage error otherwise).
extern const std::vector<OptionSpec> kStreamOptions;
StreamOptions stream_options(const Args &args);

StreamPlan plan_stream(const std::string &name, fmt::Bytes stream, const StreamOptions &options);

// "; G sequence gap(s); S skipped (idle or other APID); T trailing byte(s) ...",
// the parts that are not zero.
std::string stream_counts(const StreamPlan &plan);

}  // namespace vorlix::cli
