// Inverse prediction error mapping and unit-delay reconstruction. Quiet core.
#pragma once
#include <cstdint>

#include "usable.hpp"
#include "vorlix.h"

namespace vorlix {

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

// The exact per-sample road over out[from, to), predicted from p: the
// reference every faster road is redone with. Returns the last sample (the
// next prediction).
inline uint32_t unmap_scalar(const uint16_t *mapped, uint16_t *out, uint32_t from, uint32_t to, uint32_t p,
                             int32_t xmax) {
    for (uint32_t j = from; j < to; ++j) {
        const uint16_t x = unmap_sample(p, mapped[j], xmax);
        out[j] = x;
        p = x;
    }
    return p;
}

// The faster roads test the mapper's range over chunks of this many samples
// and redo a chunk that fails the test exactly.
inline constexpr uint32_t kUnmapChunk = 64;

// Reconstructs sample_count samples; mapped and out may be the same buffer.
// Returns 0, or 1 for a resolution outside 0..30 (out untouched).
int32_t reconstruct(const uint16_t *mapped, uint16_t *out, const uint16_t *refs, int32_t sample_count,
                    decode_params p);

}  // namespace vorlix
