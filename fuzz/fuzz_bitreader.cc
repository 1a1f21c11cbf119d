// read_bits and read_fs from arbitrary cursor states (bits_left 0..8,
// cur_byte consistent with it or carrying stray low bits, byte_index
// anywhere), interleaved at random, checked step by step against a plain
// bit-at-a-time model of the reader: same value, same cursor afterwards.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "bit_model.hpp"
#include "console.hpp"
#include "fuzz_input.hpp"
#include "vorlix.h"


extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    vtest::silence_for_fuzzing();
    fuzz::Input in(data, size);
    const uint32_t bits_left = static_cast<uint32_t>(in.range(0, 8));
    uint8_t cur_byte = in.take<uint8_t>();
    if (in.flag()) cur_byte &= static_cast<uint8_t>(0xFF00u >> bits_left);  // no stray low bits
    const uint8_t index_mode = in.take<uint8_t>() % 4;
    const int32_t index_raw = in.take<int32_t>();
    const int n_ops = static_cast<int>(in.range(1, 48));
    std::vector<uint32_t> ops(n_ops);
    for (auto &op : ops) op = in.take<uint32_t>();
    const std::vector<uint8_t> bytes = in.rest();
    uint8_t *packet = fuzz::exact_copy(bytes);
    const int32_t packet_size = static_cast<int32_t>(bytes.size());

    int32_t byte_index;
    switch (index_mode) {
    case 0: byte_index = static_cast<int32_t>(static_cast<uint32_t>(index_raw) % (bytes.size() + 1)); break;
    case 1: byte_index = packet_size + static_cast<int32_t>(static_cast<uint32_t>(index_raw) % 4); break;
    case 2: byte_index = -static_cast<int32_t>(static_cast<uint32_t>(index_raw) % 4) - 1; break;
    default: byte_index = index_raw; break;
    }

    fuzz::BitModel m{packet, packet_size, cur_byte, bits_left, byte_index};
    uint8_t cb = cur_byte;
    uint32_t bl = bits_left;
    int32_t bi = byte_index;
    for (uint32_t op : ops) {
        const uint32_t arg = op >> 8;
        uint32_t got, want;
        if (op & 1) {
            // Widths 0..32 mostly; now and then a negative or oversized one.
            int32_t nbits = static_cast<int32_t>((op >> 1) % 33);
            if ((op & 0xF0) == 0xF0) nbits = static_cast<int32_t>(arg) - (1 << 23);
            got = read_bits(packet, nbits, &cb, &bl, packet_size, &bi);
            want = m.read_bits(nbits);
            if (want != 0xFFFFFFFFu && nbits >= 0 && nbits < 32)
                FUZZ_CHECK(got < (1u << nbits), got, nbits);
        } else {
            uint32_t max_zeros = 0xFFFFFFFFu;
            if ((op & 0x06) == 0x06) max_zeros = arg % 40;
            got = read_fs(packet, max_zeros, &cb, &bl, packet_size, &bi);
            want = m.read_fs(max_zeros);
        }
        FUZZ_CHECK(got == want, got, want);
        FUZZ_CHECK(cb == m.cb && bl == m.bl && bi == m.bi, bi, m.bi);
        FUZZ_CHECK(bl <= 8, bl);
    }
    std::free(packet);
    return 0;
}
