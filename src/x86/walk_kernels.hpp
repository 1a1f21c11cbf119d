// The walk's kernels of the x86 variants (core/walk.hpp): AVX2 takes the
// remainders and narrow no-compression fields eight at a time, and runs of
// split-sample and no-compression blocks with the state in registers; AVX-512 also
// takes split-sample codes sixteen at a time by byte compress, checked
// second-extension bodies, and runs of plain blocks with the whole state in
// registers. With x86's variants (x86/variants.hpp), the walk as the
// dialects build it (packet/fast_walk.cpp, format/fast_walk.cpp).
#pragma once
#include <cstdint>

#include "core/block_code.hpp"
#include "core/cpu.hpp"
#include "core/walk.hpp"
#include "x86/variants.hpp"
#include "x86/avx2_remainders.hpp"
#include "x86/avx2_run.hpp"
#include "x86/avx512_ksplit.hpp"
#include "x86/avx512_run.hpp"

namespace vorlix {

// Runs of plain blocks (avx2_run.hpp, avx512_run.hpp), taken before each
// block the walk reads: the bounds are set once per walk.
// 32-bit entries with AVX2 alone (AVX-512's run has 16-bit ones).
template <class W, Isa V>
struct PlainRuns {
    static constexpr bool kWideEntries = sizeof(typename W::Mapped) == 4;
    static constexpr bool kTaken = W::kRun && (!kWideEntries || V == Isa::Avx2);
    fast::RunBounds rb{};
    [[gnu::always_inline]] PlainRuns(const typename W::Bits &b, W &w) {
        if constexpr (kTaken) {
            const uint64_t reach = kWideEntries ? fast::run_reach32(w.J) : fast::run_reach(w.J);
            rb = {b.data, b.size > reach ? (b.size - reach) * 8u : 0, nullptr, w.J, w.width(), w.mask()};
            // No-compression samples wider than the run of 16-bit entries takes.
            if (b.size <= reach || (!kWideEntries && w.width() > fast::kRunMaxField) || w.J < 2)
                rb.last_bit = 0;  // J 1: no pairs
        }
    }
    // The common block sizes with their loops unrolled whole.
    [[gnu::always_inline]] uint32_t run_avx2(uint64_t &pos, typename W::Mapped *&out, uint32_t J) const {
        switch (J) {
        case 8: return fast::run_avx2<W, 8>(rb, pos, out);
        case 16: return fast::run_avx2<W, 16>(rb, pos, out);
        case 32: return fast::run_avx2<W, 32>(rb, pos, out);
        case 64: return fast::run_avx2<W, 64>(rb, pos, out);
        default: return J > 16 ? fast::run_avx2<W, 0, true>(rb, pos, out) : fast::run_avx2<W, 0>(rb, pos, out);
        }
    }
    [[gnu::always_inline]] void take(typename W::Bits &b, W &w) {
        uint32_t last;
        if (rb.last_bit != 0 && w.run_last(last)) {
            uint64_t pos = b.consumed();
            typename W::Mapped *out = w.block();
            rb.last_out = w.base() + last;
            uint32_t done;
            if constexpr (V == Isa::Avx512 && !kWideEntries)
                done = w.J > 16 ? fast::run_avx512<W, true>(rb, pos, out) : fast::run_avx512<W, false>(rb, pos, out);
            else
                done = run_avx2(pos, out, w.J);
            if (done != 0) {
                w.ran(done);
                b.seek(pos);  // cannot fail: the run stops well before the end
            }
        }
    }
};

template <>
struct WalkKernels<Isa::Avx2> : PortableKernels {
    static constexpr uint32_t kHighSlack = fast::kHighSlack;
    template <class W, class H>
    [[gnu::always_inline]] static bool remainders(typename W::Bits &b, const H *hi, typename W::Mapped *blk,
                                                  uint32_t s, uint32_t J, uint32_t k, bool &ok) {
        if (!(W::kMaxK <= fast::kMaxK || k <= fast::kMaxWideK)) return false;
        ok = fast::remainders_avx2<(W::kMaxK > fast::kMaxK)>(b, hi, blk, s, J, k);
        return true;
    }
    template <class W>
    [[gnu::always_inline]] static bool fields(typename W::Bits &b, typename W::Mapped *blk, uint32_t s, uint32_t J,
                                              uint32_t width, bool &ok) {
        if constexpr (sizeof(typename W::Mapped) == 4)
            if (width == 32) {
                ok = fast::fields32_avx2(b, blk, s, J);
                return true;
            }
        if (width > fast::kMaxWideK) return false;
        const typename W::Mapped *none = nullptr;
        ok = fast::remainders_avx2<true>(b, none, blk, s, J, width);
        return true;
    }
    template <class W>
    using Runs = PlainRuns<W, Isa::Avx2>;
};

template <>
struct WalkKernels<Isa::Avx512> : WalkKernels<Isa::Avx2> {
    template <class W>
    [[gnu::always_inline]] static bool ksplit(typename W::Bits &b, typename W::Mapped *blk, uint32_t s, uint32_t J,
                                              uint32_t k, uint32_t limit) {
        return J <= 16 ? fast::ksplit_avx512<false, W::kChecked>(b, blk, s, J, k, limit)
                       : fast::ksplit_avx512<true, W::kChecked>(b, blk, s, J, k, limit);
    }
    template <class W>
    [[gnu::always_inline]] static bool second(typename W::Bits &b, typename W::Mapped *blk, uint32_t J,
                                              uint32_t limit) {
        if constexpr (W::kChecked)
            return fast::second_avx512<W::kChecked>(b, blk, J, limit);
        else
            return false;
    }
    template <class W>
    using Runs = PlainRuns<W, Isa::Avx512>;
};

}  // namespace vorlix
