// CRC-32C (Castagnoli, reflected polynomial 0x82F63B78, initial value and
// final xor 0xFFFFFFFF): the check value of an index's entries and of the
// index itself. The processor's crc32 instruction in the AVX2 variant and
// above, a table otherwise; both give the same value.
#pragma once
#include <cstddef>
#include <cstdint>

namespace vorlix::stream {

// A running CRC-32C: start from kCrcStart, add bytes, finish once.
inline constexpr uint32_t kCrcStart = 0xFFFFFFFFu;
uint32_t crc_add(uint32_t state, const uint8_t *p, size_t n);
inline uint32_t crc_finish(uint32_t state) { return state ^ 0xFFFFFFFFu; }

inline uint32_t crc32c(const uint8_t *p, size_t n) { return crc_finish(crc_add(kCrcStart, p, n)); }

}  // namespace vorlix::stream
