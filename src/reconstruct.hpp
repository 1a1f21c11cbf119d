// Inverse prediction error mapping and unit-delay reconstruction. Quiet core.
#pragma once
#include <cstdint>

#include "vorlix.h"

namespace vorlix {

// Resolutions whose range 2^n - 1 fits a signed 32-bit value.
inline bool resolution_usable(int32_t resolution) { return resolution >= 0 && resolution <= 30; }

// One sample from its prediction and mapped residual.
inline uint16_t unmap_sample(uint32_t prediction, uint32_t mapped, int32_t xmax) {
    const int32_t p = static_cast<int32_t>(prediction);
    const int32_t d = static_cast<int32_t>(mapped);
    const int32_t lower = p;
    const int32_t upper = xmax - p;
    const int32_t theta = upper <= lower ? upper : lower;
    int32_t delta;
    if (d <= 2 * theta)
        delta = (d & 1) ? -((d + 1) / 2) : d / 2;
    else if (lower == theta)
        delta = d - theta;
    else
        delta = theta - d;
    return static_cast<uint16_t>(prediction + static_cast<uint16_t>(delta));
}

// Reconstructs sample_count samples; mapped and out may be the same buffer.
// Returns 0, or 1 for a resolution outside 0..30 (out untouched).
int32_t reconstruct(const uint16_t *mapped, uint16_t *out, const uint16_t *refs, int32_t sample_count,
                    decode_params p);

}  // namespace vorlix
