// Most-significant-bit-first writer for the format encoder. It never writes
// at or beyond its capacity: what does not fit is counted, not stored, so
// that the encoder can finish its pass (and its range checks) and report the
// size it would have needed.
#pragma once
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace vorlix::fmt {

class BitWriter {
  public:
    BitWriter(uint8_t *out, size_t capacity) : out_(out), cap_(capacity) {}

    // len 0..32 bits of value, value below 2^len.
    void put(uint64_t value, unsigned len) {
        acc_ = (acc_ << len) | value;
        n_ += len;
        if (n_ >= 32) {
            n_ -= 32;
            word(static_cast<uint32_t>(acc_ >> n_));
        }
    }

    void zeros(uint64_t count) {
        for (; count >= 32; count -= 32) put(0, 32);
        put(0, static_cast<unsigned>(count));
    }

    // Fundamental-sequence code: q zeros, then a one.
    void fs(uint64_t q) {
        if (q < 32) {
            put(1, static_cast<unsigned>(q) + 1);
            return;
        }
        zeros(q);
        put(1, 1);
    }

    // Zero bits up to the next byte boundary.
    void align() { put(0, (8u - n_ % 8u) % 8u); }

    // Zero fill to the byte; returns the stream's length in bytes, also when
    // it did not fit.
    size_t finish() {
        align();
        while (n_ >= 8) {
            n_ -= 8;
            byte(static_cast<uint8_t>(acc_ >> n_));
        }
        return pos_;
    }

    bool overflow() const { return pos_ > cap_; }

  private:
    void word(uint32_t w) {
        if (pos_ + 4 <= cap_) {
            if constexpr (std::endian::native == std::endian::little) w = __builtin_bswap32(w);
            std::memcpy(out_ + pos_, &w, 4);
            pos_ += 4;
            return;
        }
        for (int i = 3; i >= 0; --i) byte(static_cast<uint8_t>(w >> (8 * i)));
    }

    void byte(uint8_t b) {
        if (pos_ < cap_) out_[pos_] = b;
        ++pos_;
    }

    uint8_t *out_;
    size_t cap_;
    size_t pos_ = 0;
    uint64_t acc_ = 0;
    unsigned n_ = 0;  // bits pending in acc_, below 32 between calls
};

}  // namespace vorlix::fmt
