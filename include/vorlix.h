/*
 * Vorlix: the lossless coder of CCSDS 121.0-B (adaptive entropy coder with
 * unit-delay prediction), decoding and encoding.
 *
 * Three groups of functions share one decoder core:
 *  - the host interface (uncompress_data and the stage functions), which
 *    decodes this library's packets of 16-bit samples and prints a banner, a
 *    parameter report and diagnostics on the console;
 *  - the quiet packet interface (vorlix_decode and the other vorlix_*
 *    packet functions, and the packet encoder), which never prints and
 *    reports through status codes and a small report record instead;
 *  - the standard streams (vorlix_format_*, at the end of this header): the
 *    standard's streams at every sample width from 1 to 32 bits, signed or
 *    not, with or without the preprocessor, of any length, as HDF5's szip
 *    filter, GRIB2 and other standard coders write them.
 * The packet functions read this library's packet dialect: 4-bit option
 * identifiers at every resolution, which standard streams use for 9 to 16
 * bits only. For standard streams of other widths use vorlix_format_decode
 * and vorlix_format_encode.
 *
 * All functions are thread-safe on separate buffers; the library keeps no
 * state between calls.
 */
#ifndef VORLIX_H
#define VORLIX_H

#include <stddef.h>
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

#define VORLIX_VERSION_MAJOR 1
#define VORLIX_VERSION_MINOR 1
#define VORLIX_VERSION_PATCH 0
#define VORLIX_VERSION_STRING "1.1.0"

/* Largest number of samples in one packet. */
#define VORLIX_MAX_SAMPLES 32768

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
 * an interval bit, or working buffers that cannot be obtained. */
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

/* ---- Quiet interface: never prints ------------------------------------- */

/* Status codes; every function below names those it returns. */
#define VORLIX_OK 0
#define VORLIX_ERR_PARAMS (-1)   /* unusable LCI word or decoding parameters */
#define VORLIX_ERR_ARGUMENT (-2) /* null pointer or negative size/capacity */
#define VORLIX_ERR_NOMEM (-3)    /* a working buffer could not be obtained */
#define VORLIX_ERR_BUFFER (-4)   /* the caller's output buffer is too small */
#define VORLIX_ERR_LENGTH (-5)   /* sample count out of range */

/* How a packet ended. */
#define VORLIX_END_NONE 0      /* nothing decoded yet (error before decoding) */
#define VORLIX_END_CAPACITY 1  /* the capacity was reached; the rest was not read */
#define VORLIX_END_EXHAUSTED 2 /* the packet's bits ran out */

typedef struct vorlix_report {
    uint32_t samples;           /* samples decoded */
    uint32_t refs_read;         /* reference samples read (an end of packet can add one) */
    uint32_t blocks;            /* blocks decoded, a zero-block run counting its blocks */
    uint32_t bytes_consumed;    /* packet bytes loaded, at most the packet's length */
    uint64_t bits_consumed;     /* packet bits consumed */
    int32_t end;                /* VORLIX_END_* */
    uint32_t exhaustion_events; /* exhaustion diagnostics the host interface would print */
} vorlix_report;

/* Options as reported per block. */
#define VORLIX_OPT_ZERO 0   /* zero-block run */
#define VORLIX_OPT_SECOND 1 /* second extension */
#define VORLIX_OPT_KSPLIT 2 /* split-sample, k in 0..13 (k = 0: fundamental sequence) */
#define VORLIX_OPT_NOCOMP 3 /* no compression */

typedef struct vorlix_block_info {
    uint32_t first_sample; /* position of the block's first sample */
    uint32_t samples;      /* samples the block or run added */
    uint64_t bit_offset;   /* bit position of the option identifier */
    uint32_t bits;         /* bits used, option identifier and reference sample included */
    int32_t option;        /* VORLIX_OPT_* */
    int32_t k;             /* split-sample k, else -1 */
    int32_t run_blocks;    /* blocks in a zero-block run, else 0 */
    int32_t ros;           /* 1 when a zero-block run used the remainder-of-segment code */
    int32_t has_ref;       /* 1 when a reference sample preceded the body */
    uint16_t ref_value;    /* that reference sample */
    uint16_t exhausted;    /* 1 when the packet's bits ran out inside this block */
} vorlix_block_info;

/* Builds the parameter record that uncompress_data derives from an LCI word
 * into *params. VORLIX_OK; VORLIX_ERR_PARAMS when the word has no block-size
 * or no interval bit (the record is still written, with zeros there);
 * VORLIX_ERR_ARGUMENT when params is NULL. */
VORLIX_API int32_t vorlix_params_from_lci(int32_t lci, decode_params *params);

/* Decodes one packet of this library's dialect (4-bit option identifiers at
 * every resolution; standard streams of other widths go through
 * vorlix_format_decode) into out, which holds capacity samples (any of which
 * may be written); at most capacity samples are decoded (a packet has no
 * length field: pass the count it holds). report (may be NULL) is cleared,
 * and filled on success. vorlix_decode takes an LCI word, vorlix_decode_params
 * a record with block_size 1 to 64, resolution 1 to 16, ref_interval and
 * segment_size 1 or more.
 * Statuses: VORLIX_OK; VORLIX_ERR_PARAMS (an unusable word or record);
 * VORLIX_ERR_ARGUMENT (negative data_size or capacity, data NULL with
 * data_size > 0, out NULL with capacity > 0); VORLIX_ERR_NOMEM (a record with
 * a tiny interval whose reference samples need the heap, which failed). */
VORLIX_API int32_t vorlix_decode(const uint8_t *data, int32_t data_size, int32_t lci,
                                 uint16_t *out, int32_t capacity, vorlix_report *report);
VORLIX_API int32_t vorlix_decode_params(const uint8_t *data, int32_t data_size,
                                        decode_params params, uint16_t *out, int32_t capacity,
                                        vorlix_report *report);

/* How a packet ends, from the same single decode (since 1.1).
 *
 * A packet has no length field, so the bits can run out inside a block: the
 * host interface still counts such a cut block's samples, and so does
 * report.samples. This record tells them apart:
 *  - complete_samples: samples from blocks whose every bit lies within the
 *    packet; the samples from complete_samples on are not to be trusted;
 *  - cut: 1 when the bits ran out inside a block that is not zero fill (also
 *    when the capacity was reached in that same block): the packet is
 *    damaged or cut short; cut_sample is the first sample of that block;
 *  - fill_bits: the bits after the last complete block, to the end of the
 *    packet; zero_fill: 1 when every one of them is 0 (an ordinary packet end
 *    leaves 0 to 7 such bits). With the capacity reached and non-zero fill,
 *    the packet holds more than was decoded (or bytes were appended).
 *
 * The record grows: later versions only append fields. The caller sets size
 * to sizeof(vorlix_packet_report) as compiled; the library writes no byte at
 * or beyond size, and sets version to the layout it filled (1 today). */
#define VORLIX_PACKET_REPORT_VERSION 1
typedef struct vorlix_packet_report {
    uint32_t size;             /* in: sizeof the caller's record */
    uint32_t version;          /* out: VORLIX_PACKET_REPORT_VERSION of the library */
    vorlix_report report;      /* what vorlix_decode_params reports */
    uint32_t complete_samples; /* samples from blocks wholly within the packet */
    uint32_t cut;              /* 1: the bits ran out inside a block that is not zero fill */
    uint32_t cut_sample;       /* first sample of that block (complete_samples) */
    uint32_t zero_fill;        /* 1: every bit after the last complete block is 0 */
    uint64_t complete_bits;    /* bit position where the last complete block ends */
    uint64_t fill_bits;        /* bits after it, to the end of the packet */
} vorlix_packet_report;

/* vorlix_decode_params with the packet report. Statuses as vorlix_decode_params,
 * and VORLIX_ERR_ARGUMENT when report is NULL or report->size is smaller than
 * the first version of the record (offsetof fill_bits + 8). */
VORLIX_API int32_t vorlix_decode_packet(const uint8_t *data, int32_t data_size,
                                        decode_params params, uint16_t *out, int32_t capacity,
                                        vorlix_packet_report *report);

/* Walks a packet block by block without reconstructing it, as
 * vorlix_decode_params decodes it with this capacity. Up to max_blocks
 * entries go to blocks (which may be NULL when max_blocks is 0); *nblocks
 * (nblocks may be NULL; set to 0 first) receives the number of blocks and
 * runs in the packet;
 * report (may be NULL) is cleared, and filled on success.
 * Statuses: VORLIX_OK; VORLIX_ERR_PARAMS (as vorlix_decode_params);
 * VORLIX_ERR_ARGUMENT (negative data_size, capacity or max_blocks, data NULL
 * with data_size > 0, blocks NULL with max_blocks > 0); VORLIX_ERR_NOMEM (the
 * scratch buffer of capacity residuals). */
VORLIX_API int32_t vorlix_inspect(const uint8_t *data, int32_t data_size, decode_params params,
                                  int32_t capacity, vorlix_block_info *blocks,
                                  int32_t max_blocks, int32_t *nblocks, vorlix_report *report);

/* Encoder: samples (count from 1 to VORLIX_MAX_SAMPLES) to one packet that
 * the decoder reads back with the same LCI word or parameters (16-bit
 * samples, 4-bit identifiers; vorlix_format_encode writes the standard's
 * streams of every width).
 *
 * The decoder works in whole blocks, so a count that is not a multiple of the
 * block size J is padded: the last block repeats the last sample (zero
 * residuals, the cheapest fill). Such a packet decodes to count rounded up to
 * a multiple of J samples (vorlix_report.samples shows it); the caller keeps
 * the first count of them, or passes count as the decoder's capacity. One
 * exception, the standard's own end of data: with segment_size 64 inside a
 * longer ref_interval (the record for packets meant for other decoders),
 * data that ends in five or more zero blocks ends with the
 * remainder-of-segment code, as libaec writes it, and the packet decodes to
 * the end of that segment unless count is the capacity.
 *
 * vorlix_encode_params takes block_size 1..64 (the second extension is used
 * only when it is even), resolution 16, ref_interval and segment_size >= 1;
 * compression_mode is ignored. Statuses: VORLIX_ERR_ARGUMENT (a null pointer
 * or negative out_capacity), VORLIX_ERR_LENGTH (count), VORLIX_ERR_PARAMS,
 * VORLIX_ERR_BUFFER (out_capacity too small; nothing is written and *out_size
 * is left alone). Never writes beyond out_capacity bytes; a buffer of
 * vorlix_encode_bound bytes always suffices. */
VORLIX_API int32_t vorlix_encode(const uint16_t *samples, int32_t count, int32_t lci,
                                 uint8_t *out, int32_t out_capacity, int32_t *out_size);
VORLIX_API int32_t vorlix_encode_params(const uint16_t *samples, int32_t count,
                                        decode_params params, uint8_t *out,
                                        int32_t out_capacity, int32_t *out_size);
/* Bytes that always suffice for a packet of count samples: VORLIX_ERR_LENGTH
 * for a count outside 1 to VORLIX_MAX_SAMPLES, VORLIX_ERR_PARAMS for a record
 * that vorlix_encode_params refuses. */
VORLIX_API int32_t vorlix_encode_bound(int32_t count, decode_params params);

/* A short English text for a status code ("unknown status" for any other
 * value); never NULL. */
VORLIX_API const char *vorlix_strerror(int32_t status);
/* VORLIX_VERSION_STRING of the library that runs (it may differ from the
 * header's); never NULL. */
VORLIX_API const char *vorlix_version(void);

/* ---- Standard streams: every sample width ------------------------------ *
 *
 * A stream of the CCSDS 121.0-B coder in any of its formats, the way HDF5's
 * szip filter, GRIB2 (template 5.42) and other standard encoders write it.
 * The packet functions above read this library's own packet dialect (16-bit
 * samples, 4-bit option identifiers at every resolution); these read and
 * write the standard's streams at every width.
 *
 * Format: bits_per_sample n from 1 to 32, block_size J of 8, 16, 32 or 64
 * samples, rsi from 1 to 4096 blocks per reference sample interval, and
 * flags, whose bits are those of the GRIB2 CCSDS options mask (so that a
 * reader passes that field through unchanged):
 *  - SIGNED: two's complement samples, range -2^(n-1) .. 2^(n-1) - 1 (else
 *    0 .. 2^n - 1);
 *  - 3BYTE: 17..24-bit samples stored in 3 bytes instead of 4 (no effect at
 *    other widths);
 *  - MSB: samples stored most significant byte first (else least);
 *  - PREPROCESS: the unit-delay predictor with its error mapper and a
 *    reference sample at the start of every interval (else the coder sees
 *    the samples themselves, signed ones as their n-bit two's complement);
 *  - RESTRICTED: the shorter option identifiers of the restricted set, for
 *    n <= 4 only;
 *  - PAD_RSI: every reference sample interval starts on a byte boundary.
 * Any other flag bit, or a field out of range, is VORLIX_ERR_PARAMS.
 *
 * Sample storage: n <= 8 one byte; n <= 16 two bytes; n <= 24 three bytes
 * with 3BYTE, else four; n > 24 four bytes; byte order by MSB; no alignment
 * needed. Signed samples are sign-extended in their storage unit on decode;
 * on encode a value outside the n-bit range (a storage value that is not a
 * sign extension, or unsigned bits above n) is VORLIX_ERR_RANGE, not wrapped.
 *
 * A stream has no length and no header. out_size on decode (a whole number
 * of samples) says how many samples to decode: any number, not only whole
 * blocks or intervals. Bits left over after them are fill and are ignored.
 * The decoder reads whole blocks: a block counts as read when every bit it
 * takes lies within the stream, and when the samples asked for end inside a
 * block, the whole block is read (the stream's last block is whole when
 * the encoder wrote the count that is asked for).
 */
typedef struct vorlix_format {
    int32_t bits_per_sample; /* n: 1..32 */
    int32_t block_size;      /* J: 8, 16, 32 or 64 */
    int32_t rsi;             /* blocks per reference sample interval: 1..4096 */
    uint32_t flags;          /* VORLIX_FMT_* below */
} vorlix_format;

#define VORLIX_FMT_SIGNED 1u      /* two's complement samples */
#define VORLIX_FMT_3BYTE 2u       /* 17..24-bit samples stored in 3 bytes, not 4 */
#define VORLIX_FMT_MSB 4u         /* samples stored most significant byte first */
#define VORLIX_FMT_PREPROCESS 8u  /* unit-delay predictor and mapper (else raw samples) */
#define VORLIX_FMT_RESTRICTED 16u /* restricted set of code options, n <= 4 */
#define VORLIX_FMT_PAD_RSI 32u    /* each reference sample interval starts on a byte */

/* Statuses of the stream functions, beside VORLIX_OK, VORLIX_ERR_PARAMS,
 * VORLIX_ERR_ARGUMENT, VORLIX_ERR_NOMEM and VORLIX_ERR_BUFFER above. */
#define VORLIX_ERR_RANGE (-6)     /* encode: a sample outside the n-bit range */
#define VORLIX_ERR_TRUNCATED (-7) /* decode: the bits ran out before out_size was filled */
#define VORLIX_ERR_DATA (-8)      /* decode: the stream cannot be a valid stream of this format */

/* Decodes out_size bytes of samples (out_size / storage bytes samples) from
 * in_size bytes of stream.
 *  - VORLIX_OK: out holds out_size bytes; *out_written = out_size.
 *  - VORLIX_ERR_TRUNCATED: the stream ended first, inside a block (or
 *    before one); out holds the samples of the blocks read in full,
 *    *out_written their bytes (whole blocks of samples); the bytes of out
 *    after them are unspecified.
 *  - VORLIX_ERR_DATA: a code that no encoder of this format writes (a value
 *    beyond the n-bit range, a zero-block run past its segment or of more
 *    than 64 blocks); out as for VORLIX_ERR_TRUNCATED, up to the block
 *    before the fault. A block whose bits run out is TRUNCATED unless a
 *    fault comes first in it.
 *  - VORLIX_ERR_PARAMS: unusable format; VORLIX_ERR_ARGUMENT: fmt or
 *    out_written NULL, in NULL with in_size > 0, out NULL with out_size > 0,
 *    or out_size not a whole number of samples. Then *out_written is 0 (when
 *    out_written is not NULL) and out is untouched.
 * Never reads beyond in_size bytes nor writes beyond out_size bytes. */
VORLIX_API int32_t vorlix_format_decode(const uint8_t *in, size_t in_size, const vorlix_format *fmt,
                                        void *out, size_t out_size, size_t *out_written);

/* Encodes in_size bytes of samples (a whole number of them, any count,
 * 0 included) into one stream of *out_written bytes, zero fill to the byte.
 *  - VORLIX_OK: the stream is the first *out_written bytes of out, never
 *    more than out_capacity (bytes after it, within out_capacity, may have
 *    been overwritten); a buffer of vorlix_format_encode_bound bytes always
 *    suffices.
 *  - VORLIX_ERR_BUFFER: the stream does not fit out_capacity; bytes within
 *    out_capacity may have been written, none beyond it.
 *  - VORLIX_ERR_RANGE: a sample outside the n-bit range (nothing useful in
 *    out).
 *  - VORLIX_ERR_PARAMS: unusable format; VORLIX_ERR_ARGUMENT: fmt or
 *    out_written NULL, in NULL with in_size > 0, out NULL with
 *    out_capacity > 0, in_size not a whole number of samples.
 * On every error *out_written is 0 (when out_written is not NULL).
 * The stream decodes through vorlix_format_decode, and through other
 * standard decoders, with the same format and the count of samples. */
VORLIX_API int32_t vorlix_format_encode(const void *in, size_t in_size, const vorlix_format *fmt,
                                        uint8_t *out, size_t out_capacity, size_t *out_written);

/* Bytes that always suffice for the stream of in_size bytes of samples; 0
 * when fmt is NULL or unusable or in_size is not a whole number of samples
 * (and for in_size 0, whose stream is empty). */
VORLIX_API size_t vorlix_format_encode_bound(size_t in_size, const vorlix_format *fmt);

/* What a stream holds, block by block (since 1.1).
 *
 * vorlix_format_inspect walks a stream as vorlix_format_decode decodes count
 * samples of it, without writing any, and hands each coded block, or
 * zero-block run, to visit as a vorlix_format_block. count may exceed what
 * the stream holds (SIZE_MAX walks to where the bits run out): the walk then
 * ends with VORLIX_ERR_TRUNCATED, and the report tells a sound end (zero
 * fill after the last complete block) from a stream cut inside a block.
 * The walk reads bit by bit, as the library's plain model decoder does:
 * exact, and several times slower than vorlix_format_decode.
 *
 * The block record is filled by the library, and size says how many of its
 * bytes: later versions only append fields, so read a field only when size
 * covers it. The pointer is valid during the call of visit only. */
typedef struct vorlix_format_block {
    uint32_t size;         /* sizeof the record as the library filled it */
    int32_t option;        /* VORLIX_OPT_* */
    int32_t k;             /* split-sample k, else -1 */
    int32_t run_blocks;    /* blocks of a zero-block run, else 0 */
    int32_t ros;           /* 1: a zero-block run coded as the remainder of its segment */
    int32_t has_ref;       /* 1: a reference sample precedes the body */
    uint32_t block;        /* its first block within its interval */
    uint32_t pad_bits;     /* padding bits before it (PAD_RSI: to the byte that starts an interval) */
    uint64_t interval;     /* its reference sample interval, 0 for the first */
    uint64_t first_sample; /* position of its first sample in the stream */
    uint64_t samples;      /* samples it adds, up to count: J, or J per block of a run */
    uint64_t bit_offset;   /* bit position of its option identifier */
    uint64_t bits;         /* bits from the identifier to the end of its body, reference included */
    int64_t ref_value;     /* the reference sample (sign-extended when SIGNED), else 0 */
} vorlix_format_block;

/* Called once per block in stream order, once the block is read in full;
 * return 0 to go on. Any other value ends the walk at once, and
 * vorlix_format_inspect returns that value (choose a positive one: the
 * statuses are 0 or negative), its report covering the blocks visited. */
typedef int32_t (*vorlix_format_visit)(const vorlix_format_block *block, void *user);

/* The whole walk. The record grows: later versions only append fields. The
 * caller sets size to sizeof(vorlix_format_report) as compiled; the library
 * writes no byte at or beyond size, and sets version to the layout it filled
 * (1 today). Every count covers the complete blocks, those visited:
 * bits_used is the sum of their bits and pad_bits, and
 * bits_used + fill_bits = 8 * in_size. */
#define VORLIX_FORMAT_REPORT_VERSION 1
typedef struct vorlix_format_report {
    uint32_t size;         /* in: sizeof the caller's record */
    uint32_t version;      /* out: VORLIX_FORMAT_REPORT_VERSION of the library */
    uint64_t samples;      /* samples of the complete blocks, at most count */
    uint64_t entries;      /* blocks and zero-block runs visited */
    uint64_t blocks;       /* blocks, a zero-block run counting its blocks */
    uint64_t references;   /* reference samples read */
    uint64_t intervals;    /* reference sample intervals begun */
    uint64_t bits_used;    /* bit position where the last complete block ends */
    uint64_t pad_bits;     /* padding bits within bits_used (PAD_RSI) */
    uint64_t fill_bits;    /* bits after bits_used, to the end of the stream */
    uint32_t zero_fill;    /* 1: every one of those bits is 0 (none counts too) */
    uint32_t reserved;     /* 0 */
} vorlix_format_report;

/* Statuses: what vorlix_format_decode returns for count samples of this
 * stream (VORLIX_OK; VORLIX_ERR_TRUNCATED when the bits run out first;
 * VORLIX_ERR_DATA at a code no encoder writes), with the blocks before the
 * end or the fault visited and report filled: the damage then begins at
 * sample report->samples, bit report->bits_used. VORLIX_ERR_PARAMS: unusable
 * format; VORLIX_ERR_ARGUMENT: fmt or report NULL, report->size below the
 * first version of the record, in NULL with in_size > 0; then nothing is
 * visited, and the report (when its size is usable) is cleared but for size
 * and version. visit may be NULL (the report alone); user goes to visit as
 * it is. Never reads beyond in_size bytes; never allocates. */
VORLIX_API int32_t vorlix_format_inspect(const uint8_t *in, size_t in_size, const vorlix_format *fmt,
                                         size_t count, vorlix_format_visit visit, void *user,
                                         vorlix_format_report *report);

#ifdef __cplusplus
}
#endif

#endif /* VORLIX_H */
