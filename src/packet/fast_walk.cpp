// The packet dialect's fast loop: the walk of core/walk.hpp with the packet
// policy, built once per instruction-set variant (core/variants.hpp).
#include "packet/fast_walk.hpp"

#include <cstring>

#include "packet/block_readers.hpp"
#include "packet/rules.hpp"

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

// The packet loop's buffer is a type of this file's own: with internal
// linkage GCC keeps the 16-bit packet loop as tight as it was before the
// walk was shared (measured: 3 % fewer instructions).
struct PacketBits : fast::BitBuffer<fast::Edge::Stop> {};

// The cursor of the careful readers after `bits` bits: bytes are loaded
// lazily, so exactly the bytes touched so far are loaded.
Cursor cursor_after(const uint8_t *data, uint64_t bits) {
    Cursor c;
    const uint64_t bytes = (bits + 7u) / 8u;
    c.byte_index = static_cast<int32_t>(bytes);
    c.bits_left = static_cast<uint32_t>(bytes * 8u - bits);
    c.cur_byte = c.bits_left == 0 ? 0 : static_cast<uint8_t>(data[bytes - 1] << (8u - c.bits_left));
    return c;
}

// The packet loop's walk: 4-bit identifiers, 16-bit residuals and reference
// samples in their own array, nothing checked (every code has a meaning),
// intervals and segments counted from the start of the packet, and a
// capacity that the careful loop ends at (or cuts a block at).
struct PacketWalk {
    using Bits = PacketBits;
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

static_assert(WalkPolicy<PacketWalk>);
static_assert(kMaxBlockSize <= 64 && kMaxSampleBits <= 16);

// The packet walk, as core/variants.hpp builds it once per variant.
struct PacketFast {
    template <Isa V>
    [[gnu::always_inline]] static void run(const uint8_t *data, int32_t data_size, int32_t capacity, uint16_t *mapped,
                                           uint16_t *refs, decode_params p, LoopState &st, bool fill_runs) {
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
        st.cursor = cursor_after(data, b.consumed());
    }
};

using PacketVariants = Variants<PacketFast, void(const uint8_t *, int32_t, int32_t, uint16_t *, uint16_t *,
                                                 decode_params, LoopState &, bool)>;

}  // namespace

// The one choice of the packet walk's variant.
PacketVariants::Fn select_packet_walk(Isa v) { return PacketVariants::select(v); }

void decode_fast(Isa v, const uint8_t *data, int32_t data_size, int32_t capacity, uint16_t *mapped, uint16_t *refs,
                 decode_params p, LoopState &st, bool fill_runs) {
    select_packet_walk(v)(data, data_size, capacity, mapped, refs, p, st, fill_runs);
}

}  // namespace vorlix
