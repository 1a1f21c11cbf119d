#include "packets.hpp"

#include <algorithm>

namespace vorlix::cli {

void decode_packet(fmt::Bytes packet, decode_params params, uint32_t expected, bool want_blocks,
                   Decoded &out, bool allow_fewer) {
    out.problem.clear();
    out.report = vorlix_report{};
    out.blocks.clear();
    out.samples.clear();
    if (packet.empty()) {
        out.problem = "empty packet";
        return;
    }
    if (packet.size() > 0x7FFFFFFF) {
        out.problem = "packet larger than 2 GiB";
        return;
    }
    const int32_t size = static_cast<int32_t>(packet.size());
    const int32_t capacity = expected ? static_cast<int32_t>(expected) : VORLIX_MAX_SAMPLES;
    // The block walk shows a packet cut short: its bits run out inside a
    // block that still claims samples. Every entry but a final empty one adds
    // a sample, so capacity + 1 entries suffice.
    const size_t room = static_cast<size_t>(capacity) + 1;
    if (out.walk.size() < room) out.walk.resize(room);
    int32_t nblocks = 0;
    int32_t status = vorlix_inspect(packet.data(), size, params, capacity, out.walk.data(),
                                    static_cast<int32_t>(room), &nblocks, nullptr);
    if (status != VORLIX_OK) {
        out.problem = vorlix_strerror(status);
        return;
    }
    const size_t walked = std::min(static_cast<size_t>(std::max(nblocks, 0)), room);
    out.samples.resize(static_cast<size_t>(capacity));
    status = vorlix_decode_params(packet.data(), size, params, out.samples.data(), capacity, &out.report);
    if (status != VORLIX_OK) {
        out.problem = vorlix_strerror(status);
        out.samples.clear();
        out.blocks.clear();
        return;
    }
    out.samples.resize(out.report.samples);
    // Only the last block or two can meet the end of the bits.
    for (size_t i = walked >= 2 ? walked - 2 : 0; i < walked; ++i) {
        const vorlix_block_info &b = out.walk[i];
        if (b.exhausted && b.samples > 0) {
            out.problem = "truncated or damaged packet: its bits run out inside the block at sample " +
                          std::to_string(b.first_sample);
            break;
        }
    }
    if (want_blocks) out.blocks.assign(out.walk.begin(), out.walk.begin() + static_cast<ptrdiff_t>(walked));
    if (out.problem.empty() && out.report.samples == 0)
        out.problem = "packet holds no complete block";
    if (out.problem.empty() && expected && !allow_fewer && out.report.samples < expected)
        out.problem = "packet holds only " + std::to_string(out.report.samples) + " of the " +
                      std::to_string(expected) + " samples expected";
}

Tail packet_tail(fmt::Bytes packet, const Decoded &d) {
    Tail t;
    const uint64_t total = static_cast<uint64_t>(packet.size()) * 8;
    uint64_t end = 0;
    for (const auto &b : d.blocks)
        if (!b.exhausted) end = b.bit_offset + b.bits;
    if (d.blocks.empty()) end = d.report.bits_consumed;
    if (end > total) end = total;
    t.bits = total - end;
    for (uint64_t bit = end; bit < total; ++bit)
        if ((packet[bit / 8] >> (7 - bit % 8)) & 1) {
            t.zero = false;
            break;
        }
    return t;
}

}  // namespace vorlix::cli
