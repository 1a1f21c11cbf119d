// uncompress_data with the LCI word taken from the input: any packet and any
// word give 0 or -1, never write past the reported byte count, and agree
// with the quiet interface.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "console.hpp"
#include "fuzz_input.hpp"
#include "vorlix.h"

namespace {
constexpr size_t kDstBytes = 2 * VORLIX_MAX_SAMPLES;
// The output block is filled with this byte before the call, so any changed byte past the reported
// size shows up as an overrun.
constexpr uint8_t kGuard = 0xA5;
// Negative and odd, so it cannot pass for a real size, which must be non-negative and even.
constexpr int32_t kUnset = -12345;

// Both fields need a bit set: 0x11 passes, while 0x10 (low four bits zero) and 0x81 (bits 4 to 6
// zero) fail; bit 7 and above do not matter.
bool lci_usable(int32_t lci) { return (lci & 0x0F) != 0 && (lci & 0x70) != 0; }
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    vtest::silence_for_fuzzing();
    fuzz::Input in(data, size);
    const int32_t lci = in.take<int32_t>();
    const std::vector<uint8_t> bytes = in.rest();
    uint8_t *packet = fuzz::exact_copy(bytes);
    const int32_t packet_size = static_cast<int32_t>(bytes.size());

    uint8_t *dst = static_cast<uint8_t *>(std::malloc(kDstBytes));
    std::memset(dst, kGuard, kDstBytes);
    int32_t out_size = kUnset;
    const int32_t rc = uncompress_data(packet, packet_size, lci, dst, &out_size);

    FUZZ_CHECK(rc == 0 || rc == -1, rc);
    // Success depends on the word alone, so an empty or cut packet under a usable word must still
    // return 0.
    FUZZ_CHECK((rc == 0) == lci_usable(lci), rc, lci);
    // Stays 0 on failure, which makes the guard comparison cover the whole block.
    size_t written = 0;
    if (rc == 0) {
        FUZZ_CHECK(out_size >= 0 && out_size <= static_cast<int32_t>(kDstBytes) && out_size % 2 == 0,
                   out_size);
        written = static_cast<size_t>(out_size);
    } else {
        FUZZ_CHECK(out_size == kUnset, out_size);
    }
    // Static storage starts zeroed, so the fill runs only on the first input.
    static uint8_t guard[kDstBytes];
    if (guard[0] != kGuard) std::memset(guard, kGuard, kDstBytes);
    FUZZ_CHECK(std::memcmp(dst + written, guard, kDstBytes - written) == 0, static_cast<long>(written));

    // The quiet interface decodes the same samples.
    uint16_t *quiet = static_cast<uint16_t *>(std::malloc(kDstBytes));
    vorlix_report rep;
    // Capacity counts 16-bit samples, not bytes.
    const int32_t st = vorlix_decode(packet, packet_size, lci, quiet, VORLIX_MAX_SAMPLES, &rep);
    if (rc == 0) {
        FUZZ_CHECK(st == VORLIX_OK, st);
        // For example, 300 samples must match an out_size of 600.
        FUZZ_CHECK(rep.samples * 2 == static_cast<uint32_t>(out_size), rep.samples, out_size);
        FUZZ_CHECK(std::memcmp(quiet, dst, written) == 0);
        FUZZ_CHECK(rep.bytes_consumed <= static_cast<uint32_t>(packet_size), rep.bytes_consumed);
    } else {
        FUZZ_CHECK(st == VORLIX_ERR_PARAMS, st);
    }
    std::free(quiet);
    std::free(dst);
    std::free(packet);
    return 0;
}
