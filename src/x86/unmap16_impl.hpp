// The 16-bit reconstruction run at one vector width, written once and
// compiled once per width. x86/unmap16.hpp includes this file (no include
// guard: it is meant to be included more than once) inside a namespace that
// defines
//   VORLIX_VEC_TARGET  the width's target attribute (none for SSE2),
//   VORLIX_VEC_RUN     the attributes of the run itself (the SSE2 run is
//                      inlined into the wider one's rest),
//   struct Vec         the width's operations, with the same target:
//                      V, kLanes, and the steps that differ by width (the
//                      prefix sum across lanes, the last lane in every
//                      lane), and kWide lanes of 32 bits for the exact step,
//   unmap_rest()       the road for the fewer than kLanes samples left.
//
// A lane's error is its residual's half, negated when the residual is odd; a
// prefix sum across the lanes, added to the sample before the vector (in
// every lane), gives the samples. The only step on the chain from vector to
// vector is one addition: the sample before the next vector is this one's
// plus the vector's total, which comes from the prefix sum alone; each
// lane's prediction is its sample less its error. Beside the sum runs the
// range test: the magnitude (v + 1) / 2 may not exceed theta = min(p, xmax -
// p) of the prediction p (unsigned, by a saturating subtraction). It is
// gathered over up to kUnmapChunk samples; a chunk where it fails anywhere is
// redone exactly from a copy of its residuals (out may be the residual
// buffer itself), made as the vectors are loaded (a separate copy first
// would load across narrower stores).
//
// The exact step has no branch on the data (on noise which way a sample goes
// is a coin toss): the residuals' part of it (the error, the range of
// predictions within which the residual folds about its prediction) is
// formed kWide lanes at a time first, leaving a subtraction, a comparison
// and two conditional moves per sample. While it meets residuals outside
// that range (noise), the next chunk takes it at once; a chunk without any
// goes back to the vectors.
//
// Full: xmax is 65535 (16-bit samples), and xmax - p is the complement of p.
// Otherwise samples of fewer bits: a valid chunk stays within 0..xmax, so the
// 16-bit sums need no mask either.

// The exact step over len (a multiple of kLanes, at most kUnmapChunk)
// samples from p; all_in: no residual fell outside the fold about its
// prediction. In place is fine: every residual is read before the first
// sample is written.
VORLIX_VEC_TARGET [[gnu::noinline]] inline uint32_t exact_chunk(const uint16_t *mapped, uint16_t *out, uint32_t len,
                                                                uint32_t p, uint32_t xmax, bool &all_in) {
    using V = Vec::V;
    // Per sample: err (sign-extended), and the predictions p with lo <= p
    // and p - lo <= span (unsigned) where the residual folds (lo past 65535
    // and span 0 where it never does).
    alignas(sizeof(V)) int32_t err[kUnmapChunk];
    alignas(sizeof(V)) uint32_t lo[kUnmapChunk], span[kUnmapChunk];
    const uint32_t half = xmax >> 1;
    const V one = Vec::set1_32(1), zero = Vec::set1_32(0);
    const V top = Vec::set1_32(static_cast<int32_t>(xmax)), mid = Vec::set1_32(static_cast<int32_t>(half));
    const V never = Vec::set1_32(0x10000);
    for (uint32_t i = 0; i < len; i += Vec::kWide) {
        const V v = Vec::load_wide(mapped + i);
        const V e = Vec::xor_(Vec::srli32(v), Vec::sub32(zero, Vec::and_(v, one)));
        const V mag = Vec::srli32(Vec::add32(v, one));
        const V apart = Vec::cmpgt32(mag, mid);  // 2 mag > xmax: never folds
        Vec::store_aligned(err + i, e);
        Vec::store_aligned(lo + i, Vec::or_(Vec::and_(apart, never), Vec::andnot(apart, mag)));
        Vec::store_aligned(span + i, Vec::andnot(apart, Vec::sub32(Vec::sub32(top, mag), mag)));
    }
    return exact_chain(err, lo, span, mapped, nullptr, out, len, p, xmax, all_in);
}

template <bool Full>
VORLIX_VEC_RUN inline uint32_t unmap_run16(const uint16_t *mapped, uint16_t *out, uint32_t from, uint32_t to,
                                              uint32_t p, uint32_t xmax) {
    using V = Vec::V;
    uint32_t j = from;
    const V one = Vec::set1(1), zero = Vec::set1(0), ones = Vec::set1(-1);
    const V sign = Vec::set1(static_cast<int16_t>(0x8000));
    const V top = Vec::set1(static_cast<int16_t>(xmax));
    bool exact = false;
    while (to - j >= Vec::kLanes) {
        const uint32_t len = (to - j) >= kUnmapChunk ? kUnmapChunk : (to - j) & ~(Vec::kLanes - 1);
        if (exact) {
            bool all_in;
            p = exact_chunk(mapped + j, out + j, len, p, xmax, all_in);
            exact = !all_in;
            j += len;
            continue;
        }
        alignas(sizeof(V)) uint16_t d[kUnmapChunk];
        V run = Vec::set1(static_cast<int16_t>(p));  // the sample before the vector, in every lane
        V bad = zero;
        for (uint32_t i = 0; i < len; i += Vec::kLanes) {
            const V v = Vec::load(mapped + j + i);
            Vec::store_aligned(d + i, v);
            const V err = Vec::xor_(Vec::srli1(v), Vec::sub(zero, Vec::and_(v, one)));
            const V mag = Vec::avg(v, zero);  // (v + 1) >> 1 without overflow
            const V sum = Vec::prefix_sum(err);
            const V x = Vec::add(run, sum);
            const V pred = Vec::sub(x, err);  // the sample before each lane
            const V room = Full ? Vec::xor_(pred, ones) : Vec::sub(top, pred);  // xmax - p
            const V theta = Vec::sub(pred, Vec::subs(pred, room));
            bad = Vec::or_(bad, Vec::cmpgt(Vec::xor_(mag, sign), Vec::xor_(theta, sign)));
            Vec::store(out + j + i, x);
            run = Vec::add(run, Vec::carry(sum));
        }
        if (Vec::any(bad)) [[unlikely]] {
            bool all_in;
            p = exact_chunk(d, out + j, len, p, xmax, all_in);
            exact = true;
        } else {
            p = out[j + len - 1];
        }
        j += len;
    }
    return unmap_rest<Full>(mapped, out, j, to, p, xmax);
}
