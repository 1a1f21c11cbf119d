#include "packets.hpp"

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
    // block that still claims samples.
    // Every entry but a final empty one adds a sample, so capacity + 1 entries suffice.
    int32_t nblocks = 0;
    out.blocks.resize(static_cast<size_t>(capacity) + 1);
    int32_t status = vorlix_inspect(packet.data(), size, params, capacity, out.blocks.data(),
                                    capacity + 1, &nblocks, nullptr);
    if (nblocks > capacity + 1) nblocks = capacity + 1;
    out.blocks.resize(status == VORLIX_OK ? static_cast<size_t>(nblocks) : 0);
    if (status != VORLIX_OK) {
        out.problem = vorlix_strerror(status);
        out.blocks.clear();
        return;
    }
    out.samples.resize(static_cast<size_t>(capacity));
    status = vorlix_decode_params(packet.data(), size, params, out.samples.data(), capacity, &out.report);
    if (status != VORLIX_OK) {
        out.problem = vorlix_strerror(status);
        out.samples.clear();
        out.blocks.clear();
        return;
    }
    out.samples.resize(out.report.samples);
    for (const auto &b : out.blocks)
        if (b.exhausted && b.samples > 0) {
            out.problem = "truncated or damaged packet: its bits run out inside the block at sample " +
                          std::to_string(b.first_sample);
            break;
        }
    if (out.problem.empty() && out.report.samples == 0)
        out.problem = "packet holds no complete block";
    if (out.problem.empty() && expected && !allow_fewer && out.report.samples < expected)
        out.problem = "packet holds only " + std::to_string(out.report.samples) + " of the " +
                      std::to_string(expected) + " samples expected";
    if (!want_blocks) out.blocks.clear();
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
