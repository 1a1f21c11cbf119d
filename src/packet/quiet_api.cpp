// The quiet interface: the same core as the host interface, with the console
// replaced by counters.
#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "core/record.hpp"
#include "core/zero_fill.hpp"
#include "packet/lci.hpp"
#include "packet/packet_loop.hpp"
#include "core/reconstruct.hpp"
#include "packet/rules.hpp"
#include "vorlix.h"

namespace {

struct CountingSink {
    static constexpr bool wants_blocks = false;
    static constexpr bool fills_runs = true;
    uint32_t exhaustion_events = 0;
    void exhausted(int32_t, uint32_t) { ++exhaustion_events; }
    void block(const vorlix_block_info &) {}
};

struct InspectSink {
    static constexpr bool wants_blocks = true;
    uint32_t exhaustion_events = 0;
    vorlix_block_info *blocks;
    int32_t max_blocks;
    int32_t count = 0;
    void exhausted(int32_t, uint32_t) { ++exhaustion_events; }
    void block(const vorlix_block_info &info) {
        if (count < max_blocks) blocks[count] = info;
        if (count < INT32_MAX) ++count;
    }
};

void fill_report(vorlix_report *report, const vorlix::LoopState &r, uint32_t events,
                 int32_t data_size) {
    if (!report) return;
    report->samples = r.sample_count;
    report->refs_read = static_cast<uint32_t>(r.ref_index);
    report->blocks = r.block_counter;
    int32_t consumed = r.cursor.byte_index;
    if (consumed > data_size) consumed = data_size;
    if (consumed < 0) consumed = 0;
    report->bytes_consumed = static_cast<uint32_t>(consumed);
    report->bits_consumed = vorlix::bit_position(r.cursor, data_size);
    report->end = static_cast<int32_t>(r.end);
    report->exhaustion_events = events;
}

void clear_report(vorlix_report *report) {
    if (report) std::memset(report, 0, sizeof *report);
}

// Room for the reference samples of capacity samples: at most one per
// reference interval begun, plus the one an end of packet can add.
size_t refs_needed(int32_t capacity, decode_params p) {
    const uint64_t period = static_cast<uint64_t>(p.block_size) * static_cast<uint64_t>(p.ref_interval);
    return static_cast<size_t>(static_cast<uint64_t>(capacity) / period + 2);
}

// Reference samples live on the stack for every LCI-selected geometry of a
// full packet; only exotic records with tiny intervals need the heap.
constexpr size_t kStackRefs = VORLIX_MAX_SAMPLES / 32 + 2;

class RefBuffer {
  public:
    explicit RefBuffer(size_t n) {
        if (n <= kStackRefs) {
            std::memset(stack_, 0, n * sizeof(uint16_t));
            data_ = stack_;
        } else {
            heap_ = static_cast<uint16_t *>(std::calloc(n, sizeof(uint16_t)));
            data_ = heap_;
        }
    }
    ~RefBuffer() { std::free(heap_); }
    RefBuffer(const RefBuffer &) = delete;
    RefBuffer &operator=(const RefBuffer &) = delete;
    uint16_t *get() { return data_; }

  private:
    uint16_t stack_[kStackRefs];
    uint16_t *heap_ = nullptr;
    uint16_t *data_ = nullptr;
};

// The packet report from the loop's account of its last blocks: the bits
// after the last complete block are zero fill when none of them is set.
void fill_packet_report(vorlix_packet_report &pr, const vorlix::LoopState &r, const uint8_t *data,
                        int32_t data_size) {
    const uint64_t total = static_cast<uint64_t>(data_size) * 8u;
    const uint64_t from = r.complete_bits < total ? r.complete_bits : total;
    const bool zero = vorlix::zero_bits(data, from, total);
    pr.complete_samples = r.complete_samples;
    pr.complete_bits = from;
    pr.fill_bits = total - from;
    pr.zero_fill = zero ? 1u : 0u;
    pr.cut = r.ran_out && !zero ? 1u : 0u;
    pr.cut_sample = r.complete_samples;
}

int32_t check_decode_args(const uint8_t *data, int32_t data_size, const void *out, int32_t capacity) {
    if (data_size < 0 || capacity < 0) return VORLIX_ERR_ARGUMENT;
    if (data_size > 0 && !data) return VORLIX_ERR_ARGUMENT;
    if (capacity > 0 && !out) return VORLIX_ERR_ARGUMENT;
    return VORLIX_OK;
}

}  // namespace

extern "C" {

VORLIX_API int32_t vorlix_params_from_lci(int32_t lci, decode_params *params) {
    if (!params) return VORLIX_ERR_ARGUMENT;
    *params = vorlix::params_from_lci(lci);
    return vorlix::lci_usable(lci) ? VORLIX_OK : VORLIX_ERR_PARAMS;
}

namespace {

int32_t decode_quiet(const uint8_t *data, int32_t data_size, decode_params params, uint16_t *out,
                     int32_t capacity, vorlix_report *report, vorlix_packet_report *packet) {
    if (int32_t e = check_decode_args(data, data_size, out, capacity)) return e;
    if (!vorlix::quiet_params_usable(params)) return VORLIX_ERR_PARAMS;
    RefBuffer refs(refs_needed(capacity, params));
    if (!refs.get()) return VORLIX_ERR_NOMEM;
    // out holds the mapped residuals first and is reconstructed in place.
    // Every sample decoded is written: the block readers write every entry
    // but a reference position (reconstruction writes it), and zero-block
    // runs write their zeros. Only a second-extension block of an odd size
    // leaves its last entry unwritten, as 0: those sizes get a zero fill.
    if (capacity > 0 && params.block_size % 2 != 0)
        std::memset(out, 0, static_cast<size_t>(capacity) * sizeof(uint16_t));
    CountingSink sink;
    // One variant for the whole decode: the processor's widest.
    const vorlix::Isa v = vorlix::active_isa();
    const vorlix::LoopState r = vorlix::decode_packet(data, data_size, capacity, out, refs.get(), params, sink, v);
    vorlix::reconstruct(v, out, out, refs.get(), static_cast<int32_t>(r.sample_count), params);
    fill_report(report, r, sink.exhaustion_events, data_size);
    if (packet) fill_packet_report(*packet, r, data, data_size);
    return VORLIX_OK;
}

}  // namespace

VORLIX_API int32_t vorlix_decode_params(const uint8_t *data, int32_t data_size, decode_params params,
                                        uint16_t *out, int32_t capacity, vorlix_report *report) {
    clear_report(report);
    return decode_quiet(data, data_size, params, out, capacity, report, nullptr);
}

VORLIX_API int32_t vorlix_decode_packet(const uint8_t *data, int32_t data_size, decode_params params,
                                        uint16_t *out, int32_t capacity, vorlix_packet_report *report) {
    const size_t room = vorlix::record_room(report, offsetof(vorlix_packet_report, fill_bits) + sizeof(uint64_t));
    if (room == 0) return VORLIX_ERR_ARGUMENT;
    vorlix_packet_report full = vorlix::record_for(*report, VORLIX_PACKET_REPORT_VERSION);
    const int32_t status = decode_quiet(data, data_size, params, out, capacity, &full.report, &full);
    std::memcpy(report, &full, room);
    return status;
}

VORLIX_API int32_t vorlix_decode(const uint8_t *data, int32_t data_size, int32_t lci, uint16_t *out,
                                 int32_t capacity, vorlix_report *report) {
    clear_report(report);
    if (!vorlix::lci_usable(lci)) return VORLIX_ERR_PARAMS;
    return vorlix_decode_params(data, data_size, vorlix::params_from_lci(lci), out, capacity, report);
}

VORLIX_API int32_t vorlix_inspect(const uint8_t *data, int32_t data_size, decode_params params,
                                  int32_t capacity, vorlix_block_info *blocks, int32_t max_blocks,
                                  int32_t *nblocks, vorlix_report *report) {
    clear_report(report);
    if (nblocks) *nblocks = 0;
    if (data_size < 0 || capacity < 0 || max_blocks < 0) return VORLIX_ERR_ARGUMENT;
    if ((data_size > 0 && !data) || (max_blocks > 0 && !blocks)) return VORLIX_ERR_ARGUMENT;
    if (!vorlix::quiet_params_usable(params)) return VORLIX_ERR_PARAMS;
    // Residuals are decoded into a scratch buffer; inspection writes only blocks.
    uint16_t *mapped = nullptr;
    if (capacity > 0) {
        // A cut block never writes past capacity, so capacity entries suffice.
        mapped = static_cast<uint16_t *>(std::calloc(static_cast<size_t>(capacity), sizeof(uint16_t)));
        if (!mapped) return VORLIX_ERR_NOMEM;
    }
    RefBuffer refs(refs_needed(capacity, params));
    if (!refs.get()) {
        std::free(mapped);
        return VORLIX_ERR_NOMEM;
    }
    InspectSink sink;
    sink.blocks = blocks;
    sink.max_blocks = max_blocks;
    const vorlix::LoopState r = vorlix::decode_packet(data, data_size, capacity, mapped, refs.get(), params, sink);
    std::free(mapped);
    if (nblocks) *nblocks = sink.count;
    fill_report(report, r, sink.exhaustion_events, data_size);
    return VORLIX_OK;
}

}  // extern "C"
