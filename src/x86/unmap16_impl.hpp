// The 16-bit reconstruction run at one vector width, written once and
// compiled once per width. x86/unmap16.hpp includes this file (no include
// guard: it is meant to be included more than once) inside a namespace that
// defines
//   VORLIX_VEC_TARGET  the width's target attribute (none for SSE2),
//   VORLIX_VEC_RUN     the attributes of the run itself (the SSE2 run is
//                      inlined into the wider one's rest),
//   struct Vec         the width's operations, with the same target:
//                      V, kLanes, and the steps that differ by width (the
//                      prefix sum across lanes, the last sample of the
//                      vector before, the prediction of every lane),
//   unmap_rest()       the road for the fewer than kLanes samples left.
//
// A lane's error is its residual's half, negated when the residual is odd; a
// prefix sum across the lanes, added to the last sample before, gives the
// samples. Beside the sum runs the range test: the magnitude (v + 1) / 2 may
// not exceed theta = min(p, xmax - p) of the prediction p (unsigned, by a
// saturating subtraction). It is gathered over up to kUnmapChunk samples; a
// chunk where it fails anywhere is redone exactly from a copy of its
// residuals (out may be the residual buffer itself), made as the vectors are
// loaded (a separate copy first would load across narrower stores).
//
// Full: xmax is 65535 (16-bit samples), and xmax - p is the complement of p.
// Otherwise samples of fewer bits: a valid chunk stays within 0..xmax, so the
// 16-bit sums need no mask either.

template <bool Full>
VORLIX_VEC_RUN inline uint32_t unmap_run16(const uint16_t *mapped, uint16_t *out, uint32_t from, uint32_t to,
                                              uint32_t p, uint32_t xmax) {
    using V = Vec::V;
    uint32_t j = from;
    const V one = Vec::set1(1), zero = Vec::set1(0), ones = Vec::set1(-1);
    const V sign = Vec::set1(static_cast<int16_t>(0x8000));
    const V top = Vec::set1(static_cast<int16_t>(xmax));
    while (to - j >= Vec::kLanes) {
        const uint32_t len = (to - j) >= kUnmapChunk ? kUnmapChunk : (to - j) & ~(Vec::kLanes - 1);
        alignas(sizeof(V)) uint16_t d[kUnmapChunk];
        V last = Vec::set1(static_cast<int16_t>(p));  // the sample before, in the last lane
        V bad = zero;
        for (uint32_t i = 0; i < len; i += Vec::kLanes) {
            const V v = Vec::load(mapped + j + i);
            Vec::store_aligned(d + i, v);
            const V err = Vec::xor_(Vec::srli1(v), Vec::sub(zero, Vec::and_(v, one)));
            const V mag = Vec::avg(v, zero);  // (v + 1) >> 1 without overflow
            const V x = Vec::add(Vec::carry(last), Vec::prefix_sum(err));
            const V pred = Vec::predictions(x, last);
            const V room = Full ? Vec::xor_(pred, ones) : Vec::sub(top, pred);  // xmax - p
            const V theta = Vec::sub(pred, Vec::subs(pred, room));
            bad = Vec::or_(bad, Vec::cmpgt(Vec::xor_(mag, sign), Vec::xor_(theta, sign)));
            Vec::store(out + j + i, x);
            last = x;
        }
        if (Vec::any(bad)) [[unlikely]]
            unmap_scalar(d, out + j, 0, len, p, static_cast<int32_t>(xmax));
        p = out[j + len - 1];
        j += len;
    }
    return unmap_rest<Full>(mapped, out, j, to, p, xmax);
}
