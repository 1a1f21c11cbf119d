// Vorlix_decoder with an arbitrary parameter record and capacity, its buffers
// sized exactly as its contract says: mapped of capacity entries, refs of
// ceil(capacity / (block_size * ref_interval)) entries.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "console.hpp"
#include "fuzz_input.hpp"
#include "model.hpp"
#include "vorlix.h"

namespace {
const int32_t kBlockSizes[] = {8, 16, 32, 64, 1, 2, 3, 7, 63, 0, -1, 65, 128};
const int32_t kResolutions[] = {16, 16, 1, 8, 12, 15, 0, 17, 24, 31, 32, 33, -1};
const int32_t kIntervals[] = {32, 64, 128, 1, 2, 3, 31, 0, -1, 4096};

// Decides which outcome the target expects from Vorlix_decoder: a sample count, or -1. Resolution
// is left out on purpose, so a record with resolution 33 and good sizes must still return a count.
bool usable(const decode_params &p) {
    return p.block_size >= 1 && p.block_size <= 64 && p.ref_interval >= 1 && p.segment_size >= 1;
}
}  // namespace

// Decodes one packet under one record, checks the return value against usable(), then has
// vorlix_inspect walk the same packet and compares its totals with the decoder's.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    vtest::silence_for_fuzzing();
    fuzz::Input in(data, size);
    const decode_params p = in.record(kBlockSizes, kResolutions, kIntervals);
    const int32_t capacity = static_cast<int32_t>(in.range(0, 65536));
    const std::vector<uint8_t> bytes = in.rest();
    uint8_t *packet = fuzz::exact_copy(bytes);
    const int32_t packet_size = static_cast<int32_t>(bytes.size());

    const size_t n_refs = vtest::refs_room(capacity, p);
    // Capacity 0 still allocates one entry, since calloc may return null for a size of zero.
    uint16_t *mapped = static_cast<uint16_t *>(std::calloc(capacity ? capacity : 1, sizeof(uint16_t)));
    uint16_t *refs = static_cast<uint16_t *>(std::calloc(n_refs, sizeof(uint16_t)));

    const int32_t rc = Vorlix_decoder(packet, packet_size, capacity, mapped, refs, "", p);
    if (usable(p)) {
        FUZZ_CHECK(rc >= 0 && rc <= capacity, rc, capacity);
    } else {
        FUZZ_CHECK(rc == -1, rc);
    }

    // The quiet walk over the same record counts the same samples.
    if (usable(p) && p.resolution >= 1 && p.resolution <= 16) {
        // The walk is compared only for resolutions 1 to 16, a narrower set than the decoder has
        // to accept above.
        vorlix_report rep;
        int32_t nblocks = -1;
        // No block array is passed, with room for 0 entries, so only the status and the totals in
        // the report are used.
        const int32_t st = vorlix_inspect(packet, packet_size, p, capacity, nullptr, 0, &nblocks, &rep);
        FUZZ_CHECK(st == VORLIX_OK, st);
        FUZZ_CHECK(rep.samples == static_cast<uint32_t>(rc), rep.samples, rc);
        // Ties the reference samples read to the room given for refs, so a count beyond that array
        // fails even if no bad store was noticed.
        FUZZ_CHECK(rep.refs_read <= n_refs, rep.refs_read, static_cast<long>(n_refs));
    }
    std::free(refs);
    std::free(mapped);
    std::free(packet);
    return 0;
}
