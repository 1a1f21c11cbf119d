// Packets shared by several test files, and a small bit writer to build more.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "vorlix.h"

namespace vtest {

using Bytes = std::vector<uint8_t>;

inline decode_params params(int32_t J, int32_t RI, int32_t SS = -1, int32_t n = 16, int32_t mode = 0) {
    return decode_params{J, n, RI, SS < 0 ? RI : SS, mode};
}

// Split-sample k = 0, a two-block zero run, split-sample k = 2, second
// extension, then two fill bits: 40 samples with block size 8, interval 32.
inline const Bytes kWorked = {0x11, 0x00, 0x03, 0x63, 0x10, 0x26, 0xED, 0xA9, 0x69, 0xC1, 0xA4, 0x04};

inline std::vector<uint16_t> worked_mapped() {
    std::vector<uint16_t> m(40, 0);
    const uint16_t first[] = {2, 0, 1, 0, 3, 0, 3};
    const uint16_t third[] = {5, 0, 2, 7, 1, 4, 3, 6};
    const uint16_t fourth[] = {0, 0, 1, 0, 0, 1, 2, 1};
    for (int i = 0; i < 7; ++i) m[1 + i] = first[i];
    for (int i = 0; i < 8; ++i) m[24 + i] = third[i];
    for (int i = 0; i < 8; ++i) m[32 + i] = fourth[i];
    return m;
}

inline std::vector<uint16_t> worked_samples() {
    std::vector<uint16_t> s = {4096, 4097, 4097, 4096, 4096, 4094, 4094, 4092};
    s.insert(s.end(), 16, 4092);
    const uint16_t rest[] = {4089, 4089, 4090, 4086, 4085, 4087, 4085, 4088,
                             4088, 4088, 4087, 4087, 4087, 4086, 4087, 4086};
    s.insert(s.end(), std::begin(rest), std::end(rest));
    return s;
}

// A zero-block run with a reference sample and the remainder-of-segment code
// (32 blocks), then an uncompressed block with its own reference sample.
inline const Bytes kRunThenRaw = {0x00, 0x40, 0x00, 0x7C, 0x20, 0x14, 0x00, 0x04, 0x00, 0x08,
                                  0x00, 0x0C, 0x00, 0x10, 0x00, 0x14, 0x00, 0x18, 0x00, 0x1C};

// Most significant bit first, zero fill at the end.
class BitWriter {
  public:
    BitWriter &put(uint64_t value, int nbits) {
        for (int i = nbits - 1; i >= 0; --i) bit((value >> i) & 1u);
        return *this;
    }
    BitWriter &fs(uint32_t m) {
        for (uint32_t i = 0; i < m; ++i) bit(0);
        bit(1);
        return *this;
    }
    BitWriter &zeros(int n) { return put(0, n); }
    // Zero bits to the next byte boundary.
    BitWriter &align() {
        while (nbits_ % 8 != 0) bit(0);
        return *this;
    }
    size_t bits() const { return nbits_; }
    Bytes bytes() const { return bytes_; }

  private:
    void bit(uint64_t b) {
        if (nbits_ % 8 == 0) bytes_.push_back(0);
        if (b) bytes_.back() |= static_cast<uint8_t>(0x80u >> (nbits_ % 8));
        ++nbits_;
    }
    Bytes bytes_;
    size_t nbits_ = 0;
};

// The fixed part of a block: option identifier, extension bit, reference.
enum class Opt { Zero, Second, KSplit, NoComp };

inline void block_head(BitWriter &w, Opt opt, int k, int ref) {
    switch (opt) {
    case Opt::Zero: w.put(0, 4).put(0, 1); break;
    case Opt::Second: w.put(0, 4).put(1, 1); break;
    case Opt::KSplit: w.put(static_cast<uint32_t>(k + 1), 4); break;
    case Opt::NoComp: w.put(15, 4); break;
    }
    if (ref >= 0) w.put(static_cast<uint32_t>(ref), 16);
}

// A split-sample body for the residuals of positions s..J-1.
inline void ksplit_body(BitWriter &w, int k, const std::vector<uint32_t> &res, size_t s) {
    for (size_t i = s; i < res.size(); ++i) w.fs(res[i] >> k);
    if (k > 0)
        for (size_t i = s; i < res.size(); ++i) w.put(res[i] & ((1u << k) - 1u), k);
}

inline uint32_t pair_code(uint32_t d1, uint32_t d2) { return (d1 + d2) * (d1 + d2 + 1) / 2 + d2; }

inline void second_body(BitWriter &w, const std::vector<uint32_t> &res) {
    for (size_t i = 0; i + 1 < res.size(); i += 2) w.fs(pair_code(res[i], res[i + 1]));
}

}  // namespace vtest
