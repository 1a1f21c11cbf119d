#include "reconstruct.hpp"

namespace vorlix {

namespace {

// The exact per-sample inverse mapping over out[from, to), predicted from p.
// Returns the last sample (the next prediction).
uint32_t unmap_scalar(const uint16_t *mapped, uint16_t *out, uint32_t from, uint32_t to, uint32_t p,
                      int32_t xmax) {
    for (uint32_t j = from; j < to; ++j) {
        const uint16_t x = unmap_sample(p, mapped[j], xmax);
        out[j] = x;
        p = x;
    }
    return p;
}

constexpr uint32_t kChunk = 32;

// Samples from..to-1, none of them a reference position. When the residual
// lies within theta of the prediction (almost always on real data), the
// sample is the prediction plus an error that does not depend on the
// prediction, so a chunk is a plain prefix sum; the range test runs beside the
// sum instead of inside the chain, and a chunk where it fails anywhere is
// redone exactly.
// Wide resolutions keep the samples to 16 bits on the way; up to 16 bits a
// valid chunk never leaves the range, so the sum needs no mask.
template <bool Wrap>
uint32_t unmap_run(const uint16_t *mapped, uint16_t *out, uint32_t from, uint32_t to, uint32_t p,
                   int32_t xmax) {
    uint32_t j = from;
    while (to - j >= kChunk) {
        int32_t err[kChunk];
        for (uint32_t i = 0; i < kChunk; ++i) {
            const int32_t d = mapped[j + i];
            err[i] = (d & 1) ? -((d + 1) >> 1) : (d >> 1);
        }
        // Samples as the prefix sum, kept to 16 bits like the stored ones.
        int32_t x[kChunk + 1];
        x[0] = static_cast<int32_t>(p);
        for (uint32_t i = 0; i < kChunk; ++i) {
            x[i + 1] = x[i] + err[i];
            if constexpr (Wrap) x[i + 1] &= 0xFFFF;
        }
        int32_t bad = 0;
        for (uint32_t i = 0; i < kChunk; ++i) {
            const int32_t pred = x[i];
            const int32_t upper = xmax - pred;
            const int32_t theta = upper <= pred ? upper : pred;
            const int32_t mag = err[i] < 0 ? -err[i] : err[i];
            bad |= mag > theta;
        }
        if (bad) {
            p = unmap_scalar(mapped, out, j, j + kChunk, p, xmax);
        } else {
            for (uint32_t i = 0; i < kChunk; ++i) out[j + i] = static_cast<uint16_t>(x[i + 1]);
            p = static_cast<uint32_t>(x[kChunk]);
        }
        j += kChunk;
    }
    return unmap_scalar(mapped, out, j, to, p, xmax);
}

}  // namespace

int32_t reconstruct(const uint16_t *mapped, uint16_t *out, const uint16_t *refs, int32_t sample_count,
                    decode_params p) {
    if (!resolution_usable(p.resolution)) return 1;
    if (sample_count <= 0) return 0;
    const int32_t xmax = static_cast<int32_t>((1u << p.resolution) - 1u);
    const uint32_t J = static_cast<uint32_t>(p.block_size);
    const uint32_t RI = static_cast<uint32_t>(p.ref_interval);
    const uint32_t count = static_cast<uint32_t>(sample_count);
    uint32_t refs_used = 0;
    // Reference positions are J * (RI * refs_used), formed in 32 bits
    // (wrapping); one that is not ahead of j is never met again.
    uint32_t next_ref = 0;
    uint32_t j = 0;
    uint32_t prediction = 0;
    while (j < count) {
        if (j == next_ref) {
            prediction = refs[refs_used];
            out[j] = static_cast<uint16_t>(prediction);
            ++refs_used;
            next_ref = J * (RI * refs_used);
            ++j;
            continue;
        }
        const uint32_t end = next_ref > j && next_ref < count ? next_ref : count;
        prediction = p.resolution > 16 ? unmap_run<true>(mapped, out, j, end, prediction, xmax)
                                       : unmap_run<false>(mapped, out, j, end, prediction, xmax);
        j = end;
    }
    return 0;
}

}  // namespace vorlix
