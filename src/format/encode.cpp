// The format encoder: samples of any width to a standard stream, on the
// encoder that packets use (core/encoder.hpp) with the standard streams'
// policy. Quiet and allocation-free.
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "core/encoder.hpp"
#include "format/rules.hpp"
#include "format/stream.hpp"
#include "vorlix.h"

// The architecture's variants.
#if defined(VORLIX_X86)
#include "x86/variants.hpp"
#elif defined(VORLIX_ARM)
#include "arm/variants.hpp"
#else
#include "core/variants.hpp"
#endif

namespace vorlix::fmt {
namespace {

using namespace vorlix::enc;

// A 3-byte unit.
template <bool Msb>
VORLIX_HOT_INLINE uint32_t load3(const uint8_t *p) {
    return Msb ? (uint32_t{p[0]} << 16 | uint32_t{p[1]} << 8 | p[2])
               : (uint32_t{p[2]} << 16 | uint32_t{p[1]} << 8 | p[0]);
}

// Eight 3-byte units from 24 bytes, in one byte shuffle of two overlapping
// 16-byte loads (bytes 0-15 and 8-23).
template <bool Msb>
VORLIX_HOT_INLINE Vec<8>::u32 load3x8(const uint8_t *p) {
    typedef uint8_t b16 __attribute__((vector_size(16)));
    typedef uint8_t b32 __attribute__((vector_size(32)));
    b16 a, b;
    std::memcpy(&a, p, 16);
    std::memcpy(&b, p + 8, 16);
    // Byte j of unit i, for a little-endian lane: its least significant
    // byte first; index 16 + x reads byte 8 + x of the data.
    const b32 v = [&]<size_t... I>(std::index_sequence<I...>) VORLIX_LAMBDA_INLINE {
        constexpr auto at = [](size_t lane_byte) {
            const size_t i = lane_byte / 4, j = lane_byte % 4;
            const size_t byte = 3 * i + (j == 3 ? 0 : Msb ? 2 - j : j);
            return byte < 16 ? byte : byte - 8 + 16;
        };
        return __builtin_shufflevector(a, b, at(I)...);
    }(std::make_index_sequence<32>{});
    return reinterpret_cast<Vec<8>::u32>(v) & 0xFFFFFFu;
}

// W samples of S bytes (1, 2, 3 or 4; Msb: most significant byte first)
// from memory into the offset domain.
template <uint32_t W, uint32_t S, bool Msb, bool Signed>
VORLIX_HOT_INLINE typename Vec<W>::u32 load_samples(const uint8_t *p, uint32_t half) {
    typedef typename Vec<W>::u32 U;
    constexpr bool swap = Msb == (std::endian::native == std::endian::little);
    U v;
    if constexpr (S == 1) {
        typedef uint8_t b __attribute__((vector_size(W)));
        b x;
        std::memcpy(&x, p, W);
        v = __builtin_convertvector(x, U);
    } else if constexpr (S == 2) {
        typedef uint16_t h __attribute__((vector_size(2 * W)));
        h x;
        std::memcpy(&x, p, 2 * W);
        if constexpr (swap) x = (x << 8) | (x >> 8);
        v = __builtin_convertvector(x, U);
    } else if constexpr (S == 3) {
        if constexpr (W == 4) {
            v = U{load3<Msb>(p), load3<Msb>(p + 3), load3<Msb>(p + 6), load3<Msb>(p + 9)};
        } else if constexpr (W == 8) {
            v = load3x8<Msb>(p);
        } else {
            v = concat(load3x8<Msb>(p), load3x8<Msb>(p + 24));
        }
    } else {
        std::memcpy(&v, p, 4 * W);
        if constexpr (swap) v = (v << 24) | ((v << 8) & 0xFF0000u) | ((v >> 8) & 0xFF00u) | (v >> 24);
    }
    if constexpr (Signed) {
        typedef typename Vec<W>::i32 I;
        constexpr uint32_t shift = 32 - 8 * S;
        v = reinterpret_cast<U>(reinterpret_cast<I>(v << shift) >> shift) + half;
    }
    return v;
}

// What standard streams add: widths 1 to 32 in storage units of 1 to 4
// bytes either way round, signed samples, the preprocessor optional, the
// option identifiers of the width (the restricted set among them), 64-block
// segments counted from each interval's start, and padded intervals.
template <uint32_t S, bool Msb, bool Signed, bool Pre>
class FormatPolicy {
  public:
    static constexpr uint32_t kStorage = S;
    static constexpr bool kPreprocess = Pre;
    static constexpr bool kSigned = Signed;
    static constexpr bool kLoneZeroBlock = false;
    static constexpr bool kLongRuns = false;  // a run code is at most 64

    explicit FormatPolicy(const Rules &r)
        : coder_(make_coder(r.n, r.J, r.id_len)), rsi_(r.rsi), half_(1u << (r.n - 1)), pad_(r.pad_rsi) {}

    const Coder &coder() const { return coder_; }
    uint32_t rsi() const { return rsi_; }
    uint32_t half() const { return half_; }
    bool pad() const { return pad_; }
    template <uint32_t W>
    VORLIX_HOT_INLINE typename Vec<W>::u32 load(const uint8_t *src) const {
        return load_samples<W, S, Msb, Signed>(src, half_);
    }

    // At every segment's and interval's end, and at the end of the data.
    bool run_closes(uint32_t b, uint64_t, bool last) const {
        return (b + 1) % kSegmentBlocks == 0 || b + 1 == rsi_ || last;
    }

  private:
    Coder coder_;
    uint32_t rsi_, half_;
    bool pad_;
};
static_assert(EncodePolicy<FormatPolicy<3, true, true, true>>);

using EncodeFn = Outcome (*)(const uint8_t *, size_t, const Rules &, uint8_t *, size_t, uint64_t *, Lead);

// One storage and mode, built once per variant (core/variants.hpp).
template <uint32_t S, bool Msb, bool Signed, bool Pre>
struct EncodeStream {
    // Vector bodies for x86's variants; elsewhere the portable one alone.
    static constexpr vorlix::Isa kWidest = vorlix::Isa::Avx512;
    template <Isa V>
    [[gnu::always_inline]] static Outcome run(const uint8_t *in, size_t count, const Rules &r, uint8_t *out,
                                              size_t capacity, uint64_t *interval_bits, Lead lead) {
        const FormatPolicy<S, Msb, Signed, Pre> pol(r);
        ByteSink sink(out, capacity);
        BitStream w;
        w.acc = lead.bits ? lead.byte >> (8 - lead.bits) : 0;
        w.cnt = lead.bits;
        return encode_walk<V>(pol, in, count, sink, w, interval_bits);
    }
};

template <uint32_t S, bool Msb, bool Signed, bool Pre>
EncodeFn pick_variant() {
    return Variants<EncodeStream<S, Msb, Signed, Pre>,
                    Outcome(const uint8_t *, size_t, const Rules &, uint8_t *, size_t, uint64_t *, Lead)>::
        select(active_isa());
}

template <uint32_t S, bool Msb, bool Signed>
EncodeFn pick_mode(const Rules &r) {
    return r.preprocess ? pick_variant<S, Msb, Signed, true>() : pick_variant<S, Msb, Signed, false>();
}

template <uint32_t S>
EncodeFn pick_storage(const Rules &r) {
    if (r.msb) return r.is_signed ? pick_mode<S, true, true>(r) : pick_mode<S, true, false>(r);
    return r.is_signed ? pick_mode<S, false, true>(r) : pick_mode<S, false, false>(r);
}

EncodeFn pick(const Rules &r) {
    switch (r.storage) {
    case 1: return pick_storage<1>(r);
    case 2: return pick_storage<2>(r);
    case 3: return pick_storage<3>(r);
    default: return pick_storage<4>(r);
    }
}

}  // namespace

// No block costs more than no compression (a run of zero blocks included);
// padding adds at most 7 bits per interval.
bool bound_bytes(size_t count, const Rules &r, size_t &bytes) {
    const unsigned __int128 total =
        vorlix::enc::bound_bytes(count, vorlix::enc::make_coder(r.n, r.J, r.id_len), r.rsi, r.pad_rsi);
    if (total > SIZE_MAX) return false;
    bytes = static_cast<size_t>(total);
    return true;
}

int32_t encode_samples(const void *in, size_t count, const Rules &r, uint8_t *out, size_t capacity, Piece &piece,
                       uint64_t *interval_bits, Lead lead) {
    const Outcome o =
        pick(r)(static_cast<const uint8_t *>(in), count, r, out, capacity, interval_bits, lead);
    if (o.bad != 0) return VORLIX_ERR_RANGE;
    if (o.overflow) return VORLIX_ERR_BUFFER;
    piece.bytes = o.size;
    piece.bits = o.bits;
    return VORLIX_OK;
}

void join_bits(uint8_t *dst, uint64_t dst_bit, const uint8_t *src, uint64_t src_bits) {
    if (src_bits == 0) {
        if (dst_bit % 8) dst[dst_bit / 8] &= static_cast<uint8_t>(0xFF00u >> (dst_bit % 8));
        return;
    }
    uint8_t *to = dst + dst_bit / 8;
    const uint32_t shift = static_cast<uint32_t>(dst_bit % 8);
    const uint64_t bytes = (src_bits + 7) / 8;
    const uint32_t tail_bits = static_cast<uint32_t>((src_bits - 1) % 8 + 1);  // of the last source byte
    const uint8_t tail_mask = static_cast<uint8_t>(0xFF00u >> tail_bits);
    if (shift == 0) {
        std::memcpy(to, src, static_cast<size_t>(bytes));
        to[bytes - 1] &= tail_mask;
        return;
    }
    // Each source byte splits over two destination bytes.
    uint32_t carry = to[0] & (0xFF00u >> shift);
    for (uint64_t i = 0; i < bytes; ++i) {
        uint8_t b = src[i];
        if (i + 1 == bytes) b &= tail_mask;
        to[i] = static_cast<uint8_t>(carry | (b >> shift));
        carry = static_cast<uint32_t>(b << (8 - shift)) & 0xFFu;
    }
    if (tail_bits + shift > 8) to[bytes] = static_cast<uint8_t>(carry);
}

}  // namespace vorlix::fmt

extern "C" {

VORLIX_API size_t vorlix_format_encode_bound(size_t in_size, const vorlix_format *fmt) {
    vorlix::fmt::Rules r{};
    if (!fmt || !vorlix::fmt::make_rules(*fmt, r) || in_size % r.storage != 0) return 0;
    size_t bytes = 0;
    return vorlix::fmt::bound_bytes(in_size / r.storage, r, bytes) ? bytes : 0;
}

VORLIX_API int32_t vorlix_format_encode(const void *in, size_t in_size, const vorlix_format *fmt,
                                        uint8_t *out, size_t out_capacity, size_t *out_written) {
    using namespace vorlix::fmt;
    if (out_written) *out_written = 0;
    if (!fmt || !out_written || (in_size > 0 && !in) || (out_capacity > 0 && !out)) return VORLIX_ERR_ARGUMENT;
    Rules r{};
    if (!make_rules(*fmt, r)) return VORLIX_ERR_PARAMS;
    if (in_size % r.storage != 0) return VORLIX_ERR_ARGUMENT;
    Piece piece;
    const int32_t status = encode_samples(in, in_size / r.storage, r, out, out_capacity, piece);
    if (status == VORLIX_OK) *out_written = piece.bytes;
    return status;
}

}  // extern "C"
