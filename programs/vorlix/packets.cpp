// One packet decoded, with its verdict and hints (packets.hpp).
#include "packets.hpp"

#include <algorithm>

#include "space_packets.hpp"

namespace cli {

// Leaves samples and walk alone: both are buffers reused from packet to packet, and the functions
// that fill them set their contents. The report's size is written again because the assignment
// before it zeroed the field.
void Decoded::reset() {
    problem.clear();
    more_data = false;
    report = vorlix_packet_report{};
    report.size = sizeof report;
    blocks.clear();
    cut_block.clear();
}

// Leaves one of two results: no samples and a problem, when the packet is refused outright, or the
// samples of the complete blocks, with a problem if something is still wrong. An expected count of
// 0 means unknown, and other counts must fit in int32_t.
void decode_packet(Bytes packet, decode_params params, uint32_t expected, Decoded &out, bool allow_fewer) {
    out.reset();
    // The library takes the size as int32_t, and 0x7FFFFFFF (2147483647) is the largest it can
    // hold.
    if (packet.empty() || packet.size() > 0x7FFFFFFF) {
        out.problem = packet.empty() ? "empty packet" : "packet larger than 2 GiB";
        out.samples.clear();
        return;
    }
    const int32_t capacity = expected ? static_cast<int32_t>(expected) : VORLIX_MAX_SAMPLES;
    // Kept from packet to packet: growing it again would clear 64 kB each time.
    out.samples.resize(static_cast<size_t>(capacity));
    const int32_t status = vorlix_decode_packet(packet.data(), static_cast<int32_t>(packet.size()), params,
                                                out.samples.data(), capacity, &out.report);
    if (status != VORLIX_OK) {
        out.problem = vorlix_strerror(status);
        out.samples.clear();
        return;
    }
    const vorlix_packet_report &r = out.report;
    // With 40 samples reported and 32 of them complete, a cut packet puts samples 32 to 39 into
    // cut_block and keeps the first 32. The copy must come before the resize, which drops them.
    // The minimum keeps the range from running backwards.
    const size_t complete = std::min<size_t>(r.complete_samples, r.report.samples);
    if (r.cut) out.cut_block.assign(out.samples.begin() + static_cast<ptrdiff_t>(complete),
                                    out.samples.begin() + static_cast<ptrdiff_t>(r.report.samples));
    out.samples.resize(complete);
    // Stopping at the capacity means more data only if the rest is not zero fill, so a padded
    // packet is not reported.
    out.more_data = r.report.end == VORLIX_END_CAPACITY && !r.zero_fill;
    // A cut is tested first because it also explains an empty or short result. allow_fewer
    // silences only the last case, not a cut or an empty packet.
    if (r.cut)
        out.problem = "truncated or damaged packet: its bits run out inside the block at sample " +
                      std::to_string(r.cut_sample);
    else if (out.samples.empty())
        out.problem = "packet holds no complete block";
    else if (expected && !allow_fewer && out.samples.size() < expected)
        out.problem = "packet holds only " + std::to_string(out.samples.size()) + " of the " +
                      std::to_string(expected) + " samples expected";
}

void walk_blocks(Bytes packet, decode_params params, uint32_t expected, Decoded &out) {
    decode_packet(packet, params, expected, out);
    // Repeats the test in decode_packet, which returns nothing to tell that it refused the size.
    // After other decoding failures the walk is still tried, so blocks may be filled beside a
    // problem.
    if (packet.empty() || packet.size() > 0x7FFFFFFF) return;
    const int32_t capacity = expected ? static_cast<int32_t>(expected) : VORLIX_MAX_SAMPLES;
    // Every entry but a final empty one adds a sample: capacity + 1 suffice.
    const size_t room = static_cast<size_t>(capacity) + 1;
    // The buffer only grows and is not cleared, so entries past n may belong to an earlier packet;
    // that is why only the first n are copied to blocks.
    if (out.walk.size() < room) out.walk.resize(room);
    int32_t n = 0;
    if (vorlix_inspect(packet.data(), static_cast<int32_t>(packet.size()), params, capacity, out.walk.data(),
                       static_cast<int32_t>(room), &n, nullptr) != VORLIX_OK)
        n = 0;
    out.blocks.assign(out.walk.begin(), out.walk.begin() + static_cast<ptrdiff_t>(std::min(static_cast<size_t>(std::max(n, 0)), room)));
}

namespace {

std::string space_packet_text(const SpaceLook &look) {
    std::string t = "APID " + std::to_string(look.first.apid) + ", sequence " + std::to_string(look.first.sequence) +
                    ", " + std::to_string(look.first.data_size) + " data bytes";
    if (look.first.secondary_flag) t += ", secondary header flag set";
    return t;
}

}  // namespace

// Each hint starts with "; " so that it can be appended to a problem text; the result is empty
// when nothing fits. Hints come from trying again, and the caller's own result is not touched.
std::string damage_hints(Bytes packet, decode_params params, uint32_t expected, bool allow_fewer,
                         const char *space_advice) {
    std::string hints;
    // An LCI word makes segments as long as the interval; the standard's
    // remainder-of-segment code counts 64-block segments.
    if (params.ref_interval > 64 && params.segment_size != 64) {
        // An interval of 128 with segments of 128 is decoded again with segments of 64, and only a
        // clean result earns the hint. An interval of 64 or less is not tried.
        decode_params q = params;
        q.segment_size = 64;
        Decoded d;
        decode_packet(packet, q, expected, d, allow_fewer);
        if (d.clean())
            hints += "; it decodes cleanly with --segment-size 64 (other encoders count 64-block segments "
                     "within a " + std::to_string(params.ref_interval) + "-block interval)";
    }
    // Six bytes of any packet read as some header; only one whose length
    // fields chain to the very end of the file is worth a word.
    if (space_advice) {
        if (auto look = look_for_space_packets(packet); look && look->tiles) {
            hints += "; the file starts with what looks like a CCSDS Space Packet header (" + space_packet_text(*look);
            hints += look->packets > 1 ? "; " + std::to_string(look->packets) + " such packets follow one another to "
                                         "the end of the file"
                                       : "; it ends with the file";
            hints += std::string("): if it is a file of Space Packets, ") + space_advice;
        }
    }
    return hints;
}

std::string segment_ambiguity(Bytes packet, decode_params params, uint32_t expected, bool allow_fewer,
                              const Decoded &sound) {
    if (params.ref_interval <= 64 || params.segment_size != params.ref_interval || !sound.clean()) return "";
    decode_params q = params;
    q.segment_size = 64;
    Decoded other;
    decode_packet(packet, q, expected, other, allow_fewer);
    // If both readings give the same samples, the choice makes no difference and nothing is
    // reported.
    if (!other.clean() || other.samples == sound.samples) return "";
    const std::string r = std::to_string(params.ref_interval);
    std::string t = "ambiguous packet: it decodes cleanly both with segments as long as the " + r +
                    "-block interval (this library's packets: " + std::to_string(sound.samples.size()) +
                    " samples) and with 64-block segments (other encoders' packets: " +
                    std::to_string(other.samples.size()) + " samples)";
    if (other.samples.size() == sound.samples.size()) {
        // This form of std::mismatch needs the second range to be at least as long as the first,
        // hence the size test. The vectors are known to differ, so a position before the end is
        // found.
        const auto at = std::mismatch(sound.samples.begin(), sound.samples.end(), other.samples.begin()).first;
        t += ", which differ from sample " + std::to_string(at - sound.samples.begin());
    }
    return t + "; give --segment-size " + r + " or --segment-size 64 to choose";
}

std::string space_packet_file(Bytes file, decode_params params, const char *space_advice) {
    const auto look = look_for_space_packets(file);
    if (!look || !look->tiles) return "";
    // A bare packet whose bytes chain as Space Packet headers to the very end
    // is rare; one whose first data field decodes cleanly as well, rarer still.
    if (!look->first.secondary_flag) {
        // With the flag set, the data field begins with a secondary header whose length is not
        // known here, so this trial is skipped and the chain of headers alone decides. The 0
        // passes no expected count.
        Decoded d;
        decode_packet(file.subspan(look->first.data_offset, look->first.data_size), params, 0, d);
        if (!d.clean()) return "";
    }
    return "the file holds " + std::to_string(look->packets) + " CCSDS Space Packet(s) (the first: " +
           space_packet_text(*look) + "), not one bare packet; " + space_advice;
}

std::string more_data_text(const Decoded &d, uint32_t expected) {
    // Whole bytes are rounded down: 20 bits read as "2 bytes", while 5 bits stay "5 bits".
    const uint64_t bits = d.report.fill_bits;
    std::string t = "decoding stopped at " + std::to_string(d.samples.size()) + " samples with " +
                    (bits >= 8 ? std::to_string(bits / 8) + " bytes" : std::to_string(bits) + " bits") + " unread";
    t += expected ? " (the packet holds more than the " + std::to_string(expected) + " samples expected)"
                  : " (several packets in one file?)";
    return t;
}

}  // namespace cli
