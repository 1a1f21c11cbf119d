// The fast loop, one body for both dialects (a walk policy says what
// differs), built once per instruction-set variant (cpu.hpp): the baseline,
// AVX2 (256-bit remainders, single-instruction bit counts and flag-free
// shifts) and AVX-512 (split-sample codes sixteen at a time by byte
// compress). The instruction-set code lives in x86/ and is included here
// only.
#include "fast_loop.hpp"

#include <cstring>
#include <type_traits>

#include "bit_buffer.hpp"
#include "blocks.hpp"
#include "format_rules.hpp"
#include "usable.hpp"

#ifdef VORLIX_X86
#include "x86/avx2_remainders.hpp"
#include "x86/avx512_ksplit.hpp"
#include "x86/avx512_run.hpp"
#endif

namespace vorlix {

namespace {

#ifdef VORLIX_X86
constexpr uint32_t kHighRoom = kMaxBlockSize + fast::kHighSlack;
#else
constexpr uint32_t kHighRoom = kMaxBlockSize;
#endif

// A split-sample body: codes s..J-1, then their remainders of k bits.
// W::kChecked: false when a high part exceeds limit (the walk then gives
// the block back).
template <class W, Isa V>
[[gnu::always_inline]] inline bool ksplit_body(typename W::Bits &b, typename W::Mapped *blk, uint32_t s, uint32_t J,
                                               uint32_t k, uint32_t limit) {
    using M = typename W::Mapped;
#ifdef VORLIX_X86
    if constexpr (V == Isa::Avx512)
        if (J <= 16 ? fast::ksplit_avx512<false, W::kChecked>(b, blk, s, J, k, limit)
                    : fast::ksplit_avx512<true, W::kChecked>(b, blk, s, J, k, limit))
            return true;
#endif
    // High parts as wide as the entries: 16-bit entries keep their low 16
    // bits, which is all of them once they are checked against limit.
    M hi[kHighRoom];
    uint32_t seen = 0;
    if (!fast::fs_codes(b, hi, s, J, seen)) return false;
    if (W::kChecked && seen > limit) return false;  // limit is 2^j - 1: seen exceeds it iff a code does
    if (k == 0) {
        for (uint32_t i = s; i < J; ++i) blk[i] = hi[i];
        return true;
    }
#ifdef VORLIX_X86
    if constexpr (V >= Isa::Avx2)
        if (W::kMaxK <= fast::kMaxK || k <= fast::kMaxWideK)
            return fast::remainders_avx2<(W::kMaxK > fast::kMaxK)>(b, hi, blk, s, J, k);
#endif
    if constexpr (W::kMaxK > fast::kMaxK)
        if (k > fast::kMaxK) return fast::side_by_side(b, hi, blk, s, J, k);
    return fast::remainders(b, hi, blk, s, J, k);
}

// A second-extension body: J / 2 pair codes. W::kChecked: false when a value
// exceeds limit.
template <class W, Isa V>
[[gnu::always_inline]] inline bool second_ext(typename W::Bits &b, typename W::Mapped *blk, uint32_t J,
                                              uint32_t limit) {
#ifdef VORLIX_X86
    if constexpr (V == Isa::Avx512 && W::kChecked)
        if (fast::second_avx512<W::kChecked>(b, blk, J, limit)) return true;
#endif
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
        const M *none = nullptr;
#ifdef VORLIX_X86
        if constexpr (V >= Isa::Avx2)
            if (width <= fast::kMaxWideK) return fast::remainders_avx2<true>(b, none, blk, s, J, width);
#endif
        return fast::side_by_side(b, none, blk, s, J, width);
    }
    return fast::nocomp_body(b, blk, s, J, width);
}

// The walk both loops share, on whole blocks, as the careful readers define
// it. W says what the dialect adds:
//   Bits, Mapped, PairCode       the buffer, the entries, how a pair code is held
//   kIdBits, kMaxK, kChecked     the identifier, the largest k it names, whether codes are checked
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
// and, for runs of plain blocks (kRun: 16-bit entries, identifiers of 3 bits
// or more):
//   run_last(last)               whether plain blocks may follow, and the last entry one may start at
//   ran(blocks)                  that many plain blocks were read, none with a reference sample
// A block given back leaves the buffer where the block began.
template <class W, Isa V>
[[gnu::always_inline]] inline void walk(typename W::Bits &b, W &w) {
#ifdef VORLIX_X86
    constexpr bool kRuns = V == Isa::Avx512 && W::kRun;
    [[maybe_unused]] fast::RunBounds rb{};
    if constexpr (kRuns) {
        const uint64_t reach = fast::run_reach(w.J);
        rb = {b.data, b.size > reach ? (b.size - reach) * 8u : 0, nullptr, w.J, w.width(), w.mask()};
        if (b.size <= reach || w.width() > fast::kRunMaxField || w.J < 2) rb.last_bit = 0;  // J 1: no pairs
    }
#endif
    for (;;) {
#ifdef VORLIX_X86
        if constexpr (kRuns) {
            uint32_t last;
            if (rb.last_bit != 0 && w.run_last(last)) {
                uint64_t pos = b.consumed();
                typename W::Mapped *out = w.block();
                rb.last_out = w.base() + last;
                const uint32_t done = w.J > 16 ? fast::run_avx512<W, true>(rb, pos, out)
                                               : fast::run_avx512<W, false>(rb, pos, out);
                if (done != 0) {
                    w.ran(done);
                    b.seek(pos);  // cannot fail: the run stops well before the end
                }
            }
        }
#endif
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

// ---- The packet dialect -------------------------------------------------------

// The packet loop's walk: 4-bit identifiers, 16-bit residuals and reference
// samples in their own array, nothing checked (every code has a meaning),
// intervals and segments counted from the start of the packet, and a
// capacity that the careful loop ends at (or cuts a block at).
struct PacketWalk {
    using Bits = fast::PacketBits;
    using Mapped = uint16_t;
    using PairCode = uint16_t;  // its low 16 bits, as the careful reader keeps them
    static constexpr uint32_t kIdBits = vorlix::kIdBits;
    static constexpr uint32_t kMaxK = fast::kMaxK;
    static constexpr bool kChecked = false;
    static constexpr bool kSideBySide = false;
    static constexpr bool kRun = true;
    static constexpr uint32_t kMaxHeaderBits = kIdBits + 1 + kMaxSampleBits;
    static_assert(fast::can_consume(kMaxHeaderBits));
    static_assert((1u << kIdBits) - 3 == kMaxK);

    uint16_t *mapped, *refs;
    decode_params p;
    uint32_t J, RI, res, cap;
    uint32_t sc, counter;
    uint32_t in_interval;  // counter % RI, kept without a division per block
    int32_t ref_index, flag;
    bool fill_runs;  // zero-block runs write their zeros

    bool room() const { return !(sc >= cap || cap - sc < J); }  // else the careful loop ends or cuts the block
    bool ref_due() const { return flag == 1; }
    uint32_t width() const { return res; }
    uint32_t mask() const { return 0; }
    uint16_t *base() { return mapped; }
    // Plain blocks up to the end of the interval (the block after it has a
    // reference sample) and the capacity.
    bool run_last(uint32_t &last) const {
        if (flag == 1 || !room()) return false;
        const uint64_t to_interval = sc + static_cast<uint64_t>(RI - in_interval - 1) * J;
        last = to_interval < cap - J ? static_cast<uint32_t>(to_interval) : cap - J;
        return true;
    }
    void ran(uint32_t blocks) {
        sc += blocks * J;
        counter += blocks;
        in_interval += blocks;
        if (in_interval == RI) {
            in_interval = 0;
            flag = 1;
        }
    }
    void reference(uint32_t v) { refs[ref_index] = static_cast<uint16_t>(v); }
    uint16_t *block() { return mapped + sc; }
    uint32_t limit(uint32_t) const { return 0; }
    static constexpr bool kWide = false;
    bool fields_fit(uint32_t) const { return true; }
    bool zero_run(Bits &, uint32_t m, bool with_ref) {
        const uint32_t before = sc;
        advance_run(sc, zero_run_blocks(m, sc, p), p, static_cast<int32_t>(cap));
        if (fill_runs) std::memset(mapped + before, 0, static_cast<size_t>(sc - before) * sizeof(uint16_t));
        const uint32_t covered = (sc - before) / J;
        if (static_cast<int32_t>(covered) > 0) {
            counter += covered;
            in_interval = counter % RI;
        }
        next_ref(with_ref);
        return true;
    }
    bool coded(Bits &, bool with_ref) {
        sc += J;
        ++counter;
        in_interval = in_interval + 1 == RI ? 0 : in_interval + 1;
        next_ref(with_ref);
        return true;
    }
    // Whether a reference sample is due before the next block.
    void next_ref(bool with_ref) {
        if (with_ref) {
            flag = 0;
            ++ref_index;
        }
        if (in_interval == 0) flag = 1;
    }
    void give_back() {}
};

template <Isa V>
[[gnu::always_inline]] inline void decode_fast_body(const uint8_t *data, int32_t data_size, int32_t capacity,
                                                    uint16_t *mapped, uint16_t *refs, decode_params p, LoopState &st,
                                                    bool fill_runs) {
    if (!width_usable(p.resolution) || data_size < static_cast<int32_t>(fast::kLoadBytes)) return;
    PacketWalk::Bits b{data, static_cast<uint64_t>(data_size)};
    const uint32_t RI = static_cast<uint32_t>(p.ref_interval);
    PacketWalk w{mapped,
                 refs,
                 p,
                 static_cast<uint32_t>(p.block_size),
                 RI,
                 static_cast<uint32_t>(p.resolution),
                 static_cast<uint32_t>(capacity),
                 st.sample_count,
                 st.block_counter,
                 st.block_counter % RI,
                 st.ref_index,
                 st.ref_flag,
                 fill_runs};
    walk<PacketWalk, V>(b, w);
    st.sample_count = w.sc;
    st.block_counter = w.counter;
    st.ref_index = w.ref_index;
    st.ref_flag = w.flag;
    st.cursor = fast::cursor_after(data, b.consumed());
}

[[gnu::flatten]] void decode_fast_baseline(const uint8_t *data, int32_t data_size, int32_t capacity, uint16_t *mapped,
                                           uint16_t *refs, decode_params p, LoopState &st, bool fill_runs) {
    decode_fast_body<Isa::Baseline>(data, data_size, capacity, mapped, refs, p, st, fill_runs);
}

#ifdef VORLIX_X86
[[gnu::target(VORLIX_TARGET_AVX2), gnu::flatten]] void decode_fast_avx2(const uint8_t *data, int32_t data_size,
                                                                        int32_t capacity, uint16_t *mapped,
                                                                        uint16_t *refs, decode_params p,
                                                                        LoopState &st, bool fill_runs) {
    decode_fast_body<Isa::Avx2>(data, data_size, capacity, mapped, refs, p, st, fill_runs);
}

[[gnu::target(VORLIX_TARGET_AVX512), gnu::flatten]] void decode_fast_avx512(const uint8_t *data, int32_t data_size,
                                                                            int32_t capacity, uint16_t *mapped,
                                                                            uint16_t *refs, decode_params p,
                                                                            LoopState &st, bool fill_runs) {
    decode_fast_body<Isa::Avx512>(data, data_size, capacity, mapped, refs, p, st, fill_runs);
}
#endif

// ---- Standard streams ----------------------------------------------------------

// A standard stream's walk: identifiers of IdBits bits, entries of M (each
// reference sample at its block's first entry, in place of a residual), every
// code checked against the n-bit range (a code that no encoder writes is
// given back, for the careful reader to report), zero-block runs that stay
// within their 64-block segment of the interval, padding after each interval,
// and only blocks whose every bit lies within the stream. Wide: a wide
// format (fmt::Rules::wide), whose split-sample values may be sign
// extensions past n bits; a walk of its own, so that the others are as fast
// as they were.
template <class M, uint32_t IdBits, bool Wide>
struct StreamWalk {
    using Bits = fast::StreamBits;
    using Mapped = M;
    using PairCode = uint32_t;
    static constexpr uint32_t kIdBits = IdBits;
    static constexpr uint32_t kMaxK = IdBits >= 2 ? (1u << IdBits) - 3u : 0u;  // 1 bit: no split-sample
    static constexpr bool kChecked = true;
    static constexpr bool kSideBySide = true;
    static constexpr bool kRun = sizeof(M) == 2 && IdBits >= 3;
    static constexpr bool kWide = Wide;
    static constexpr uint32_t kMaxHeaderBits = IdBits + 1 + 8 * sizeof(M);
    static_assert(fast::can_consume(kMaxHeaderBits));
    static_assert(kMaxK <= 8 * sizeof(M) - 3);

    M *buf;
    uint32_t J, rsi, n;
    bool pre, pad;
    uint64_t end_bits;
    uint32_t target, room_;  // blocks start below target; runs fit room_ (room_ >= target - 1 + J)
    uint32_t sc, b;
    uint32_t ref = 0;  // the block's reference sample, written once its body is read
    bool full = false, gave_back = false;
    struct None {};
    [[no_unique_address]] std::conditional_t<Wide, const fmt::Rules *, None> wide{};  // Wide: the format's rules

    bool room() const { return sc < target; }
    bool ref_due() const { return pre && b == 0; }
    uint32_t width() const { return n; }
    uint32_t mask() const { return static_cast<uint32_t>((uint64_t{1} << n) - 1u); }
    void reference(uint32_t v) { ref = v; }
    M *block() { return buf + sc; }
    M *base() { return buf; }
    // Plain blocks up to the interval's last (which skips the padding after
    // it) or its end (the block after it may have a reference sample), below
    // the target.
    bool run_last(uint32_t &last) const {
        if (!room() || ref_due()) return false;
        const uint32_t blocks = rsi - b - (pad ? 1u : 0u);
        if (static_cast<int32_t>(blocks) <= 0) return false;
        const uint64_t to_interval = sc + static_cast<uint64_t>(blocks - 1) * J;
        last = to_interval < target - 1 ? static_cast<uint32_t>(to_interval) : target - 1;
        return true;
    }
    void ran(uint32_t blocks) {
        sc += blocks * J;
        b += blocks;
        if (b == rsi) b = 0;
    }
    uint32_t limit(uint32_t k) const { return k >= n ? 0u : mask() >> k; }
    // A split-sample k wider than the samples (valid, if wasteful): its
    // remainders alone must fit.
    bool fields_fit(uint32_t s) const {
        uint32_t over = 0;
        for (uint32_t i = s; i < J; ++i) over |= static_cast<uint32_t>(buf[sc + i]) & ~mask();
        return over == 0;
    }
    // Wide: split-sample values up to the unit's top, each a sample's n-bit
    // field or its sign extension (second-extension pairs stay n-bit: no
    // encoder writes a sign extension there, whose pair code would be longer
    // than the block).
    uint32_t wide_limit(uint32_t k) const { return static_cast<uint32_t>(wide->top >> k); }
    bool fold(uint32_t s) {
        for (uint32_t i = s; i < J; ++i) {
            uint64_t field;
            if (!fmt::split_value(buf[sc + i], *wide, field)) return false;
            buf[sc + i] = static_cast<M>(field);
        }
        return true;
    }
    bool zero_run(Bits &bits, uint32_t m, bool with_ref) {
        const uint32_t ros = fmt::remainder_of_segment(b, rsi);
        const uint32_t run = m < 4 ? m + 1 : m == 4 ? ros : m;
        if (m > fmt::kSegmentBlocks || run > ros) return false;
        if (sc + run * J > room_) {
            full = true;  // the run goes to the next, empty buffer
            return false;
        }
        if (!ends_within(bits, run)) return false;
        std::memset(buf + sc, 0, static_cast<size_t>(run) * J * sizeof(M));
        move_on(run, with_ref);
        return true;
    }
    bool coded(Bits &bits, bool with_ref) {
        if (!ends_within(bits, 1)) return false;
        move_on(1, with_ref);
        return true;
    }
    // Whether the block ends within the stream; the padding after an
    // interval's last block is skipped.
    bool ends_within(Bits &bits, uint32_t blocks) const {
        const uint64_t end = bits.consumed();
        if (end > end_bits) return false;
        return !(pad && b + blocks == rsi && (end & 7u) != 0) || bits.seek((end + 7u) & ~uint64_t{7});
    }
    void move_on(uint32_t blocks, bool with_ref) {
        if (with_ref) buf[sc] = static_cast<M>(ref);
        sc += blocks * J;
        b += blocks;
        if (b == rsi) b = 0;
    }
    void give_back() { gave_back = !full; }
};

template <class M, uint32_t IdBits, Isa V, bool Wide>
[[gnu::always_inline]] inline void walk_stream_body(StreamLoop &s, M *buf) {
    using W = StreamWalk<M, IdBits, Wide>;
    typename W::Bits b{s.data, s.size};
    // A block started below the target must fit the room.
    const uint32_t target = s.room >= s.J && s.target > s.room - s.J + 1 ? s.room - s.J + 1 : s.target;
    W w{buf, s.J, s.rsi, s.n, s.preprocess, s.pad, s.size * 8u, s.room >= s.J ? target : 0, s.room, 0, s.block};
    if constexpr (Wide) w.wide = s.wide;
    if (!b.seek(s.bit)) {
        s.filled = 0;
        s.gave_back = true;
        return;
    }
    walk<W, V>(b, w);
    s.bit = b.consumed();
    s.block = w.b;
    s.filled = w.sc;
    s.gave_back = w.gave_back;
}

template <class M, uint32_t IdBits, bool Wide>
[[gnu::flatten]] void walk_stream_baseline(StreamLoop &s, M *buf) {
    walk_stream_body<M, IdBits, Isa::Baseline, Wide>(s, buf);
}

#ifdef VORLIX_X86
template <class M, uint32_t IdBits, bool Wide>
[[gnu::target(VORLIX_TARGET_AVX2), gnu::flatten]] void walk_stream_avx2(StreamLoop &s, M *buf) {
    walk_stream_body<M, IdBits, Isa::Avx2, Wide>(s, buf);
}

template <class M, uint32_t IdBits, bool Wide>
[[gnu::target(VORLIX_TARGET_AVX512), gnu::flatten]] void walk_stream_avx512(StreamLoop &s, M *buf) {
    walk_stream_body<M, IdBits, Isa::Avx512, Wide>(s, buf);
}
#endif

template <class M, uint32_t IdBits, bool Wide>
void walk_stream_as(Isa v, StreamLoop &s, M *buf) {
    switch (v) {
#ifdef VORLIX_X86
    case Isa::Avx512: walk_stream_avx512<M, IdBits, Wide>(s, buf); return;
    case Isa::Avx2: walk_stream_avx2<M, IdBits, Wide>(s, buf); return;
#endif
    default: walk_stream_baseline<M, IdBits, Wide>(s, buf); return;
    }
}

}  // namespace

void decode_fast(Isa v, const uint8_t *data, int32_t data_size, int32_t capacity, uint16_t *mapped, uint16_t *refs,
                 decode_params p, LoopState &st, bool fill_runs) {
    switch (v) {
#ifdef VORLIX_X86
    case Isa::Avx512: decode_fast_avx512(data, data_size, capacity, mapped, refs, p, st, fill_runs); return;
    case Isa::Avx2: decode_fast_avx2(data, data_size, capacity, mapped, refs, p, st, fill_runs); return;
#endif
    default: decode_fast_baseline(data, data_size, capacity, mapped, refs, p, st, fill_runs); return;
    }
}

template <class M, uint32_t IdBits>
void walk_stream(Isa v, StreamLoop &s, M *buf) {
    if (s.wide)
        walk_stream_as<M, IdBits, true>(v, s, buf);
    else
        walk_stream_as<M, IdBits, false>(v, s, buf);
}

// Every identifier width with the entries it goes with (fmt::id_length).
template void walk_stream<uint16_t, 1>(Isa, StreamLoop &, uint16_t *);
template void walk_stream<uint16_t, 2>(Isa, StreamLoop &, uint16_t *);
template void walk_stream<uint16_t, 3>(Isa, StreamLoop &, uint16_t *);
template void walk_stream<uint16_t, 4>(Isa, StreamLoop &, uint16_t *);
template void walk_stream<uint32_t, 5>(Isa, StreamLoop &, uint32_t *);

}  // namespace vorlix
