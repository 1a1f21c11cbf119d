// The storage units of format/store.hpp, as vector code that the compiler
// builds for each variant (GCC/Clang vector extensions: SSE2 for the
// baseline, AVX2 where a variant has it), after the architecture's own road
// where a variant has one (aarch64: Neon's, arm/store.hpp).
#include "format/store.hpp"

#include <bit>
#include <cstring>

// The architecture's variants.
#if defined(VORLIX_X86)
#include "x86/variants.hpp"
#elif defined(VORLIX_ARM)
#include "arm/store.hpp"
#include "arm/variants.hpp"
#else
#include "core/variants.hpp"
#endif

#if !defined(VORLIX_ARM)
namespace vorlix::arch {
// No road of the architecture's own: the vector code below stores every unit.
template <class T, uint32_t S, bool Msb>
auto store_road(Isa) -> size_t (*)(const T *, size_t, uint8_t *, T, T) {
    return nullptr;
}
}  // namespace vorlix::arch
#endif

namespace vorlix::fmt {
namespace {

typedef uint16_t u16x16 __attribute__((vector_size(32)));
typedef uint32_t u32x8 __attribute__((vector_size(32)));
typedef uint32_t u32x4 __attribute__((vector_size(16)));
typedef uint8_t u8x16 __attribute__((vector_size(16)));

constexpr bool kLittle = std::endian::native == std::endian::little;

// value = (entry ^ flip) - bias, in T's width: the sample, whose low bytes
// are its storage unit (a signed sample of n bits is already sign-extended
// in them).
template <class T, uint32_t S, bool Msb>
[[gnu::always_inline]] inline void store_one(T e, uint8_t *to, T flip, T bias) {
    const uint32_t x = static_cast<T>((e ^ flip) - bias);
    for (uint32_t b = 0; b < S; ++b) to[b] = static_cast<uint8_t>(x >> (8 * (Msb ? S - 1 - b : b)));
}

template <uint32_t S, bool Msb>
[[gnu::always_inline]] inline void store_run16(const uint16_t *in, size_t count, uint8_t *out, uint16_t flip,
                                               uint16_t bias) {
    size_t i = 0;
    for (; i + 16 <= count; i += 16) {
        u16x16 v;
        std::memcpy(&v, in + i, sizeof v);
        v = (v ^ flip) - bias;
        if constexpr (S == 1) {
            const u8x16 bytes = __builtin_convertvector(v & 0xFF, u8x16);
            std::memcpy(out + i, &bytes, sizeof bytes);
        } else {
            if constexpr (Msb == kLittle) v = (v << 8) | (v >> 8);
            std::memcpy(out + 2 * i, &v, sizeof v);
        }
    }
    for (; i < count; ++i) store_one<uint16_t, S, Msb>(in[i], out + S * i, flip, bias);
}

// Shuffle: the variant has a byte shuffle (SSSE3 and up); without one the
// 3-byte units go out as overlapping 4-byte stores.
template <uint32_t S, bool Msb, bool Shuffle>
[[gnu::always_inline]] inline void store_run32(const uint32_t *in, size_t count, uint8_t *out, uint32_t flip,
                                               uint32_t bias) {
    size_t i = 0;
    if constexpr (S == 3 && !Shuffle) {
        // Each store writes a byte of the next unit, which that unit's store
        // then writes over; the last unit goes out alone.
        for (; i + 1 < count; ++i) {
            uint32_t x = (in[i] ^ flip) - bias;
            if constexpr (Msb) x <<= 8;
            if constexpr (Msb == kLittle) x = __builtin_bswap32(x);
            std::memcpy(out + 3 * i, &x, 4);
        }
    } else if constexpr (S == 4) {
        for (; i + 8 <= count; i += 8) {
            u32x8 v;
            std::memcpy(&v, in + i, sizeof v);
            v = (v ^ flip) - bias;
            if constexpr (Msb == kLittle)
                v = (v << 24) | ((v << 8) & 0xFF0000u) | ((v >> 8) & 0xFF00u) | (v >> 24);
            std::memcpy(out + 4 * i, &v, sizeof v);
        }
    } else {
        // Four samples at a time: the three wanted bytes of each 32-bit lane
        // side by side, twelve bytes (a 16-byte store where room allows).
        for (; i + 4 <= count; i += 4) {
            u32x4 v;
            std::memcpy(&v, in + i, sizeof v);
            v = (v ^ flip) - bias;
            const u8x16 bytes = reinterpret_cast<u8x16>(v);
            u8x16 packed;
            if constexpr (Msb == kLittle)
                packed = __builtin_shufflevector(bytes, bytes, 2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, 0, 0, 0, 0);
            else
                packed = __builtin_shufflevector(bytes, bytes, 0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, 0, 0, 0, 0);
            std::memcpy(out + 3 * i, &packed, 12);
        }
    }
    for (; i < count; ++i) store_one<uint32_t, S, Msb>(in[i], out + S * i, flip, bias);
}

// flip and bias of format/store.hpp's two domains.
template <class T>
void domain(const Rules &r, T &flip, T &bias) {
    const T half = static_cast<T>(uint32_t{1} << (r.n - 1));
    flip = r.is_signed && !r.preprocess ? half : T{0};
    bias = r.is_signed ? half : T{0};
}

template <class T, uint32_t S, bool Msb, bool Shuffle>
[[gnu::always_inline]] inline void store_run(const T *in, size_t count, uint8_t *out, T flip, T bias) {
    if constexpr (sizeof(T) == 2) store_run16<S, Msb>(in, count, out, flip, bias);
    else store_run32<S, Msb, Shuffle>(in, count, out, flip, bias);
}

// The storage units of one unit size and byte order, as core/variants.hpp
// builds them once per variant: the byte shuffle from AVX2 on (its body
// serves AVX-512 too).
template <class T, uint32_t S, bool Msb>
struct StoreUnits {
    static constexpr Isa kWidest = Isa::Avx2;
    template <Isa V>
    [[gnu::always_inline]] static void run(const T *in, size_t count, uint8_t *out, T flip, T bias) {
        store_run<T, S, Msb, (V >= Isa::Avx2)>(in, count, out, flip, bias);
    }
};

template <class T>
using StoreFn = void (*)(const T *, size_t, uint8_t *, T, T);
// A road of the architecture's: stores the first entries, returns how many.
template <class T>
using StoreRoad = size_t (*)(const T *, size_t, uint8_t *, T, T);

template <class T, uint32_t S, bool Msb>
struct Pick {
    static StoreFn<T> variant(Isa v) {
        return Variants<StoreUnits<T, S, Msb>, void(const T *, size_t, uint8_t *, T, T)>::select(v);
    }
    static StoreRoad<T> road(Isa v) { return arch::store_road<T, S, Msb>(v); }
};

// The one choice by unit and order, of the variant (Variant) or of the
// architecture's road.
template <class T, bool Variant>
auto select_store(Isa v, const Rules &r) {
    const auto get = [v]<uint32_t S, bool Msb>() {
        if constexpr (Variant)
            return Pick<T, S, Msb>::variant(v);
        else
            return Pick<T, S, Msb>::road(v);
    };
    if constexpr (sizeof(T) == 2)
        return r.storage == 1 ? get.template operator()<1, false>()
               : r.msb        ? get.template operator()<2, true>()
                              : get.template operator()<2, false>();
    else if (r.storage == 3)
        return r.msb ? get.template operator()<3, true>() : get.template operator()<3, false>();
    else
        return r.msb ? get.template operator()<4, true>() : get.template operator()<4, false>();
}

template <class T>
void store_all(Isa v, const T *in, size_t count, uint8_t *out, const Rules &r) {
    T flip, bias;
    domain(r, flip, bias);
    const StoreRoad<T> road = select_store<T, false>(v, r);
    const size_t done = road ? road(in, count, out, flip, bias) : 0;
    select_store<T, true>(v, r)(in + done, count - done, out + done * r.storage, flip, bias);
}

}  // namespace

void store_samples(Isa v, const uint16_t *in, size_t count, uint8_t *out, const Rules &r) {
    store_all(v, in, count, out, r);
}

void store_samples(Isa v, const uint32_t *in, size_t count, uint8_t *out, const Rules &r) {
    store_all(v, in, count, out, r);
}

}  // namespace vorlix::fmt
