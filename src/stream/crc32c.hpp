// CRC-32C (Castagnoli, reflected polynomial 0x82F63B78, initial value and
// final xor 0xFFFFFFFF): the check value of an index's entries and of the
// index itself. Two roads give the same value: a table, and the processor's
// instruction where it has one (x86: SSE4.2's crc32; aarch64: the crc32c
// instructions of HWCAP_CRC32; in every variant),
// chosen once by select_crc32c.
#pragma once
#include <cstddef>
#include <cstdint>

namespace vorlix::stream {

// A running CRC-32C: start from kCrcStart, add bytes, finish once.
inline constexpr uint32_t kCrcStart = 0xFFFFFFFFu;
uint32_t crc_add(uint32_t state, const uint8_t *p, size_t n);
inline uint32_t crc_finish(uint32_t state) { return state ^ 0xFFFFFFFFu; }

inline uint32_t crc32c(const uint8_t *p, size_t n) { return crc_finish(crc_add(kCrcStart, p, n)); }

// The roads, for tests: crc_add takes select_crc32c(active_features()).
using CrcRoad = uint32_t (*)(uint32_t state, const uint8_t *p, size_t n);
uint32_t crc_table(uint32_t state, const uint8_t *p, size_t n);
// The instruction's road where features have it, else the table.
CrcRoad select_crc32c(uint32_t features);

}  // namespace vorlix::stream
