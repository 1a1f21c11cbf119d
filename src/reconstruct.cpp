#include "reconstruct.hpp"

namespace vorlix {

int32_t reconstruct(const uint16_t *mapped, uint16_t *out, const uint16_t *refs, int32_t sample_count,
                    decode_params p) {
    if (!resolution_usable(p.resolution)) return 1;
    const int32_t xmax = static_cast<int32_t>((1u << p.resolution) - 1u);
    const uint32_t J = static_cast<uint32_t>(p.block_size);
    const uint32_t RI = static_cast<uint32_t>(p.ref_interval);
    uint32_t refs_used = 0;
    // Reference positions are J * (RI * refs_used), formed in 32 bits (wrapping).
    uint32_t next_ref = 0;
    uint32_t prediction = 0;
    for (int32_t j = 0; j < sample_count; ++j) {
        if (static_cast<uint32_t>(j) == next_ref) {
            prediction = refs[refs_used];
            out[j] = static_cast<uint16_t>(prediction);
            ++refs_used;
            next_ref = J * (RI * refs_used);
            continue;
        }
        const uint16_t x = unmap_sample(prediction, mapped[j], xmax);
        out[j] = x;
        prediction = x;
    }
    return 0;
}

}  // namespace vorlix
