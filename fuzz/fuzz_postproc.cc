// post_processing with arbitrary residuals, reference samples, counts
// (zero and negative included), block sizes (0 included), intervals and
// resolutions 0..40, every buffer exactly as large as the call may use;
// compared with the plain model of the inverse mapping and the unit-delay
// reconstruction (tests/support/model.hpp).
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "fuzz_input.hpp"
#include "model.hpp"
#include "vorlix.h"

namespace {
const int32_t kBlockSizes[] = {8, 16, 32, 64, 0, 1, 2, 3, 7};
const int32_t kIntervals[] = {32, 64, 128, 0, 1, 2, 3, 31, 1 << 26, (1 << 26) + 1, (1 << 30) + 1};

// Cheap filler for counts larger than the input.
uint16_t next_value(uint32_t &s) {
    s ^= s << 13;
    s ^= s >> 17;
    s ^= s << 5;
    return static_cast<uint16_t>(s >> 8);
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    fuzz::Input in(data, size);
    decode_params p;
    p.block_size = in.wild_int(kBlockSizes, std::size(kBlockSizes));
    p.resolution = static_cast<int32_t>(in.range(0, 40));
    if (in.range(0, 7) != 0) p.resolution = 16;
    p.ref_interval = in.wild_int(kIntervals, std::size(kIntervals));
    p.segment_size = in.take<int32_t>();
    p.compression_mode = in.take<int32_t>();
    int32_t count = static_cast<int32_t>(in.range(0, 40000));
    if (in.range(0, 15) == 0) count = -static_cast<int32_t>(in.range(1, 5));
    uint32_t seed = in.take<uint32_t>() | 1u;
    const uint8_t residual_cap = in.take<uint8_t>();  // small residuals make long smooth runs
    const std::vector<uint8_t> bytes = in.rest();

    const size_t n = count > 0 ? static_cast<size_t>(count) : 0;
    const size_t n_refs = vtest::references_below(count, p);
    uint16_t *mapped = static_cast<uint16_t *>(std::malloc((n ? n : 1) * sizeof(uint16_t)));
    uint16_t *refs = static_cast<uint16_t *>(std::malloc((n_refs ? n_refs : 1) * sizeof(uint16_t)));
    uint16_t *out = static_cast<uint16_t *>(std::malloc((n ? n : 1) * sizeof(uint16_t)));
    for (size_t i = 0; i < n; ++i) {
        uint16_t v = 2 * i + 1 < bytes.size() ? static_cast<uint16_t>(bytes[2 * i] | bytes[2 * i + 1] << 8)
                                              : next_value(seed);
        if (residual_cap) v = static_cast<uint16_t>(v % (residual_cap + 1u));
        mapped[i] = v;
        out[i] = 0xBEEF;
    }
    for (size_t r = 0; r < n_refs; ++r) refs[r] = next_value(seed);

    const int32_t rc = post_processing(mapped, out, refs, count, p);
    if (p.resolution <= 30) {
        FUZZ_CHECK(rc == 0, rc);
        std::vector<uint16_t> want(n ? n : 1);
        vtest::reconstruct_model(mapped, want.data(), refs, count, p);
        for (size_t i = 0; i < n; ++i) FUZZ_CHECK(out[i] == want[i], static_cast<long>(i), out[i]);
    } else {
        FUZZ_CHECK(rc != 0, rc);  // refused; nothing written
        for (size_t i = 0; i < n; ++i) FUZZ_CHECK(out[i] == 0xBEEF, static_cast<long>(i));
    }
    std::free(out);
    std::free(refs);
    std::free(mapped);
    return 0;
}
