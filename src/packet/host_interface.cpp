// The host interface: the exported stage functions and the entry point. This
// is the only place that prints; the core below it reports through sinks.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "packet/lci.hpp"
#include "packet/packet_loop.hpp"
#include "core/reconstruct.hpp"
#include "packet/rules.hpp"
#include "vorlix.h"

namespace {

using vorlix::Cursor;

// Prints each failed fixed-width read as it happens.
struct ConsoleSink {
    static constexpr bool wants_blocks = false;
    void exhausted(int32_t to_read, uint32_t read_value) {
        std::fprintf(stderr, "feob=%d, to_read=%d, read_value=%#x\n", 1, to_read, read_value);
    }
    void block(const vorlix_block_info &) {}
};

// Copies the caller's three cursor variables in and out around a core call.
struct CursorRef {
    uint8_t *cur_byte;
    uint32_t *bits_left;
    int32_t *byte_index;
    Cursor c;
    CursorRef(uint8_t *cb, uint32_t *bl, int32_t *bi)
        : cur_byte(cb), bits_left(bl), byte_index(bi), c{*cb, *bl, *bi} {}
    ~CursorRef() {
        *cur_byte = c.cur_byte;
        *bits_left = c.bits_left;
        *byte_index = c.byte_index;
    }
};

}  // namespace

extern "C" {

VORLIX_API uint32_t read_bits(const uint8_t *data, int32_t nbits, uint8_t *cur_byte,
                              uint32_t *bits_left, int32_t data_size, int32_t *byte_index) {
    CursorRef ref(cur_byte, bits_left, byte_index);
    ConsoleSink sink;
    return vorlix::read_bits(data, nbits, ref.c, data_size, sink);
}

VORLIX_API uint32_t read_fs(const uint8_t *data, uint32_t max_zeros, uint8_t *cur_byte,
                            uint32_t *bits_left, int32_t data_size, int32_t *byte_index) {
    CursorRef ref(cur_byte, bits_left, byte_index);
    return vorlix::read_fs(data, max_zeros, ref.c, data_size);
}

VORLIX_API int32_t read_ksplit_block(const uint8_t *data, int32_t k, uint16_t *mapped,
                                     uint32_t *sample_count, uint8_t *cur_byte,
                                     uint32_t *bits_left, uint32_t block_len, int32_t /*capacity*/,
                                     decode_params params, int32_t ref_flag, int32_t data_size,
                                     int32_t *byte_index) {
    CursorRef ref(cur_byte, bits_left, byte_index);
    ConsoleSink sink;
    vorlix::read_ksplit(data, k, mapped, *sample_count, ref.c, block_len, params, ref_flag, data_size, sink);
    return 0;
}

VORLIX_API int32_t read_nocomp_block(const uint8_t *data, uint16_t *mapped,
                                     uint32_t *sample_count, uint8_t *cur_byte,
                                     uint32_t *bits_left, uint32_t block_len, int32_t /*capacity*/,
                                     decode_params params, int32_t ref_flag, int32_t data_size,
                                     int32_t *byte_index) {
    CursorRef ref(cur_byte, bits_left, byte_index);
    ConsoleSink sink;
    vorlix::read_nocomp(data, mapped, *sample_count, ref.c, block_len, params, ref_flag, data_size, sink);
    return 0;
}

VORLIX_API int32_t read_second_block(const uint8_t *data, uint16_t *mapped,
                                     uint32_t *sample_count, uint8_t *cur_byte,
                                     uint32_t *bits_left, uint32_t block_len, int32_t /*capacity*/,
                                     decode_params params, int32_t /*ref_flag*/, int32_t data_size,
                                     int32_t *byte_index) {
    CursorRef ref(cur_byte, bits_left, byte_index);
    vorlix::read_second(data, mapped, *sample_count, ref.c, block_len, params, data_size);
    return 0;
}

VORLIX_API int32_t read_zero_block(const uint8_t *data, uint16_t * /*mapped*/,
                                   uint32_t *sample_count, uint8_t *cur_byte, uint32_t *bits_left,
                                   int32_t capacity, decode_params params, int32_t data_size,
                                   int32_t *byte_index) {
    CursorRef ref(cur_byte, bits_left, byte_index);
    return vorlix::read_zero(data, *sample_count, ref.c, capacity, params, data_size);
}

VORLIX_API void decorrelate(uint32_t gamma, uint32_t *ms, uint32_t *beta) {
    vorlix::decorrelate_exact(gamma, *ms, *beta);
}

VORLIX_API int32_t Vorlix_decoder(const uint8_t *data, int32_t data_size, int32_t capacity,
                                  uint16_t *mapped, uint16_t *refs, const char * /*label*/,
                                  decode_params params) {
    std::printf("Input File Size: %d\n", data_size);
    if (!vorlix::params_usable(params)) {
        std::fputs("  Error: unusable decoding parameters\n", stderr);
        return -1;
    }
    ConsoleSink sink;
    const vorlix::LoopState r = vorlix::decode_packet(data, data_size, capacity, mapped, refs, params, sink);
    std::printf("\n\tPacket Decompressed: decoded %d samples\n", static_cast<int32_t>(r.sample_count));
    return static_cast<int32_t>(r.sample_count);
}

VORLIX_API int32_t post_processing(const uint16_t *mapped, uint16_t *out_samples,
                                   const uint16_t *refs, int32_t sample_count,
                                   decode_params params) {
    return vorlix::reconstruct(vorlix::active_isa(), mapped, out_samples, refs, sample_count, params);
}

}  // extern "C"

// The library's own post-processing stage, bound within the library: the
// exported name may be taken by a stage of the host's (through the dynamic
// symbol table), this one never is.
extern "C" int32_t vorlix_own_post_processing(const uint16_t *mapped, uint16_t *out_samples, const uint16_t *refs,
                                              int32_t sample_count, decode_params params)
    __attribute__((alias("post_processing"), visibility("hidden")));

namespace {

// Where the post-processing stage writes the samples. The library's own
// stage writes exactly the count samples into the buffer it is given, and
// fails only before it writes: with it, the samples go straight into dst
// (when dst can hold 16-bit entries), which then holds the same bytes as
// after a copy, and the copy is saved. A stage of the host's gets the
// working buffer, as it always has.
uint16_t *samples_target(void *dst, uint16_t *out) {
    using Stage = int32_t (*)(const uint16_t *, uint16_t *, const uint16_t *, int32_t, decode_params);
    // Through a volatile, so that the compiler cannot take the two for one.
    Stage volatile exported = &post_processing;
    const bool own = exported == &vorlix_own_post_processing;
    const bool aligned = reinterpret_cast<uintptr_t>(dst) % alignof(uint16_t) == 0;
    return own && aligned ? static_cast<uint16_t *>(dst) : out;
}

}  // namespace

extern "C" {

VORLIX_API int32_t uncompress_data(const uint8_t *data, int32_t data_size, int32_t lci, void *dst,
                                   int32_t *out_size) {
    std::fputs("\n********************************", stdout);
    std::fputs("\n* QOZ LOSSLESS DATA COMPRESSOR *", stdout);
    std::fputs("\n* CCSDS121 Inversion Algorithm *", stdout);
    std::fputs("\n*        v6.0                  *", stdout);
    std::fputs("\n********************************\n", stdout);

    std::printf("\n SET CCSDS.121 configuration parameters for current LCI:%d\n", lci);
    const decode_params p = vorlix::params_from_lci(lci);
    std::printf("\t Input File Size: %d\n", data_size);
    std::printf("\t Lossless Compression Info: 0x%04X \n", static_cast<uint32_t>(lci));
    std::printf("\t Block Size: %d \n", p.block_size);
    std::printf("\t Reference sample interval: %d \n", p.ref_interval);
    std::printf("\t Segment Size: %d \n", p.segment_size);
    std::printf("\t Compression Mode: %d \n", p.compression_mode);
    std::printf("\t Input data Resolution: %d i.e bit depth\n", p.resolution);
    std::fputs("\t Prediction Scheme Inverted: Unit-Delay prediction\n", stdout);
    std::fputs("\t Compression Product: Reconstructed Original Samples (further pre-processing "
               "managed elsewhere, if foreseen)\n",
               stdout);

    if (!vorlix::lci_usable(lci)) {
        std::fputs("\nError: the LCI selects no block size or no reference sample interval.\n", stderr);
        return -1;
    }

    // The size of refs goes through a double and back, as it always has; for
    // the intervals an LCI selects it is exactly 32768 / interval + 1.
    const uint32_t quotient = 32768u / static_cast<uint32_t>(p.ref_interval);
    const double entries = std::trunc(static_cast<double>(quotient)) + 1.0;
    const uint16_t ref_entries = static_cast<uint16_t>(static_cast<int32_t>(entries));

    uint16_t *mapped = static_cast<uint16_t *>(std::calloc(VORLIX_MAX_SAMPLES, sizeof(uint16_t)));
    uint16_t *out = mapped ? static_cast<uint16_t *>(std::calloc(VORLIX_MAX_SAMPLES, sizeof(uint16_t)))
                           : nullptr;
    uint16_t *refs = out ? static_cast<uint16_t *>(std::calloc(ref_entries, sizeof(uint16_t))) : nullptr;
    if (!refs) {
        std::free(out);
        std::free(mapped);
        std::fputs("\nError: cannot obtain the working buffers.\n", stderr);
        return -1;
    }

    int32_t result = -1;
    // Through the exported stages, one call each, as a host could call them.
    const int32_t count = Vorlix_decoder(data, data_size, VORLIX_MAX_SAMPLES, mapped, refs, "", p);
    if (count < 0 || count > VORLIX_MAX_SAMPLES) {
        std::fputs("\nError while inverting the Adaptive Entropy procedure: cannot recover the "
                   "mapped residuals!\n",
                   stderr);
    } else if (uint16_t *const target = count > 0 ? samples_target(dst, out) : out;
               post_processing(mapped, target, refs, count, p) != 0) {
        std::fputs("\nError while inverting Unit Delay Prediction.\n", stderr);
    } else {
        *out_size = count * 2;
        if (count > 0 && target == out) std::memcpy(dst, out, static_cast<size_t>(count) * 2u);
        result = 0;
    }
    std::free(refs);
    std::free(out);
    std::free(mapped);
    return result;
}

}  // extern "C"
