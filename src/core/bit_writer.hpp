// Most-significant-bit-first output for the encoder, both dialects.
//
// BitStream keeps fewer than 8 pending bits in a 64-bit accumulator and, after
// every code, stores the accumulator's top 8 bytes at once and advances by
// the whole bytes among them: no branch per code. Each call therefore needs 8
// bytes of room beyond the bytes it completes. ByteSink hands out such room
// one step at a time (a block, a zero-block run, an interval's padding):
// straight in the caller's buffer while it is far from full, else in a small
// staging area whose bytes are copied up to the capacity and counted beyond
// it, so that nothing is ever written past the capacity. A sink of capacity
// 0 only counts.
#pragma once
#include <bit>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace vorlix::enc {

#if defined(__GNUC__)
#define VORLIX_HOT_INLINE inline __attribute__((always_inline))
#define VORLIX_LAMBDA_INLINE __attribute__((always_inline))
#else
#define VORLIX_HOT_INLINE inline
#define VORLIX_LAMBDA_INLINE
#endif

struct BitStream {
    uint8_t *ptr = nullptr;  // where the next whole byte goes
    uint64_t acc = 0;        // its low cnt bits are pending
    unsigned cnt = 0;        // below 8 between calls

    // len 0..56 bits of value, value below 2^len.
    VORLIX_HOT_INLINE void put(uint64_t value, unsigned len) {
        acc = (acc << len) | value;
        cnt += len;
        uint64_t top = (acc << (63 - cnt)) << 1;  // cnt may be 0
        if constexpr (std::endian::native == std::endian::little) top = __builtin_bswap64(top);
        std::memcpy(ptr, &top, 8);
        ptr += cnt >> 3;
        cnt &= 7;
    }

    // len 0..64 bits of u, u below 2^len: the same store, the pending bits
    // and the first 64 new ones in one word (cnt + len may reach 71; every
    // shift stays below 64).
    VORLIX_HOT_INLINE void put_wide(uint64_t u, unsigned len) {
        const unsigned total = cnt + len;
        const uint64_t left = u << ((64 - len) & 63);  // len 0: u is 0
        uint64_t top = ((acc << (63 - cnt)) << 1) | (left >> cnt);
        if constexpr (std::endian::native == std::endian::little) top = __builtin_bswap64(top);
        std::memcpy(ptr, &top, 8);
        ptr += total >> 3;
        cnt = total & 7;
        acc = ((acc << (len >> 1)) << (len - (len >> 1))) | u;
    }

    // Fundamental-sequence code: q zeros, then a one (q at most
    // kStepCodeBits - 1 within one step).
    VORLIX_HOT_INLINE void fs(uint64_t q) {
        if (q <= 55) {
            put(1, static_cast<unsigned>(q) + 1);
            return;
        }
        for (; q > 55; q -= 56) put(0, 56);
        put(1, static_cast<unsigned>(q) + 1);
    }

    // count values of width bits each (1..32), packed several to a call.
    VORLIX_HOT_INLINE void fields(const uint32_t *v, uint32_t count, unsigned width) {
        const uint32_t per = 56 / width;
        uint32_t i = 0;
        for (; i + per <= count; i += per) {
            uint64_t word = 0;
            for (uint32_t j = 0; j < per; ++j) word = word << width | v[i + j];
            put(word, per * width);
        }
        uint64_t word = 0;
        const uint32_t rest = count - i;
        for (uint32_t j = 0; j < rest; ++j) word = word << width | v[i + j];
        put(word, rest * width);
    }

    // Zero bits up to the next byte boundary.
    void align() { put(0, (8u - cnt) & 7u); }
};

// Largest output of one step (a zero-block run with its reference sample
// and a code of at most kStepCodeBits bits, the block after it, no longer
// than 64 samples of 32 bits uncompressed with its identifier, padding)
// plus the 8 bytes a store reaches beyond it.
inline constexpr size_t kStepRoom = 512;
inline constexpr uint64_t kStepCodeBits = 1024;
// (The byte fields of a block may write up to 63 bytes beyond instead.)
static_assert((5 + 1 + 32 + kStepCodeBits) + (5 + 32 * 64) + 7 + 8 * 64 <= 8 * kStepRoom);

// What the encoder's walk asks of where its steps go: room for one step
// (begin) and the step's bytes taken (end), the bits so far between steps,
// the zero fill at the end.
template <class S>
concept StepSink = requires(S s, const S cs, BitStream &w, const BitStream &cw) {
    s.begin(w);
    s.end(cw);
    { cs.bits(cw) } -> std::same_as<uint64_t>;
    { s.finish(w) } -> std::same_as<size_t>;
    { cs.overflow() } -> std::same_as<bool>;
};

class ByteSink {
  public:
    ByteSink(uint8_t *out, size_t capacity) : out_(out), cap_(capacity) {}

    // Room for one step.
    VORLIX_HOT_INLINE void begin(BitStream &w) {
        staged_ = !(pos_ <= cap_ && cap_ - pos_ >= kStepRoom);
        start_ = staged_ ? stage_ : out_ + pos_;
        w.ptr = start_;
    }

    VORLIX_HOT_INLINE void end(const BitStream &w) {
        const size_t len = static_cast<size_t>(w.ptr - start_);
        if (staged_ && pos_ < cap_) std::memcpy(out_ + pos_, stage_, len < cap_ - pos_ ? len : cap_ - pos_);
        pos_ += len;
    }

    // Zero fill to the byte; returns the stream's length, also when it did
    // not fit.
    size_t finish(BitStream &w) {
        begin(w);
        w.align();
        end(w);
        return pos_;
    }

    bool overflow() const { return pos_ > cap_; }

    // Bits written so far, between steps.
    uint64_t bits(const BitStream &w) const { return static_cast<uint64_t>(pos_) * 8u + w.cnt; }

  private:
    uint8_t *out_;
    size_t cap_;
    size_t pos_ = 0;
    uint8_t *start_ = nullptr;
    bool staged_ = false;
    uint8_t stage_[kStepRoom + 16];
};
static_assert(StepSink<ByteSink>);

// A fundamental-sequence code of any length within a step begun on sink:
// its zeros beyond kStepCodeBits go out in steps of their own.
template <StepSink S>
inline void long_fs(S &sink, BitStream &w, uint64_t q) {
    while (q >= kStepCodeBits) {
        for (uint64_t i = 0; i < kStepCodeBits / 64; ++i) {
            w.put(0, 32);
            w.put(0, 32);
        }
        q -= kStepCodeBits;
        sink.end(w);
        sink.begin(w);
    }
    w.fs(q);
}

}  // namespace vorlix::enc
