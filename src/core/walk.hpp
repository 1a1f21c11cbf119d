// The fast walk through whole blocks, one body for both dialects: a walk
// policy (WalkPolicy below; packet/fast_walk.cpp and format/fast_walk.cpp
// have one each) says what a dialect adds, and each dialect builds the walk
// once per instruction-set variant (core/variants.hpp). What a variant adds
// are its kernels (WalkKernels): the portable code here, the vector code of
// the architecture in its folder (x86/walk_kernels.hpp, arm/walk_kernels.hpp),
// which the dialects include to build their walks.
#pragma once
#include <concepts>
#include <cstdint>

#include "core/block_code.hpp"
#include "core/cpu.hpp"
#include "core/fast_reader.hpp"

namespace vorlix {

// What the walk asks of a dialect, as the careful readers define it:
//   Bits, Mapped, PairCode       the buffer, the entries, how a pair code is held
//   kIdBits, kMaxK, kChecked     the identifier, the largest k it names, whether codes are checked
//   kSideBySide                  no-compression fields read side by side (else one at a time)
//   kMaxHeaderBits               identifier, extension bit and reference sample at most
//   room()                       whether another block may start
//   ref_due(), width()           a reference sample before this block; its width (also no compression's)
//   reference(v)                 the block's reference sample, read
//   block(), limit(k)            where the block's entries go; the largest high part at k (kChecked)
//   fields_fit(s)                entries s.. of the block fit the sample width (kChecked: k > width)
//   kWide, wide_limit(k), fold(s)  split-sample values may be sign extensions past n bits: the largest
//                                high part then, and entries s.. folded to their n-bit fields (false: no
//                                value an encoder writes)
//   zero_run(b, m, with_ref)     a run of code m is read: the walk moves past it (false: give it back)
//   coded(b, with_ref)           a coded block is read: the walk moves past it (false: give it back)
//   give_back()                  the block is given back, the walk stops
// and, for runs of plain blocks (kRun: identifiers of 3 bits
// or more), which a variant's kernels may take:
//   J, mask(), base()            samples per block, 2^n - 1 (kChecked), the buffer's first entry
//   run_last(last)               whether plain blocks may follow, and the last entry one may start at
//   ran(blocks)                  that many plain blocks were read, none with a reference sample
// A block given back leaves the buffer where the block began.
template <class W>
concept WalkPolicy = requires(W &w, const W &cw, typename W::Bits &b, uint32_t u, uint32_t &out) {
    typename W::Mapped;
    typename W::PairCode;
    { W::kIdBits } -> std::convertible_to<uint32_t>;
    { W::kMaxK } -> std::convertible_to<uint32_t>;
    { W::kMaxHeaderBits } -> std::convertible_to<uint32_t>;
    { W::kChecked } -> std::convertible_to<bool>;
    { W::kSideBySide } -> std::convertible_to<bool>;
    { W::kWide } -> std::convertible_to<bool>;
    { W::kRun } -> std::convertible_to<bool>;
    { w.J } -> std::convertible_to<uint32_t>;
    { cw.room() } -> std::same_as<bool>;
    { cw.ref_due() } -> std::same_as<bool>;
    { cw.width() } -> std::same_as<uint32_t>;
    { cw.mask() } -> std::same_as<uint32_t>;
    { cw.limit(u) } -> std::same_as<uint32_t>;
    { cw.fields_fit(u) } -> std::same_as<bool>;
    { cw.run_last(out) } -> std::same_as<bool>;
    { w.reference(u) };
    { w.block() } -> std::same_as<typename W::Mapped *>;
    { w.base() } -> std::same_as<typename W::Mapped *>;
    { w.ran(u) };
    { w.zero_run(b, u, true) } -> std::same_as<bool>;
    { w.coded(b, true) } -> std::same_as<bool>;
    { w.give_back() };
} && (!W::kWide || requires(W &w, const W &cw, uint32_t u) {
    { cw.wide_limit(u) } -> std::same_as<uint32_t>;
    { w.fold(u) } -> std::same_as<bool>;
});

// The kernels of the portable code: none, so the walk reads every block the
// portable way. Each returns false where it does not take the block.
struct PortableKernels {
    // Entries past a block that a kernel's high parts may write.
    static constexpr uint32_t kHighSlack = 0;
    // Split-sample codes and remainders at once.
    template <class W>
    static bool ksplit(typename W::Bits &, typename W::Mapped *, uint32_t, uint32_t, uint32_t, uint32_t) {
        return false;
    }
    // The remainders of a split-sample block, with its high parts: ok is the result.
    template <class W, class H>
    static bool remainders(typename W::Bits &, const H *, typename W::Mapped *, uint32_t, uint32_t, uint32_t,
                           bool &) {
        return false;
    }
    // Fields of a no-compression block read side by side: ok is the result.
    template <class W>
    static bool fields(typename W::Bits &, typename W::Mapped *, uint32_t, uint32_t, uint32_t, bool &) {
        return false;
    }
    // A second-extension body.
    template <class W>
    static bool second(typename W::Bits &, typename W::Mapped *, uint32_t, uint32_t) {
        return false;
    }
    // Runs of plain blocks, taken before each block the walk reads.
    template <class W>
    struct Runs {
        static constexpr bool kTaken = false;
        Runs(const typename W::Bits &, W &) {}
        void take(typename W::Bits &, W &) {}
    };
};

// The kernels of variant V: the architecture's header specialises it.
template <Isa V>
struct WalkKernels : PortableKernels {};

// A split-sample body: codes s..J-1, then their remainders of k bits.
// W::kChecked: false when a high part exceeds limit (the walk then gives
// the block back).
template <class W, Isa V>
[[gnu::always_inline]] inline bool ksplit_body(typename W::Bits &b, typename W::Mapped *blk, uint32_t s, uint32_t J,
                                               uint32_t k, uint32_t limit) {
    using M = typename W::Mapped;
    using K = WalkKernels<V>;
    if (K::template ksplit<W>(b, blk, s, J, k, limit)) return true;
    // High parts as wide as the entries: 16-bit entries keep their low 16
    // bits, which is all of them once they are checked against limit.
    M hi[kMaxBlockSize + K::kHighSlack];
    uint32_t seen = 0;
    if (!fast::fs_codes(b, hi, s, J, seen)) return false;
    if (W::kChecked && seen > limit) return false;  // limit is 2^j - 1: seen exceeds it iff a code does
    if (k == 0) {
        for (uint32_t i = s; i < J; ++i) blk[i] = hi[i];
        return true;
    }
    bool ok;
    if (K::template remainders<W>(b, hi, blk, s, J, k, ok)) return ok;
    if constexpr (W::kMaxK > fast::kMaxK)
        if (k > fast::kMaxK) return fast::side_by_side(b, hi, blk, s, J, k);
    return fast::remainders(b, hi, blk, s, J, k);
}

// A second-extension body: J / 2 pair codes. W::kChecked: false when a value
// exceeds limit.
template <class W, Isa V>
[[gnu::always_inline]] inline bool second_ext(typename W::Bits &b, typename W::Mapped *blk, uint32_t J,
                                              uint32_t limit) {
    if (WalkKernels<V>::template second<W>(b, blk, J, limit)) return true;
    return fast::second_body<W::kChecked, typename W::PairCode>(b, blk, J, limit);
}

// A no-compression body: fields s..J-1 of width bits. Standard streams read
// them side by side (narrow ones eight to a vector, as remainders without
// high parts); the packet dialect one at a time.
template <class W, Isa V>
[[gnu::always_inline]] inline bool nocomp_body(typename W::Bits &b, typename W::Mapped *blk, uint32_t s, uint32_t J,
                                               uint32_t width) {
    using M = typename W::Mapped;
    if constexpr (W::kSideBySide) {
        bool ok;
        if (WalkKernels<V>::template fields<W>(b, blk, s, J, width, ok)) return ok;
        const M *none = nullptr;
        return fast::side_by_side(b, none, blk, s, J, width);
    }
    return fast::nocomp_body(b, blk, s, J, width);
}

// The walk both loops share, on whole blocks, as the careful readers define
// it (WalkPolicy says what W adds).
template <WalkPolicy W, Isa V>
[[gnu::always_inline]] inline void walk(typename W::Bits &b, W &w) {
    using Runs = typename WalkKernels<V>::template Runs<W>;
    [[maybe_unused]] Runs runs(b, w);
    for (;;) {
        if constexpr (Runs::kTaken) runs.take(b, w);
        if (!w.room()) break;
        // Where the block begins, to give it back (scalars: the reader stays in registers).
        const uint64_t saved_next = b.next, saved_acc = b.acc;
        const uint32_t saved_n = b.n;
        if (b.n < W::kMaxHeaderBits && !b.refill()) {
            w.give_back();
            break;
        }
        const uint32_t id = b.take(W::kIdBits);
        const bool with_ref = w.ref_due();
        bool ok;
        if (id == 0) {
            const uint32_t ext = b.take(1);
            if (with_ref) w.reference(b.take(w.width()));
            if (ext == 0) {
                uint32_t m;
                ok = fast::read_fs(b, m) && w.zero_run(b, m, with_ref);
            } else {
                ok = second_ext<W, V>(b, w.block(), w.J, w.limit(0)) && w.coded(b, with_ref);
            }
        } else {
            if (with_ref) w.reference(b.take(w.width()));
            const uint32_t s = with_ref ? 1u : 0u;
            if (id == (1u << W::kIdBits) - 1u) {
                ok = nocomp_body<W, V>(b, w.block(), s, w.J, w.width());
            } else {
                const uint32_t k = id - 1;
                if constexpr (W::kWide) {
                    // Sign extensions past n bits are rare: the block is read
                    // as n-bit values first, and again from its first bit if
                    // that fails (no reference sample: no preprocessor).
                    ok = ksplit_body<W, V>(b, w.block(), s, w.J, k, w.limit(k)) && (k <= w.width() || w.fields_fit(s));
                    if (!ok) [[unlikely]] {
                        b.restore(saved_next, saved_acc, saved_n);
                        if (b.n < W::kMaxHeaderBits) b.refill();  // as before the first reading
                        b.take(W::kIdBits);
                        ok = ksplit_body<W, V>(b, w.block(), s, w.J, k, w.wide_limit(k)) && w.fold(s);
                    }
                } else {
                    ok = ksplit_body<W, V>(b, w.block(), s, w.J, k, w.limit(k)) &&
                         (!W::kChecked || k <= w.width() || w.fields_fit(s));
                }
            }
            ok = ok && w.coded(b, with_ref);
        }
        if (!ok) {
            b.restore(saved_next, saved_acc, saved_n);
            w.give_back();
            break;
        }
    }
}

}  // namespace vorlix
