// The standard streams' fast walk: the walk of core/walk.hpp with a policy
// per identifier width, built once per instruction-set variant
// (core/variants.hpp).
#include "format/fast_walk.hpp"

#include <cstring>
#include <type_traits>

#include "format/rules.hpp"

// The walk with the architecture's kernels and variants.
#if defined(VORLIX_X86)
#include "x86/walk_kernels.hpp"
#elif defined(VORLIX_ARM)
#include "arm/walk_kernels.hpp"
#else
#include "core/variants.hpp"
#include "core/walk.hpp"
#endif

namespace vorlix {

namespace {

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
    static constexpr bool kRun = IdBits >= 3;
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
        const uint32_t run = zero_run_length(m, ros);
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
    // interval's last block is skipped, zero fill only (a one there is
    // damage, which the careful reader names). The padding lies in the
    // byte of the block's last bit.
    bool ends_within(Bits &bits, uint32_t blocks) const {
        const uint64_t end = bits.consumed();
        if (end > end_bits) return false;
        if (!(pad && b + blocks == rsi && (end & 7u) != 0)) [[likely]]
            return true;
        return (bits.data[end >> 3] & (0xFFu >> (end & 7u))) == 0 && bits.seek((end + 7u) & ~uint64_t{7});
    }
    void move_on(uint32_t blocks, bool with_ref) {
        if (with_ref) buf[sc] = static_cast<M>(ref);
        sc += blocks * J;
        b += blocks;
        if (b == rsi) b = 0;
    }
    void give_back() { gave_back = !full; }
};

// A stream's walk, as core/variants.hpp builds it once per variant.
template <class M, uint32_t IdBits, bool Wide>
struct StreamFast {
    using W = StreamWalk<M, IdBits, Wide>;
    static_assert(WalkPolicy<W>);
    template <Isa V>
    [[gnu::always_inline]] static void run(StreamLoop &s, M *buf) {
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
};

template <class M, uint32_t IdBits, bool Wide>
using StreamVariants = Variants<StreamFast<M, IdBits, Wide>, void(StreamLoop &, M *)>;

}  // namespace

// The one choice of a stream walk's variant.
template <class M, uint32_t IdBits>
void (*select_format_walk(Isa v, bool wide))(StreamLoop &, M *) {
    return wide ? StreamVariants<M, IdBits, true>::select(v) : StreamVariants<M, IdBits, false>::select(v);
}

template <class M, uint32_t IdBits>
void walk_stream(Isa v, StreamLoop &s, M *buf) {
    select_format_walk<M, IdBits>(v, s.wide != nullptr)(s, buf);
}

// Every identifier width with the entries it goes with (fmt::id_length).
template void walk_stream<uint16_t, 1>(Isa, StreamLoop &, uint16_t *);
template void walk_stream<uint16_t, 2>(Isa, StreamLoop &, uint16_t *);
template void walk_stream<uint16_t, 3>(Isa, StreamLoop &, uint16_t *);
template void walk_stream<uint16_t, 4>(Isa, StreamLoop &, uint16_t *);
template void walk_stream<uint32_t, 5>(Isa, StreamLoop &, uint32_t *);

}  // namespace vorlix
