// The quiet interface with arbitrary records, capacities and LCI words:
// vorlix_decode_params, vorlix_inspect and vorlix_decode give defined status
// codes and consistent reports, and decode exactly what the host interface's
// stages (Vorlix_decoder, then post_processing) decode from the same record.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "console.hpp"
#include "fuzz_input.hpp"
#include "model.hpp"
#include "vorlix.h"

namespace {
const int32_t kBlockSizes[] = {8, 16, 32, 64, 8, 16, 1, 2, 3, 7, 63, 0, -1, 65};
// wild_int indexes a table with the selector byte modulo its length, so a repeated entry is drawn
// more often. Here 16 fills three of ten slots and answers to 60 of the 200 selector values that
// use the table; the other 56 take a raw int32 instead.
const int32_t kResolutions[] = {16, 16, 16, 1, 8, 12, 15, 0, 17, -1};
const int32_t kIntervals[] = {32, 64, 128, 32, 1, 2, 3, 31, 0, -1, 1 << 26, (1 << 26) + 1, (1 << 30) + 1};

bool status_known(int32_t st) {
    return st == VORLIX_OK || st == VORLIX_ERR_PARAMS || st == VORLIX_ERR_ARGUMENT || st == VORLIX_ERR_NOMEM;
}

// Called only after VORLIX_OK. Stopping at capacity must mean a full output, but not the other way
// round: a full output that reports VORLIX_END_EXHAUSTED passes too.
void check_report(const vorlix_report &r, int32_t capacity, int32_t size) {
    FUZZ_CHECK(r.samples <= static_cast<uint32_t>(capacity), r.samples, capacity);
    FUZZ_CHECK(r.bytes_consumed <= static_cast<uint32_t>(size), r.bytes_consumed, size);
    // The size is widened before the multiplication, since eight times a 32-bit byte count can
    // need more than 32 bits.
    FUZZ_CHECK(r.bits_consumed <= 8ull * static_cast<uint64_t>(size), static_cast<long>(r.bits_consumed));
    FUZZ_CHECK(r.end == VORLIX_END_CAPACITY || r.end == VORLIX_END_EXHAUSTED, r.end);
    if (r.end == VORLIX_END_CAPACITY) FUZZ_CHECK(r.samples == static_cast<uint32_t>(capacity), r.samples);
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    vtest::silence_for_fuzzing();
    fuzz::Input in(data, size);
    // The order of these draws is the input format: moving one changes what saved inputs mean.
    // rest() empties the reader, so it has to come last.
    const decode_params p = in.record(kBlockSizes, kResolutions, kIntervals);
    const int32_t capacity = static_cast<int32_t>(in.range(0, 65536));
    const int32_t max_blocks = static_cast<int32_t>(in.range(0, 64));
    const int32_t lci = in.take<int32_t>();
    const std::vector<uint8_t> bytes = in.rest();
    uint8_t *packet = fuzz::exact_copy(bytes);
    const int32_t n = static_cast<int32_t>(bytes.size());
    const size_t cap = static_cast<size_t>(capacity);

    // Exactly capacity samples, so a write past them leaves the heap block. Capacity 0 still gets
    // one element, because malloc(0) may return null.
    uint16_t *out = static_cast<uint16_t *>(std::malloc((cap ? cap : 1) * sizeof(uint16_t)));
    vorlix_report rep;
    const int32_t st = vorlix_decode_params(packet, n, p, out, capacity, &rep);
    FUZZ_CHECK(status_known(st), st);
    if (st == VORLIX_OK) check_report(rep, capacity, n);

    // The block walk agrees with the decode and tiles the packet.
    vorlix_block_info *blocks =
        static_cast<vorlix_block_info *>(std::malloc((max_blocks ? max_blocks : 1) * sizeof(vorlix_block_info)));
    vorlix_report irep;
    int32_t nblocks = -1;
    // The walk gets the same capacity as the decode, so both must stop at the same point and their
    // reports can be compared field by field.
    const int32_t ist = vorlix_inspect(packet, n, p, capacity, blocks, max_blocks, &nblocks, &irep);
    FUZZ_CHECK(ist == st, ist, st);
    if (st == VORLIX_OK) {
        FUZZ_CHECK(irep.samples == rep.samples && irep.refs_read == rep.refs_read && irep.blocks == rep.blocks &&
                       irep.bits_consumed == rep.bits_consumed && irep.end == rep.end &&
                       irep.exhaustion_events == rep.exhaustion_events,
                   irep.samples, rep.samples);
        uint32_t first = 0;
        uint64_t bit = 0;
        // nblocks may exceed max_blocks, so the loop stops at the smaller one. Blocks may leave no
        // gap or overlap: after one of 8 samples and 40 bits at the start, the next must begin at
        // sample 8, bit 40.
        for (int32_t i = 0; i < nblocks && i < max_blocks; ++i) {
            FUZZ_CHECK(blocks[i].first_sample == first && blocks[i].bit_offset == bit, i, blocks[i].first_sample);
            first += blocks[i].samples;
            bit += blocks[i].bits;
        }
        // The sum covers the whole decode only if the array had room for each block.
        if (nblocks <= max_blocks) FUZZ_CHECK(first == rep.samples, first, rep.samples);
    }

    // The host interface's stages on the same record decode the same samples.
    if (st == VORLIX_OK) {
        // Buffers as the contract sizes them (which post_processing's reads fit).
        const size_t n_refs = vtest::refs_room(capacity, p);
        uint16_t *mapped = static_cast<uint16_t *>(std::calloc(cap ? cap : 1, sizeof(uint16_t)));
        uint16_t *refs = static_cast<uint16_t *>(std::calloc(n_refs, sizeof(uint16_t)));
        uint16_t *host = static_cast<uint16_t *>(std::malloc((cap ? cap : 1) * sizeof(uint16_t)));
        const int32_t count = Vorlix_decoder(packet, n, capacity, mapped, refs, "", p);
        FUZZ_CHECK(count == static_cast<int32_t>(rep.samples), count, rep.samples);
        FUZZ_CHECK(post_processing(mapped, host, refs, count, p) == 0);
        // out still holds the samples of vorlix_decode_params here; the LCI decode below
        // overwrites it, so this comparison has to come first.
        FUZZ_CHECK(std::memcmp(host, out, static_cast<size_t>(count) * 2) == 0);
        std::free(host);
        std::free(refs);
        std::free(mapped);
    }

    // An LCI word decodes as the record it selects.
    decode_params lp;
    const int32_t lst = vorlix_params_from_lci(lci, &lp);
    vorlix_report lrep, prep;
    const int32_t dst = vorlix_decode(packet, n, lci, out, capacity, &lrep);
    // Only the LCI word may decide the status, not the packet or the capacity. Equal codes also
    // mean that lp was filled in successfully before it is used below.
    FUZZ_CHECK(dst == lst, dst, lst);
    if (dst == VORLIX_OK) {
        uint16_t *again = static_cast<uint16_t *>(std::malloc((cap ? cap : 1) * sizeof(uint16_t)));
        FUZZ_CHECK(vorlix_decode_params(packet, n, lp, again, capacity, &prep) == VORLIX_OK);
        FUZZ_CHECK(prep.samples == lrep.samples, prep.samples, lrep.samples);
        FUZZ_CHECK(std::memcmp(again, out, lrep.samples * 2u) == 0);
        std::free(again);
    }
    std::free(blocks);
    std::free(out);
    std::free(packet);
    return 0;
}
