/*
 * Turns a buffer of space packets into a list of items to decode or report, plus totals and
 * warnings for the stream. The options are checked and read first; one pass over the split packets
 * then drops idle and unselected ones, labels the rest, and notes damage and sequence gaps. Two
 * maps keyed by APID carry state from packet to packet: the count expected next, and the position
 * of the latest item. Marking each APID's last item and wording the warnings wait until the pass
 * is over, since both depend on the whole stream.
 */
#include "stream.hpp"

#include <map>
#include <set>

namespace vorlix::cli {

namespace {

// The set gives the APIDs in ascending order without duplicates. Twelve are printed at most: a
// thirteenth ends the list with ", ...", while exactly twelve end without it.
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

const std::vector<OptionSpec> kStreamOptions = {
    {"space-packets", 'S', false}, {"secondary-header", 'H', true}, {"apid", 'a', true}};

StreamOptions stream_options(const Args &args) {
    const bool space = args.has("space-packets");
    for (const char *name : {"secondary-header", "apid"})
        if (args.has(name) && !space) usage_error(args.command(), std::string("--") + name + " needs --space-packets");
    StreamOptions o;
    o.secondary = static_cast<size_t>(args.number("secondary-header", 65535, 0));
    // Kept apart from the number, because 0 is a valid APID and also the default when the option
    // is absent.
    o.by_apid = args.has("apid");
    // The upper bound stops one short of the idle APID, whose packets are skipped whatever is
    // selected.
    o.apid = static_cast<uint16_t>(args.number("apid", fmt::kIdleApid - 1, 0));
    return o;
}

StreamPlan plan_stream(const std::string &name, fmt::Bytes stream, const StreamOptions &o) {
    StreamPlan plan;
    std::set<uint16_t> present;
    std::map<uint16_t, uint16_t> next_count;  // per APID: the sequence count expected next
    std::map<uint16_t, size_t> last;          // per APID: its last item
    size_t flag_set = 0, flag_clear = 0, segmented = 0;
    const auto packets = fmt::split_space_packets(stream, o.secondary);
    for (size_t n = 0; n < packets.size(); ++n) {
        const fmt::SpacePacket &sp = packets[n];
        StreamItem it;
        it.sp = sp;
        it.index = n;
        if (sp.trailing) {
            it.label = name + ": byte " + std::to_string(sp.offset);
            it.problem = sp.error;
            // The remainder runs from this offset to the end of the stream. The item takes no part
            // in the sequence or last-of-APID tracking below.
            plan.trailing = stream.size() - sp.offset;
            plan.items.push_back(std::move(it));
            continue;
        }
        // Recorded before the filter, so that the warning about an absent APID can list the ones
        // that were found.
        if (sp.header && sp.apid != fmt::kIdleApid) present.insert(sp.apid);
        // Idle packets carry fill, and other APIDs other instruments' data; a
        // broken header is reported whatever its APID field says.
        if (sp.error.empty() && (sp.apid == fmt::kIdleApid || (o.by_apid && sp.apid != o.apid))) {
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
            // The mask makes the difference wrap: expected 16383 and found 2 gives 3 (16383, 0 and
            // 1 are missing). Expected 5 and found 4 gives 16383, in the upper half of the range,
            // so it reads as a step back.
            const unsigned ahead = (sp.sequence - expected->second) & 0x3FFFu;
            it.gap = "sequence gap: expected " + std::to_string(expected->second) + ", found " +
                     std::to_string(sp.sequence) +
                     (ahead < 0x2000 ? " (" + std::to_string(ahead) + " packet(s) missing)" : " (repeated or out of order)");
            ++plan.gaps;
        }
        // Counting resumes from the number found, so one jump is reported once and not again for
        // every later packet.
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
        // The index this item is about to take. An index stays valid when the vector reallocates,
        // where a pointer would not.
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

// Each part brings its own leading "; ", so the text can follow a summary directly; it is empty
// when all three totals are zero.
std::string stream_counts(const StreamPlan &plan) {
    std::string t;
    if (plan.gaps) t += "; " + std::to_string(plan.gaps) + " sequence gap(s)";
    if (plan.skipped) t += "; " + std::to_string(plan.skipped) + " skipped (idle or other APID)";
    if (plan.trailing) t += "; " + std::to_string(plan.trailing) + " trailing byte(s) too short for a header";
    return t;
}

}  // namespace vorlix::cli
