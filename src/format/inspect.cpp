// vorlix_format_inspect: the plain model's walk of a standard stream, each
// block it reads handed on as a public record. Slow and exact; it reads the
// stream as vorlix_format_decode does, and never stores a sample.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "core/record.hpp"
#include "core/zero_fill.hpp"
#include "format/model.hpp"
#include "format/rules.hpp"
#include "vorlix.h"

namespace {

using vorlix::fmt::ModelBlock;

int32_t option_of(ModelBlock::Option o) {
    switch (o) {
    case ModelBlock::ZeroRun: return VORLIX_OPT_ZERO;
    case ModelBlock::Second: return VORLIX_OPT_SECOND;
    case ModelBlock::NoComp: return VORLIX_OPT_NOCOMP;
    case ModelBlock::Split: break;
    }
    return VORLIX_OPT_KSPLIT;
}

// Turns the model's blocks into records: where each starts (the model counts
// bits within a block; positions and padding follow from the order), which
// interval it lies in, and the samples it adds up to count.
struct Walker {
    const vorlix::fmt::Rules &r;
    uint64_t total_bits;
    size_t count;
    vorlix_format_visit visit;
    void *user;
    vorlix_format_report rep{};
    int32_t stopped = 0;

    bool block(const ModelBlock &m) {
        vorlix_format_block b{};
        b.size = sizeof b;
        b.option = option_of(m.option);
        b.k = m.option == ModelBlock::Split ? static_cast<int32_t>(m.k) : -1;
        b.run_blocks = m.option == ModelBlock::ZeroRun ? static_cast<int32_t>(m.blocks) : 0;
        b.ros = m.ros ? 1 : 0;
        b.has_ref = m.ref ? 1 : 0;
        b.block = m.block;
        uint64_t at = rep.bits_used;
        if (m.block == 0 && rep.entries > 0) {
            ++rep.intervals;
            if (r.pad_rsi) {
                const uint64_t aligned = (at + 7) / 8 * 8;
                b.pad_bits = static_cast<uint32_t>((aligned < total_bits ? aligned : total_bits) - at);
                at += b.pad_bits;
            }
        } else if (rep.entries == 0) {
            rep.intervals = 1;
        }
        b.interval = rep.intervals - 1;
        b.first_sample = rep.samples;
        const uint64_t span = uint64_t{m.blocks} * r.J, left = count - rep.samples;
        b.samples = span < left ? span : left;
        b.bit_offset = at;
        b.bits = m.bits;
        if (m.ref) b.ref_value = r.is_signed ? vorlix::fmt::sign_extend(m.ref_field, r.n) : static_cast<int64_t>(m.ref_field);

        ++rep.entries;
        rep.blocks += m.blocks;
        rep.references += m.ref ? 1 : 0;
        rep.samples += b.samples;
        rep.pad_bits += b.pad_bits;
        rep.bits_used = at + m.bits;
        if (visit) stopped = visit(&b, user);
        return stopped == 0;
    }
};

}  // namespace

extern "C" {

VORLIX_API int32_t vorlix_format_inspect(const uint8_t *in, size_t in_size, const vorlix_format *fmt,
                                         size_t count, vorlix_format_visit visit, void *user,
                                         vorlix_format_report *report) {
    const size_t room = vorlix::record_room(report, offsetof(vorlix_format_report, reserved) + sizeof(uint32_t));
    if (room == 0) return VORLIX_ERR_ARGUMENT;
    const vorlix_format_report head = vorlix::record_for(*report, VORLIX_FORMAT_REPORT_VERSION);
    std::memcpy(report, &head, room);
    if (!fmt || (in_size > 0 && !in)) return VORLIX_ERR_ARGUMENT;
    vorlix::fmt::Rules r{};
    if (!vorlix::fmt::make_rules(*fmt, r)) return VORLIX_ERR_PARAMS;

    Walker w{r, static_cast<uint64_t>(in_size) * 8u, count, visit, user};
    const vorlix::fmt::ModelResult res = vorlix::fmt::model_decode(in, in_size, r, nullptr, count, w);
    w.rep.size = head.size;
    w.rep.version = head.version;
    w.rep.fill_bits = w.total_bits - w.rep.bits_used;
    w.rep.zero_fill = vorlix::zero_bits(in, w.rep.bits_used, static_cast<uint64_t>(in_size) * 8u) ? 1u : 0u;
    std::memcpy(report, &w.rep, room);
    return w.stopped ? w.stopped : res.status;
}

}  // extern "C"
