// Space Packet framing and the plan of a file (space_packets.hpp).
#include "space_packets.hpp"

#include <algorithm>
#include <map>
#include <set>

namespace cli {

namespace {

// The set keeps the numbers ascending and unique. The test runs before the 13th is added, so
// exactly 12 come out without the ellipsis.
std::string list_of(const std::set<uint16_t> &apids) {
    std::string t;
    size_t shown = 0;
    for (uint16_t a : apids) {
        if (shown++ == 12) return t + ", ...";
        t += (t.empty() ? "" : ", ") + std::to_string(a);
    }
    return t;
}

}  // namespace

// Each pass adds one entry, damaged or not, and steps over 6 header bytes plus 1 to 65536 data
// bytes, so the walk moves on by at least 7 bytes and ends. An empty file gives an empty list.
std::vector<SpacePacket> split_space_packets(Bytes file, size_t secondary_header) {
    std::vector<SpacePacket> packets;
    size_t pos = 0;
    while (pos < file.size()) {
        SpacePacket p;
        p.offset = pos;
        const size_t rest = file.size() - pos;
        if (rest < kSpacePacketHeader) {
            p.error = "the last " + std::to_string(rest) + " byte(s) are too short for a packet header";
            p.trailing = true;
            packets.push_back(std::move(p));
            break;
        }
        const uint8_t *h = file.data() + pos;
        const unsigned version = h[0] >> 5;
        p.apid = static_cast<uint16_t>(((h[0] & 0x07) << 8) | h[1]);
        p.sequence = static_cast<uint16_t>(((h[2] & 0x3F) << 8) | h[3]);
        p.secondary_flag = (h[0] & 0x08) != 0;
        p.sequence_flags = static_cast<uint8_t>(h[2] >> 6);
        p.header = version == 0;
        // The field holds the length minus one, high byte first: bytes 01 00 mean 256 + 1 = 257
        // bytes. A length of 0 cannot be expressed.
        const size_t length = (size_t(h[4]) << 8 | h[5]) + 1;
        const size_t body = rest - kSpacePacketHeader;
        // Only a packet whose flag says so holds a secondary header.
        const size_t secondary = p.secondary_flag ? secondary_header : 0;
        // The min keeps data_offset within the announced packet when the data field is shorter
        // than the secondary header. Only the last branch below sets data_size, so a packet with
        // an error keeps 0 there.
        p.data_offset = pos + kSpacePacketHeader + std::min(secondary, length);
        if (version != 0) {
            p.error = "packet version " + std::to_string(version) + " is not a Space Packet (version 0)";
        } else if (length > body) {
            p.error = "length field announces " + std::to_string(length) + " bytes, only " +
                      std::to_string(body) + " remain in the file";
        } else if (secondary >= length) {
            p.error = "data field of " + std::to_string(length) + " bytes holds no data after the " +
                      std::to_string(secondary) + "-byte secondary header";
        } else {
            p.data_size = length - secondary;
        }
        // Asked apart from the error text, because a wrong version is reported first and would
        // hide a length that runs past the file. Past the end there is no next header to find;
        // after the other errors the length still leads on.
        const bool past_end = length > body;
        packets.push_back(std::move(p));
        if (past_end) break;
        pos += kSpacePacketHeader + length;
    }
    return packets;
}

std::optional<SpaceLook> look_for_space_packets(Bytes file) {
    SpaceLook look;
    size_t pos = 0;
    // The smallest packet has 7 bytes, a header and one data byte. The length check below keeps
    // pos at or before the end of the file, so the unsigned subtraction cannot wrap.
    while (file.size() - pos >= kSpacePacketHeader + 1) {
        const uint8_t *h = file.data() + pos;
        const size_t length = (size_t(h[4]) << 8 | h[5]) + 1;
        if ((h[0] >> 5) != 0 || length > file.size() - pos - kSpacePacketHeader) break;
        // The span is cut to this one packet, so the split returns exactly one entry, and one
        // without an error: version and length have just been checked and the secondary header is
        // taken as 0 bytes.
        if (look.packets == 0) look.first = split_space_packets(file.subspan(0, kSpacePacketHeader + length), 0)[0];
        ++look.packets;
        pos += kSpacePacketHeader + length;
    }
    if (look.packets == 0) return std::nullopt;
    look.tiles = pos == file.size();
    return look;
}

Result<bool> append_space_packet(std::string &out, uint16_t apid, uint16_t sequence, Bytes data) {
    // Checked before anything is appended, so out is unchanged on failure. With empty data, size -
    // 1 below would wrap, and 65536 is the most that the 16-bit field can announce.
    if (data.empty() || data.size() > kSpacePacketMaxData)
        return Result<bool>::fail("a Space Packet carries 1 to 65536 bytes, not " + std::to_string(data.size()));
    const size_t len = data.size() - 1;
    // The APID is cut to 11 bits and the sequence to 14, so a running count may simply go on:
    // 16385 is written as 1. 0xC0 sets both sequence flags (unsegmented). For 300 bytes of data
    // the length bytes are 01 2B, which is 299.
    const char h[6] = {static_cast<char>((apid >> 8) & 0x07), static_cast<char>(apid & 0xFF),
                       static_cast<char>(0xC0 | ((sequence >> 8) & 0x3F)), static_cast<char>(sequence & 0xFF),
                       static_cast<char>(len >> 8), static_cast<char>(len & 0xFF)};
    out.append(h, 6);
    out.append(reinterpret_cast<const char *>(data.data()), data.size());
    return true;
}

StreamPlan plan_stream(const std::string &name, Bytes stream, const StreamOptions &o) {
    StreamPlan plan;
    std::set<uint16_t> present;
    std::map<uint16_t, uint16_t> next_count;  // per APID: the sequence count expected next
    std::map<uint16_t, size_t> last;          // per APID: its last item
    size_t flag_set = 0, flag_clear = 0, segmented = 0;
    const auto packets = split_space_packets(stream, o.secondary);
    for (size_t n = 0; n < packets.size(); ++n) {
        const SpacePacket &sp = packets[n];
        StreamItem it;
        it.sp = sp;
        it.index = n;
        if (sp.trailing) {
            it.label = name + ": byte " + std::to_string(sp.offset);
            it.problem = sp.error;
            plan.trailing = stream.size() - sp.offset;
            plan.items.push_back(std::move(it));
            continue;
        }
        // Noted before the skip below, so that the warning about a missing APID can list what the
        // stream holds instead.
        if (sp.header && sp.apid != kIdleApid) present.insert(sp.apid);
        // Idle packets carry fill, and other APIDs other instruments' data; a
        // broken header is reported whatever its APID field says.
        if (sp.error.empty() && (sp.apid == kIdleApid || (o.by_apid && sp.apid != o.apid))) {
            ++plan.skipped;
            continue;
        }
        it.label = name + ": packet " + std::to_string(n) + " (byte " + std::to_string(sp.offset) + ", APID " +
                   std::to_string(sp.apid) + ", sequence " + std::to_string(sp.sequence) + ")";
        it.problem = sp.error;
        // A lost packet shows as a jump of its APID's count (modulo 16384).
        // A header with a wrong version is not trusted unless it agrees.
        auto expected = next_count.find(sp.apid);
        if (sp.header && expected != next_count.end() && sp.sequence != expected->second) {
            // The distance is taken modulo 16384: expected 16383 and found 2 gives 3 lost packets
            // (16383, 0 and 1). A distance of 8192 or more is read as a step back: expected 10 and
            // found 9 gives 16383.
            const unsigned ahead = (sp.sequence - expected->second) & 0x3FFFu;
            it.gap = "sequence gap: expected " + std::to_string(expected->second) + ", found " +
                     std::to_string(sp.sequence) +
                     (ahead < 0x2000 ? " (" + std::to_string(ahead) + " packet(s) missing)" : " (repeated or out of order)");
            ++plan.gaps;
        }
        // The expectation restarts from the packet found, so one loss is reported once and not
        // again for each packet after it.
        if (sp.header || (expected != next_count.end() && sp.sequence == expected->second))
            next_count[sp.apid] = static_cast<uint16_t>((sp.sequence + 1) & 0x3FFF);
        if (sp.header) {
            if (sp.sequence_flags != 3) ++segmented;
            if (sp.error.empty() && sp.secondary_flag && o.secondary == 0) {
                // Its data field starts with a secondary header of unknown
                // length: decoding it would give noise.
                it.problem = "secondary-header flag set, no --secondary-header given: not decoded";
                it.quiet = true;
                ++flag_set;
            } else if (!sp.secondary_flag && o.secondary > 0) {
                ++flag_clear;
            }
        }
        // An index, not a pointer, since the items may move as the vector grows. Later packets
        // overwrite earlier ones, which leaves the last per APID.
        last[sp.apid] = plan.items.size();
        plan.items.push_back(std::move(it));
    }
    for (const auto &[apid, at] : last) plan.items[at].last_of_apid = true;

    const std::string held = present.empty() ? "only idle packets" : "APIDs " + list_of(present);
    if (o.by_apid && !present.count(o.apid))
        plan.warnings.push_back("no packet of APID " + std::to_string(o.apid) + " (the stream holds " + held + ")");
    if (flag_set)
        plan.warnings.push_back(std::to_string(flag_set) +
                                " packet(s) have the secondary-header flag set, but no --secondary-header B was "
                                "given: not decoded (give the secondary header's length in bytes)");
    if (flag_clear)
        plan.warnings.push_back(std::to_string(flag_clear) +
                                " packet(s) have the secondary-header flag clear: they hold no secondary header, "
                                "and --secondary-header is not applied to them");
    if (segmented)
        plan.warnings.push_back(std::to_string(segmented) +
                                " packet(s) are segments of a larger packet (sequence flags other than "
                                "'unsegmented'); each is decoded as a packet of its own");
    return plan;
}

std::string stream_counts(const StreamPlan &plan) {
    std::string t;
    if (plan.gaps) t += "; " + std::to_string(plan.gaps) + " sequence gap(s)";
    if (plan.skipped) t += "; " + std::to_string(plan.skipped) + " skipped (idle or other APID)";
    if (plan.trailing) t += "; " + std::to_string(plan.trailing) + " trailing byte(s) too short for a header";
    return t;
}

}  // namespace cli
