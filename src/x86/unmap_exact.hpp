// The chain of the reconstruction's exact step, which the roads of every
// width share (x86/unmap16_impl.hpp, x86/unmap16_avx512.hpp), their
// residuals' part of the step formed beforehand by vectors: per sample a
// subtraction, a comparison and two conditional moves, no branch on the data.
#pragma once
#include <cstdint>

namespace vorlix::x86 {

// Samples 0..len-1 from p: err the error (sign-extended); lo and span the
// predictions p with p - lo <= span (unsigned) where the residual folds
// about p; d the residual, the sample when it does not fold and p lies in
// the lower half of the range (p <= half = xmax / 2); far xmax - d, the
// sample in the upper half (null: formed here, beside the chain). all_in:
// every residual folded. Returns the last sample.
[[gnu::always_inline]] inline uint32_t exact_chain(const int32_t *err, const uint32_t *lo, const uint32_t *span,
                                                   const uint16_t *d, const uint16_t *far, uint16_t *out,
                                                   uint32_t len, uint32_t p, uint32_t xmax, bool &all_in) {
    const uint32_t half = xmax >> 1;
    uint32_t outside = 0;
    for (uint32_t i = 0; i < len; ++i) {
        const uint32_t folded = p + static_cast<uint32_t>(err[i]);
        // Both loads, then a conditional move: the half is a coin toss on noise.
        uint32_t away = d[i];
        const uint32_t upper = far ? far[i] : xmax - away;
        asm("cmpl %[half], %[p]\n\tcmoval %[upper], %[away]"
            : [away] "+r"(away)
            : [p] "r"(p), [half] "r"(half), [upper] "r"(upper)
            : "cc");
        const bool fold = p - lo[i] <= span[i];
        outside |= !fold;
        p = fold ? folded : away;
        out[i] = static_cast<uint16_t>(p);
    }
    all_in = outside == 0;
    return p;
}

}  // namespace vorlix::x86
