// The fast loop, built once per instruction-set variant (cpu.hpp): the
// baseline, AVX2 (256-bit remainders, single-instruction bit counts and
// flag-free shifts) and AVX-512 (split-sample codes sixteen at a time by byte
// compress). The instruction-set code lives in x86/ and is included here only.
#include "fast_loop.hpp"

#include "bit_buffer.hpp"
#include "blocks.hpp"
#include "usable.hpp"

#ifdef VORLIX_X86
#include "x86/avx2_remainders.hpp"
#include "x86/avx512_ksplit.hpp"
#endif

namespace vorlix {

namespace {

using fast::Bits;

// The most bits a block's header takes before its body: the option
// identifier, the extension bit and a reference sample.
constexpr uint32_t kMaxHeaderBits = kIdBits + 1 + kMaxSampleBits;
static_assert(fast::can_consume(kMaxHeaderBits));

#ifdef VORLIX_X86
constexpr uint32_t kHighRoom = kMaxBlockSize + fast::kHighSlack;
#else
constexpr uint32_t kHighRoom = kMaxBlockSize;
#endif

template <Isa V>
[[gnu::always_inline]] inline bool ksplit_body(Bits &b, uint16_t *blk, uint32_t s, uint32_t J, uint32_t k) {
#ifdef VORLIX_X86
    if constexpr (V == Isa::Avx512)
        if (J <= 16 ? fast::ksplit_avx512<false>(b, blk, s, J, k) : fast::ksplit_avx512<true>(b, blk, s, J, k))
            return true;
#endif
    uint16_t hi[kHighRoom];
    if (!fast::fs_codes(b, hi, s, J)) return false;
    if (k == 0) {
        for (uint32_t i = s; i < J; ++i) blk[i] = hi[i];
        return true;
    }
#ifdef VORLIX_X86
    if constexpr (V >= Isa::Avx2) return fast::remainders_avx2(b, hi, blk, s, J, k);
#endif
    return fast::remainders(b, hi, blk, s, J, k);
}

// The same packet walk as decode_careful, on whole blocks. A block that a
// reader cannot finish safely is given back (the buffer restored to where
// it began) and the loop stops there.
template <Isa V>
[[gnu::always_inline]] inline void decode_fast_body(const uint8_t *data, int32_t data_size, int32_t capacity,
                                                    uint16_t *mapped, uint16_t *refs, decode_params p, LoopState &st) {
    if (!width_usable(p.resolution) || data_size < static_cast<int32_t>(fast::kLoadBytes)) return;
    Bits b{data, static_cast<uint64_t>(data_size)};
    const uint32_t J = static_cast<uint32_t>(p.block_size);
    const uint32_t RI = static_cast<uint32_t>(p.ref_interval);
    const uint32_t res = static_cast<uint32_t>(p.resolution);
    const uint32_t cap = static_cast<uint32_t>(capacity);
    uint32_t sc = st.sample_count, counter = st.block_counter;
    int32_t ref_index = st.ref_index, flag = st.ref_flag;
    uint32_t in_interval = counter % RI;  // counter % RI, kept without a division per block
    for (;;) {
        if (sc >= cap || cap - sc < J) break;  // the careful loop ends or cuts the block
        // Where the block begins, to give it back (scalars: the reader stays in registers).
        const uint64_t saved_next = b.next, saved_acc = b.acc;
        const uint32_t saved_n = b.n;
        if (b.n < kMaxHeaderBits && !b.refill()) break;
        const uint32_t id = b.take(kIdBits);
        const bool with_ref = flag == 1;
        if (id == 0) {
            const uint32_t ext = b.take(1);
            if (with_ref) refs[ref_index] = static_cast<uint16_t>(b.take(res));
            if (ext == 0) {
                uint32_t m;
                if (!fast::read_fs(b, m)) {
                    b.restore(saved_next, saved_acc, saved_n);
                    break;
                }
                const uint32_t before = sc;
                advance_run(sc, zero_run_blocks(m, sc, p), p, capacity);
                const uint32_t covered = (sc - before) / J;
                if (static_cast<int32_t>(covered) > 0) {
                    counter += covered;
                    in_interval = counter % RI;
                }
            } else {
                if (!fast::second_body(b, mapped + sc, J)) {
                    b.restore(saved_next, saved_acc, saved_n);
                    break;
                }
                sc += J;
                ++counter;
                in_interval = in_interval + 1 == RI ? 0 : in_interval + 1;
            }
        } else {
            if (with_ref) refs[ref_index] = static_cast<uint16_t>(b.take(res));
            const uint32_t s = with_ref ? 1u : 0u;
            const bool ok = id == kIdNoComp ? fast::nocomp_body(b, mapped + sc, s, J, res)
                                     : ksplit_body<V>(b, mapped + sc, s, J, id - 1);
            if (!ok) {
                b.restore(saved_next, saved_acc, saved_n);
                break;
            }
            sc += J;
            ++counter;
            in_interval = in_interval + 1 == RI ? 0 : in_interval + 1;
        }
        if (with_ref) {
            flag = 0;
            ++ref_index;
        }
        if (in_interval == 0) flag = 1;
    }
    st.sample_count = sc;
    st.block_counter = counter;
    st.ref_index = ref_index;
    st.ref_flag = flag;
    st.cursor = fast::cursor_after(data, b.consumed());
}

[[gnu::flatten]] void decode_fast_baseline(const uint8_t *data, int32_t data_size, int32_t capacity, uint16_t *mapped,
                                           uint16_t *refs, decode_params p, LoopState &st) {
    decode_fast_body<Isa::Baseline>(data, data_size, capacity, mapped, refs, p, st);
}

#ifdef VORLIX_X86
[[gnu::target(VORLIX_TARGET_AVX2), gnu::flatten]] void decode_fast_avx2(const uint8_t *data, int32_t data_size,
                                                                        int32_t capacity, uint16_t *mapped,
                                                                        uint16_t *refs, decode_params p,
                                                                        LoopState &st) {
    decode_fast_body<Isa::Avx2>(data, data_size, capacity, mapped, refs, p, st);
}

[[gnu::target(VORLIX_TARGET_AVX512), gnu::flatten]] void decode_fast_avx512(const uint8_t *data, int32_t data_size,
                                                                            int32_t capacity, uint16_t *mapped,
                                                                            uint16_t *refs, decode_params p,
                                                                            LoopState &st) {
    decode_fast_body<Isa::Avx512>(data, data_size, capacity, mapped, refs, p, st);
}
#endif

}  // namespace

void decode_fast(Isa v, const uint8_t *data, int32_t data_size, int32_t capacity, uint16_t *mapped, uint16_t *refs,
                 decode_params p, LoopState &st) {
    switch (v) {
#ifdef VORLIX_X86
    case Isa::Avx512: decode_fast_avx512(data, data_size, capacity, mapped, refs, p, st); return;
    case Isa::Avx2: decode_fast_avx2(data, data_size, capacity, mapped, refs, p, st); return;
#endif
    default: decode_fast_baseline(data, data_size, capacity, mapped, refs, p, st); return;
    }
}

}  // namespace vorlix
