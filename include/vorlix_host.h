/*
 * Vorlix's host interface: the entry point uncompress_data and its exported
 * stages, under the names, parameter lists and console text that existing
 * host programs load by name. vorlix.h includes this header, so that
 * including vorlix.h gives the whole library as before; a host program may
 * include this one alone.
 */
#ifndef VORLIX_HOST_H
#define VORLIX_HOST_H

#include <stdint.h>

/* The mark of every exported function. The library's own build defines
 * VORLIX_BUILDING_LIBRARY: on Windows its functions are then exported and
 * imported by every other user of this header; with GCC and clang they get
 * default visibility in a library that hides everything else. */
#if defined(_WIN32) || defined(__CYGWIN__)
#if defined(VORLIX_BUILDING_LIBRARY)
#define VORLIX_API __declspec(dllexport)
#else
#define VORLIX_API __declspec(dllimport)
#endif
#elif defined(__GNUC__)
#define VORLIX_API __attribute__((visibility("default")))
#else
#define VORLIX_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Decoding parameters, passed by value. An LCI word selects block_size 8,
 * 16, 32 or 64, resolution 16, ref_interval 32, 64 or 128 and a segment_size
 * equal to ref_interval; each function below says which records it takes. */
typedef struct decode_params {
    int32_t block_size;       /* J, samples per block */
    int32_t resolution;       /* bits per sample */
    int32_t ref_interval;     /* blocks from one reference sample to the next */
    int32_t segment_size;     /* blocks per segment for the remainder-of-segment code */
    int32_t compression_mode; /* reported only */
} decode_params;

/* ==========================================================================
 * Host interface: prints on stdout/stderr.
 *
 * The names, parameter lists and results of every function from here to the
 * end of this interface are fixed by existing host programs, which load the
 * library and call these functions by name. They do not change, not even
 * where a parameter is unused (it keeps its place).
 *
 * The bit cursor: three variables that the caller owns and passes as three
 * pointers, set to 0, 0, 0 at the start of a packet and advanced only by the
 * readers: cur_byte (the unread bits of the last loaded byte, left-aligned),
 * bits_left (how many, 0 to 8) and byte_index (the next byte to load; it
 * exceeds data_size once a read has found the packet exhausted, and never
 * decreases). data_size is the packet's length in bytes; a negative one
 * counts as 0. No reader loads a byte at or beyond data_size.
 * ========================================================================== */

/* Decodes one packet of this library's dialect (16-bit samples, 4-bit option
 * identifiers). Prints the banner and a parameter report on stdout,
 * then the decoder's lines (Vorlix_decoder) and any exhaustion diagnostic.
 *   data, data_size: the packet (data_size <= 0: no samples, result 0);
 *   lci:      the LCI word: bits 0-3 the block size (8, 16, 32, 64; the highest
 *             set bit wins), bits 4-6 the reference sample interval (32, 64,
 *             128 blocks), bit 7 the compression mode (reported only);
 *   dst:      room for 65536 bytes: the samples, in the host's byte order;
 *   out_size: receives the bytes written to dst (2 per sample) on success.
 * Returns 0, or -1 with a message on stderr: a word without a block-size or
 * an interval bit, or working buffers that cannot be obtained. A result of
 * 0 says the bits decoded, not that they are the bits sent: a packet has no
 * checksum, its end may cut a block (whose samples are counted, as older
 * hosts expect; vorlix_decode_packet tells them apart), and a flipped bit
 * can decode to wrong samples. */
VORLIX_API int32_t uncompress_data(const uint8_t *data, int32_t data_size, int32_t lci,
                                   void *dst, int32_t *out_size);

/* Entropy decoder: one packet's mapped residuals and reference samples.
 * Prints "Input File Size: %d" first and, unless it fails, the count decoded
 * last (stdout), and each exhaustion diagnostic of read_bits (stderr).
 *   data, data_size: the packet;
 *   capacity: 0 or more, the most samples to decode;
 *   mapped:   capacity entries, zero-filled by the caller (zero-block runs
 *             write nothing: the zeros are their residuals);
 *   refs:     room for ceil(capacity / (block_size * ref_interval)) entries,
 *             one per reference sample read (its low 16 bits);
 *   label:    not read (hosts pass an empty text);
 *   params:   block_size 1 to 64, ref_interval and segment_size 1 or more;
 *             samples are read with resolution bits (as read_bits reads them).
 * Returns the samples decoded (at most capacity; a packet that ends inside a
 * block still counts that block), or -1 for a record outside those ranges
 * ("  Error: unusable decoding parameters" on stderr). */
VORLIX_API int32_t Vorlix_decoder(const uint8_t *data, int32_t data_size, int32_t capacity,
                                  uint16_t *mapped, uint16_t *refs, const char *label,
                                  decode_params params);

/* Inverse mapping and unit-delay reconstruction. Prints nothing.
 *   mapped:       sample_count mapped residuals;
 *   out_samples:  receives sample_count samples; may be mapped itself;
 *   refs:         the reference sample of every reference position (sample 0
 *                 and every block_size * ref_interval samples after it);
 *   sample_count: samples to reconstruct (0 or less: none);
 *   params:       resolution 0 to 30, block_size and ref_interval (their
 *                 product taken without wrapping; 0 or less: one reference
 *                 sample, at sample 0).
 * Returns 0, or 1 for a resolution outside 0 to 30 (out_samples untouched). */
VORLIX_API int32_t post_processing(const uint16_t *mapped, uint16_t *out_samples,
                                   const uint16_t *refs, int32_t sample_count,
                                   decode_params params);

/* Bit reader: a field of nbits bits (0 to 32; 0 reads nothing and gives 0),
 * most significant bit first, loading bytes only as needed. Returns the
 * value, or 0xFFFFFFFF when the packet runs out first; it then prints the
 * exhaustion diagnostic "feob=1, to_read=%d, read_value=%#x" on stderr (the
 * bits still missing and those gathered). A width above 32 keeps the last 32
 * bits; a negative one reads to the end of the packet. */
VORLIX_API uint32_t read_bits(const uint8_t *data, int32_t nbits, uint8_t *cur_byte,
                              uint32_t *bits_left, int32_t data_size, int32_t *byte_index);
/* Fundamental-sequence code: the number of 0 bits before the closing 1 bit,
 * both consumed. At most max_zeros zeros are counted: then it returns
 * max_zeros + 1 and leaves the next bit unread. 0xFFFFFFFF (no message)
 * when the packet runs out. */
VORLIX_API uint32_t read_fs(const uint8_t *data, uint32_t max_zeros, uint8_t *cur_byte,
                            uint32_t *bits_left, int32_t data_size, int32_t *byte_index);

/* Block readers: the body of one coded block or zero-block run, read on the
 * cursor, into mapped from position *sample_count on. With ref_flag 1 the
 * block's first position is the reference sample, which the caller has read
 * (s = 1 below; else s = 0). block_len is what the block adds to
 * *sample_count: block_size, or less for a block cut short by a capacity.
 * Only the positions of the block (*sample_count to *sample_count +
 * block_len - 1) are written, values as their low 16 bits. The coded-block
 * readers take a capacity, which they ignore, and always return 0.
 *
 * Split-sample, k 0 to 13: block_size - s codes, then block_size - s
 * remainders of k bits (a cut block still reads its whole body); positions
 * s and on receive code << k | remainder. Of params only block_size counts. */
VORLIX_API int32_t read_ksplit_block(const uint8_t *data, int32_t k, uint16_t *mapped,
                                     uint32_t *sample_count, uint8_t *cur_byte,
                                     uint32_t *bits_left, uint32_t block_len, int32_t capacity,
                                     decode_params params, int32_t ref_flag, int32_t data_size,
                                     int32_t *byte_index);
/* No compression: block_len - s fields of params.resolution bits, into
 * positions s and on. Of params only resolution counts. */
VORLIX_API int32_t read_nocomp_block(const uint8_t *data, uint16_t *mapped,
                                     uint32_t *sample_count, uint8_t *cur_byte,
                                     uint32_t *bits_left, uint32_t block_len, int32_t capacity,
                                     decode_params params, int32_t ref_flag, int32_t data_size,
                                     int32_t *byte_index);
/* Second extension: block_size / 2 pair codes (all read, also for a cut
 * block), each into two positions from 0 on (decorrelate); ref_flag changes
 * nothing, the first pair covering the reference position. Of params only
 * block_size counts (at most 64). */
VORLIX_API int32_t read_second_block(const uint8_t *data, uint16_t *mapped,
                                     uint32_t *sample_count, uint8_t *cur_byte,
                                     uint32_t *bits_left, uint32_t block_len, int32_t capacity,
                                     decode_params params, int32_t ref_flag, int32_t data_size,
                                     int32_t *byte_index);
/* Zero-block run: one run-length code m, for m + 1 blocks (m < 4), the blocks
 * to the next reference-interval or segment boundary (m = 4, the
 * remainder-of-segment code) or m blocks (m > 4). Adds block_size times the
 * blocks to *sample_count, cut at capacity (compared unsigned; never
 * beyond it), or nothing when the code cannot be read. mapped is not
 * written (the run's zeros are the caller's). Returns 0, or -1 for an
 * m = 4 with a zero block_size, ref_interval or segment_size. */
VORLIX_API int32_t read_zero_block(const uint8_t *data, uint16_t *mapped, uint32_t *sample_count,
                                   uint8_t *cur_byte, uint32_t *bits_left, int32_t capacity,
                                   decode_params params, int32_t data_size, int32_t *byte_index);
/* Inverts a second-extension pair code: the smallest beta with
 * beta(beta + 1)/2 + beta >= gamma into *beta, and beta(beta + 1)/2 into *ms;
 * the pair is (beta + ms - gamma, gamma - ms). Exact for every gamma. */
VORLIX_API void decorrelate(uint32_t gamma, uint32_t *ms, uint32_t *beta);

/* Range helpers: the smallest and the largest of values[0] to
 * values[count - 1]. values[0] is always read: with count 0 or less the
 * result is values[0]. */
VORLIX_API int32_t GetMin(const int32_t *values, int32_t count);
VORLIX_API int32_t GetMax(const int32_t *values, int32_t count);

/* ==== End of the host interface ========================================= */

#ifdef __cplusplus
}
#endif

#endif /* VORLIX_HOST_H */
