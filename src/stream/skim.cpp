/*
 * Walks a stream block by block, adding up lengths to find the bit where every wanted interval
 * begins, without working out a single sample value. The public entry picks a variant for the CPU,
 * and that variant runs one shared loop, which looks at the stream through 64-bit windows and
 * jumps over codes by counting 1 bits. Nothing outlives a call except the list of starts, which
 * stays valid up to the point where the walk stopped.
 */
#include "stream/skim.hpp"

#include <bit>
#include <cstring>

#include "core/bit_select.hpp"

// The architecture's bit select and variants.
#if defined(VORLIX_X86)
#include "x86/bit_select.hpp"
#elif defined(VORLIX_ARM)
#include "arm/variants.hpp"
#else
#include "core/variants.hpp"
#endif

namespace vorlix::stream {
namespace {

// 64 bits of the stream from bit pos, most significant first, zeros past
// its end.
struct Bits {
    const uint8_t *p;
    size_t n;

    [[gnu::always_inline]] inline uint64_t peek(uint64_t pos) const {
        const uint64_t byte = pos / 8;
        const unsigned sh = static_cast<unsigned>(pos % 8);
        uint64_t w = 0, next = 0;
        // The fast path needs nine bytes, since a window that starts inside a byte ends in the
        // ninth: at pos 13, byte is 1 and sh is 5, so the top 5 bits of p[9] fill the low end.
        if (byte + 9 <= n) {
            std::memcpy(&w, p + byte, 8);
            if constexpr (std::endian::native == std::endian::little) w = __builtin_bswap64(w);
            next = p[byte + 8];
        } else {
            for (uint64_t i = 0; i < 8; ++i) w = w << 8 | (byte + i < n ? p[byte + i] : 0u);
            next = byte + 8 < n ? p[byte + 8] : 0u;
        }
        return sh ? w << sh | next >> (8 - sh) : w;
    }
};

// Moves pos past c fundamental-sequence codes (c 1 bits); false when the
// bits run out first.
template <Isa V>
[[gnu::always_inline]] inline bool skip_codes(const Bits &b, uint64_t total, uint64_t &pos, unsigned c) {
    for (;;) {
        if (pos >= total) return false;
        const uint64_t w = b.peek(pos);
        const unsigned ones = static_cast<unsigned>(std::popcount(w));
        if (ones >= c) {
            pos += BitSelect<V>::from_top(w, c) + 1;
            return true;
        }
        // The window holds too few ends, so all of it is consumed; zeros at its tail belong to a
        // code that ends in a later window. Zeros read past the end add no ones, so pos reaches
        // total and the loop stops.
        c -= ones;
        pos += 64;
    }
}

template <Isa V>
[[gnu::always_inline]] inline void skim_body(const uint8_t *in, size_t in_size, const fmt::Rules &r,
                                             uint64_t count, uint32_t every, std::vector<uint64_t> &starts) {
    const Bits b{in, in_size};
    const uint64_t total = uint64_t{in_size} * 8;
    const uint32_t J = r.J;
    uint64_t pos = 0, samples = 0, interval = 0;
    uint32_t block = 0;
    starts.assign(1, 0);
    while (samples < count) {
        // The first block of an interval carries an n-bit reference sample, which leaves one value
        // fewer to skip in the other options.
        const bool ref = r.preprocess && block == 0;
        const uint32_t s = ref ? 1 : 0;
        const uint64_t w = b.peek(pos);
        const uint32_t id = static_cast<uint32_t>(w >> (64 - r.id_len));
        uint64_t p = pos + r.id_len;
        uint32_t blocks = 1;
        if (id == 0) {
            const bool second = (w >> (63 - r.id_len)) & 1;
            p += 1 + (ref ? r.n : 0);
            // Here one code stands for two samples, so J / 2 codes are skipped even when a
            // reference is present.
            if (second) {
                if (!skip_codes<V>(b, total, p, J / 2)) return;
            } else {
                // A zero-block run: its code m, at most 64.
                const uint64_t v = b.peek(p);
                uint64_t m = 64;
                // Sixty-four zeros are accepted only when the very next bit is the 1 that ends the
                // code.
                if (v != 0) {
                    m = static_cast<uint64_t>(std::countl_zero(v));
                } else if (!(b.peek(p + 64) >> 63)) {
                    return;
                }
                p += m + 1;
                const uint32_t ros = fmt::remainder_of_segment(block, r.rsi);
                blocks = zero_run_length(static_cast<uint32_t>(m), ros);
                if (blocks > ros) return;
            }
        } else if (id == r.id_nocomp()) {
            p += (ref ? r.n : 0) + uint64_t{J - s} * r.n;
        } else {
            p += ref ? r.n : 0;
            if (!skip_codes<V>(b, total, p, J - s)) return;
            // After the codes come id - 1 low bits per value: with J = 16, a reference and id = 3,
            // that is 15 codes and then 30 bits.
            p += uint64_t{J - s} * (id - 1);
        }
        // Fixed-length fields are jumped unread, so only this test catches a block that runs past
        // the end.
        if (p > total) return;
        pos = p;
        samples += uint64_t{blocks} * J;
        block += blocks;
        if (block == r.rsi) {
            block = 0;
            ++interval;
            // Padding is skipped before the start is recorded, so 13 becomes 16.
            if (r.pad_rsi) pos = (pos + 7) / 8 * 8;
            if (interval % every == 0 && samples < count) starts.push_back(pos);
        }
    }
}

// The skim, as core/variants.hpp builds it once per variant: the bit
// deposit from AVX2 on (its body serves AVX-512 too).
struct Skim {
    static constexpr Isa kWidest = Isa::Avx2;
    template <Isa V>
    [[gnu::always_inline]] static void run(const uint8_t *in, size_t in_size, const fmt::Rules &r, uint64_t count,
                                           uint32_t every, std::vector<uint64_t> &starts) {
        skim_body<V>(in, in_size, r, count, every, starts);
    }
};

using SkimVariants = Variants<Skim, void(const uint8_t *, size_t, const fmt::Rules &, uint64_t, uint32_t,
                                         std::vector<uint64_t> &)>;

}  // namespace

// The one choice of the skim's variant.
SkimVariants::Fn select_skim(Isa v) { return SkimVariants::select(v); }

void skim(Isa v, const uint8_t *in, size_t in_size, const fmt::Rules &r, uint64_t count, uint32_t every,
          std::vector<uint64_t> &starts) {
    select_skim(v)(in, in_size, r, count, every, starts);
}

}  // namespace vorlix::stream
