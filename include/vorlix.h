/*
 * Vorlix: the lossless coder of CCSDS 121.0-B (adaptive entropy coder with
 * unit-delay prediction), decoding and encoding.
 *
 * Three groups of functions share one decoder core:
 *  - the host interface (uncompress_data and the stage functions, declared
 *    in vorlix_host.h, which this header includes), which decodes this
 *    library's packets of 16-bit samples and prints a banner, a parameter
 *    report and diagnostics on the console;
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

/* VORLIX_API (the mark of every exported function) and decode_params, the
 * packet functions' parameter record, come with the host interface. */
#include "vorlix_host.h"

#ifdef __cplusplus
extern "C" {
#endif

#define VORLIX_VERSION_MAJOR 1
#define VORLIX_VERSION_MINOR 1
#define VORLIX_VERSION_PATCH 0
#define VORLIX_VERSION_STRING "1.1.0"

/* Largest number of samples in one packet. */
#define VORLIX_MAX_SAMPLES 32768

/* Status codes of every function of this header; each function names those
 * it returns, and vorlix_strerror gives a text for each. The two positive
 * ones are no errors: the chunked objects report them. */
#define VORLIX_OK 0
#define VORLIX_NEED_INPUT 1        /* chunked: every input byte taken; pass more, or end */
#define VORLIX_OUTPUT_FULL 2       /* chunked: out is full; call again with more room */
#define VORLIX_ERR_PARAMS (-1)     /* unusable LCI word, decoding parameters or format */
#define VORLIX_ERR_ARGUMENT (-2)   /* null pointer or negative size/capacity */
#define VORLIX_ERR_NOMEM (-3)      /* a working buffer could not be obtained */
#define VORLIX_ERR_BUFFER (-4)     /* the caller's output buffer is too small */
#define VORLIX_ERR_LENGTH (-5)     /* sample count out of range */
#define VORLIX_ERR_RANGE (-6)      /* encode: a sample outside the n-bit range */
#define VORLIX_ERR_TRUNCATED (-7)  /* decode: the bits ran out before out_size was filled */
#define VORLIX_ERR_DATA (-8)       /* decode: the stream cannot be a valid stream of this format */
#define VORLIX_ERR_INDEX (-9)      /* an index that is damaged, cut short or of an unknown version */
#define VORLIX_ERR_MISMATCH (-10)  /* the index does not belong to this stream or format */
#define VORLIX_ERR_LIMIT (-11)     /* a block longer than the chunked decoder holds */

/* ---- Quiet interface: never prints ------------------------------------- */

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
 * What it cannot know: a packet has no checksum. The samples of complete
 * blocks are decoded from bits that were there, but nothing says those are
 * the bits that were sent: a flipped bit can decode to wrong samples in
 * complete blocks, before a cut block or with no sign at all (a count
 * passed as capacity and checked against complete_samples catches some).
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
 *  - RESTRICTED: the shorter option identifiers of the restricted set at
 *    n <= 4; refused at 5 to 8 bits (no stream has it there: libaec refuses
 *    it too); above 8 bits taken and without effect, so that GRIB2 options
 *    masks that carry it (24, 28, 30, as ecCodes writes them) pass through;
 *  - PAD_RSI: every reference sample interval starts on a byte boundary.
 * Any other flag bit, or a field out of range, is VORLIX_ERR_PARAMS.
 *
 * Sample storage: n <= 8 one byte; n <= 16 two bytes; n <= 24 three bytes
 * with 3BYTE, else four; n > 24 four bytes; byte order by MSB; no alignment
 * needed. Signed samples are sign-extended in their storage unit on decode;
 * on encode a value outside the n-bit range (a storage value that is not a
 * sign extension, or unsigned bits above n) is VORLIX_ERR_RANGE, not wrapped.
 * The encoder codes every sample as its n-bit field. Signed streams without
 * PREPROCESS that code a sample by its whole storage unit (libaec does: a
 * split-sample value of -1 at n = 30 is 0xFFFFFFFF) decode too: such a value
 * stands for its low n bits when its bits from n-1 to the top of a unit of
 * 8, 16, 24 or 32 bits that holds n bits are all set; any other value past n
 * bits is VORLIX_ERR_DATA (docs/conformance.md).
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
#define VORLIX_FMT_RESTRICTED 16u /* restricted set of code options, n <= 4 (no effect above 8) */
#define VORLIX_FMT_PAD_RSI 32u    /* each reference sample interval starts on a byte */

/* Decodes out_size bytes of samples (out_size / storage bytes samples) from
 * in_size bytes of stream.
 *  - VORLIX_OK: out holds out_size bytes; *out_written = out_size.
 *  - VORLIX_ERR_TRUNCATED: the stream ended first, inside a block (or
 *    before one); out holds the samples of the blocks read in full,
 *    *out_written their bytes (whole blocks of samples); the bytes of out
 *    after them are unspecified. A last block that the stream ends inside
 *    is no cut when the bits of every sample up to out_size are there (an
 *    encoder may stop there: libaec does): VORLIX_OK with those samples
 *    (a zero-block run gives none before its code; docs/streams.md).
 *  - VORLIX_ERR_DATA: a code that no encoder of this format writes (a value
 *    beyond the n-bit range that is no sign extension as above, a zero-block
 *    run past its segment or of more than 64 blocks), or a one in the
 *    padding of a padded interval (the fault of its last block); out as for
 *    VORLIX_ERR_TRUNCATED, up to the block before the fault. A block whose bits run out is TRUNCATED unless a
 *    fault comes first in it.
 * The format has no checksum. The samples before a cut are exact when the
 * stream was only cut short; a damaged stream decodes to wrong samples for
 * a stretch before the code that shows the damage (or before its bits run
 * out), or with no error at all, so the samples before either status are
 * unverified. An index of the stream verifies them (vorlix_format_decode_range,
 * its spans' sums).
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

/* ---- Streams of any size: chunked coding, an index, several threads ---- *
 *
 * Standard streams (the formats above) too large to hold in memory at once,
 * read in part, or coded on every core (since 1.1):
 *  - chunked coding: a decoder and an encoder object that take their input
 *    and give their output in pieces of any size, down to one byte, with a
 *    memory that does not grow with the stream; their result is byte for
 *    byte that of vorlix_format_decode and vorlix_format_encode;
 *  - an index of the stream's reference sample intervals, with a compact
 *    serialised form to store beside the stream, and the decoding of any
 *    range of samples that reads only the intervals it touches;
 *  - decoding and encoding one stream on several threads.
 * docs/streams.md describes the objects, the index and its form.
 * The chunked objects report VORLIX_NEED_INPUT and VORLIX_OUTPUT_FULL
 * (status codes, at the top of this header). */

/* The count of a stream decoded to its end (a stream has no length). */
#define VORLIX_UNTIL_END UINT64_MAX

/* The index of a stream (below). */
typedef struct vorlix_index vorlix_index;

/* ---- Chunked decoding ----
 *
 * The decoder is an opaque object: it owns a fixed working memory of about
 * 100 KiB (a window of VORLIX_STREAM_WINDOW bytes for a block that arrives
 * across pieces, and one segment of samples), allocated once by
 * vorlix_stream_decoder_new; nothing grows with the stream, and its layout
 * may change between versions without touching callers.
 *
 * count: the samples to decode, as out_size / storage for
 * vorlix_format_decode; or VORLIX_UNTIL_END, the samples of every complete
 * block: the stream then ends at the first block that the bits do not hold
 * in full, or that cannot be, when every bit from its start on is zero (the
 * zero fill of an encoder); other bits there are VORLIX_ERR_TRUNCATED or
 * VORLIX_ERR_DATA. Pass the count whenever it is known: a final run coded as
 * the rest of its segment, and the last block's fill, decode as samples too,
 * and a last block cut short after the count's samples (as libaec writes
 * some) gives them, at vorlix_stream_decoder_end, only with the count.
 * index_stride: 0 for no index, else the decoder also builds the index of
 * the stream it reads (intervals per span, or VORLIX_INDEX_AUTO), fetched
 * with vorlix_stream_decoder_index once the stream has ended soundly.
 */
typedef struct vorlix_stream_decoder vorlix_stream_decoder;

#define VORLIX_STREAM_WINDOW 65536

/* VORLIX_OK; VORLIX_ERR_ARGUMENT (fmt or decoder NULL); VORLIX_ERR_PARAMS
 * (unusable format); VORLIX_ERR_NOMEM. *decoder is NULL on error. */
VORLIX_API int32_t vorlix_stream_decoder_new(const vorlix_format *fmt, uint64_t count, uint32_t index_stride,
                                             vorlix_stream_decoder **decoder);
VORLIX_API void vorlix_stream_decoder_free(vorlix_stream_decoder *decoder);

/* Feeds in_size bytes of the stream (the bytes after those taken before) and
 * gives out samples, as many as the bytes so far complete, into out (any
 * size: a sample may be split over two calls). *in_used receives the bytes
 * taken: the caller passes the rest again; *out_written the bytes of samples
 * written. No decoded sample is held back for want of input: each call gives
 * out all it can, so there is nothing to flush.
 *  - VORLIX_OK: all count samples are given out. *in_used then ends with the
 *    byte that holds the stream's last bit; bytes after it are not taken.
 *  - VORLIX_NEED_INPUT: every byte of in taken and every sample given out.
 *  - VORLIX_OUTPUT_FULL: out is full; call again (with the bytes not taken).
 *  - VORLIX_ERR_DATA: a code that no encoder writes (as vorlix_format_decode);
 *    every sample before its block has been given out (unverified, as
 *    there: damage decodes to wrong samples before the code that shows it).
 *  - VORLIX_ERR_LIMIT: a block longer than VORLIX_STREAM_WINDOW bytes
 *    arrived across pieces (no encoder that picks the shortest option
 *    writes a block of more than 261 bytes; vorlix_format_decode reads such
 *    a block if it is whole in memory).
 *  - VORLIX_ERR_ARGUMENT: decoder, in_used or out_written NULL, in NULL with
 *    in_size > 0, out NULL with out_size > 0.
 * An error stays: every later call returns it. */
VORLIX_API int32_t vorlix_stream_decoder_feed(vorlix_stream_decoder *decoder, const uint8_t *in, size_t in_size,
                                              size_t *in_used, void *out, size_t out_size, size_t *out_written);

/* A copy of the decoder as it stands: bytes taken, samples given out, the
 * window, an error that stays, the index being built. The copy and the
 * original go on independently; fed the same bytes, both give out the same
 * samples. For a reader that forks (trying two continuations of a stream)
 * or keeps a point to go back to. VORLIX_OK; VORLIX_ERR_ARGUMENT (a NULL
 * pointer); VORLIX_ERR_NOMEM. *copy is NULL on error; free it with
 * vorlix_stream_decoder_free. */
VORLIX_API int32_t vorlix_stream_decoder_clone(const vorlix_stream_decoder *decoder,
                                               vorlix_stream_decoder **copy);

/* The stream has no more bytes: gives out what is left.
 *  - VORLIX_OK: every sample is out (with VORLIX_UNTIL_END: the stream ended
 *    soundly); out may be NULL with out_size 0 when nothing is left;
 *  - VORLIX_OUTPUT_FULL: samples are left: call again with more room;
 *  - VORLIX_ERR_TRUNCATED: the stream was cut short; the samples of every
 *    complete block have been given out (exact if the stream was only cut,
 *    unverified if it is damaged);
 *  - an error of vorlix_stream_decoder_feed, which stays. */
VORLIX_API int32_t vorlix_stream_decoder_end(vorlix_stream_decoder *decoder, void *out, size_t out_size,
                                             size_t *out_written);

/* Where the decoder stands: samples given out, stream bytes taken, and the
 * bit where the next block begins (after an error: the block at fault). */
typedef struct vorlix_stream_progress {
    uint64_t samples;   /* samples given out (whole ones) */
    uint64_t bytes_in;  /* stream bytes taken (decoder) or samples' bytes taken (encoder) */
    uint64_t bytes_out; /* bytes of samples (decoder) or of the stream (encoder) given out */
    uint64_t bit;       /* decoder: the next block's first bit; encoder: the stream's bits so far */
} vorlix_stream_progress;

/* VORLIX_OK, or VORLIX_ERR_ARGUMENT for a NULL pointer. */
VORLIX_API int32_t vorlix_stream_decoder_progress(const vorlix_stream_decoder *decoder,
                                                  vorlix_stream_progress *progress);

/* The index of the stream read, once the decoder has returned VORLIX_OK
 * (a new object, for vorlix_index_free). VORLIX_OK; VORLIX_ERR_ARGUMENT
 * (a NULL pointer, no index_stride, or the stream has not ended soundly);
 * VORLIX_ERR_NOMEM. */
VORLIX_API int32_t vorlix_stream_decoder_index(const vorlix_stream_decoder *decoder, vorlix_index **index);

/* ---- Chunked encoding ----
 *
 * The encoder is an opaque object too, for the same reasons; its memory is
 * fixed by the format: one reference sample interval of samples (at least
 * 64 KiB worth) and the stream bytes they can take, at most about 2 MiB (a
 * 4096-block interval of 32-bit samples).
 * index_stride: 0 for no index, else the encoder also builds the index of
 * the stream it writes (intervals per span, or VORLIX_INDEX_AUTO), fetched
 * with vorlix_stream_encoder_index once the stream is out. The index grows
 * by 12 bytes per span, the only memory that grows with the stream.
 */
typedef struct vorlix_stream_encoder vorlix_stream_encoder;

/* VORLIX_OK; VORLIX_ERR_ARGUMENT (fmt or encoder NULL); VORLIX_ERR_PARAMS;
 * VORLIX_ERR_NOMEM. *encoder is NULL on error. */
VORLIX_API int32_t vorlix_stream_encoder_new(const vorlix_format *fmt, uint32_t index_stride,
                                             vorlix_stream_encoder **encoder);
VORLIX_API void vorlix_stream_encoder_free(vorlix_stream_encoder *encoder);

/* Feeds in_size bytes of samples (any size: a sample may be split over two
 * calls) and gives out the stream's bytes as far as they are coded. Samples
 * are coded an interval at a time (the standard's unit), so the stream
 * lags the samples by less than the encoder's buffer; *in_used receives the
 * bytes taken, *out_written the stream bytes written.
 *  - VORLIX_NEED_INPUT: every byte of in taken; pass more, flush or end;
 *  - VORLIX_OUTPUT_FULL: out is full; call again (with the bytes not taken);
 *  - VORLIX_ERR_RANGE: a sample outside the n-bit range (as
 *    vorlix_format_encode); the stream given out so far is of no use;
 *  - VORLIX_ERR_ARGUMENT: as vorlix_stream_decoder_feed.
 * An error stays. */
VORLIX_API int32_t vorlix_stream_encoder_feed(vorlix_stream_encoder *encoder, const void *in, size_t in_size,
                                              size_t *in_used, uint8_t *out, size_t out_size, size_t *out_written);

/* A copy of the encoder as it stands (samples held, stream bytes not yet
 * given out, an error that stays, the index being built), as
 * vorlix_stream_decoder_clone: fed the same samples, the copy and the
 * original give out the same stream bytes. Free it with
 * vorlix_stream_encoder_free. */
VORLIX_API int32_t vorlix_stream_encoder_clone(const vorlix_stream_encoder *encoder,
                                               vorlix_stream_encoder **copy);

/* Codes every whole interval the encoder holds and gives out every whole
 * byte of the stream so far: VORLIX_OK, or VORLIX_OUTPUT_FULL (call again).
 * The stream is the same as without the flush. */
VORLIX_API int32_t vorlix_stream_encoder_flush(vorlix_stream_encoder *encoder, uint8_t *out, size_t out_size,
                                               size_t *out_written);

/* No more samples: codes the rest and the zero fill to the byte.
 * VORLIX_OK once the whole stream is out; VORLIX_OUTPUT_FULL (call again);
 * VORLIX_ERR_ARGUMENT when the samples fed end inside a sample (nothing
 * more is written); an error of the feed. */
VORLIX_API int32_t vorlix_stream_encoder_end(vorlix_stream_encoder *encoder, uint8_t *out, size_t out_size,
                                             size_t *out_written);

/* VORLIX_OK, or VORLIX_ERR_ARGUMENT for a NULL pointer. */
VORLIX_API int32_t vorlix_stream_encoder_progress(const vorlix_stream_encoder *encoder,
                                                  vorlix_stream_progress *progress);

/* The index of the stream written, once vorlix_stream_encoder_end has
 * returned VORLIX_OK; as vorlix_stream_decoder_index. */
VORLIX_API int32_t vorlix_stream_encoder_index(const vorlix_stream_encoder *encoder, vorlix_index **index);

/* ---- The index ----
 *
 * An index lists where every stride-th reference sample interval of one
 * stream begins (its bit offset), grouping the intervals into spans of
 * stride intervals, with a CRC-32C of each span's first bit and the bytes
 * that hold it, the stream's format, its sample count and the bit where it ends. A decode
 * from an index checks every span it reads against it: the bytes against
 * the sum, and where the span's decode ends against where the index says
 * the next span begins, so that a stream damaged in a span it reads, an
 * index of another stream or another format, or a damaged index gives
 * VORLIX_ERR_MISMATCH or VORLIX_ERR_INDEX, never a wrong sample. It is the
 * check the format lacks: decode span by span to find the span at fault
 * and keep the verified ones before it. Its serialised form (docs/streams.md) is versioned and
 * checked by a CRC-32C of its own.
 *
 * An index is an opaque, read-only object: any number of threads may use
 * one at the same time. index_stride VORLIX_INDEX_AUTO picks spans of at
 * least 65536 samples. */

#define VORLIX_INDEX_AUTO 0xFFFFFFFFu
#define VORLIX_INDEX_VERSION 1

typedef struct vorlix_index_info {
    vorlix_format format;
    uint64_t samples;      /* samples of the stream */
    uint64_t intervals;    /* its reference sample intervals */
    uint64_t entries;      /* spans: ceil(intervals / stride) */
    uint64_t stream_bits;  /* where its last block ends (to the byte with VORLIX_FMT_PAD_RSI) */
    uint64_t stream_bytes; /* its length: the bytes that hold those bits */
    uint32_t stride;       /* intervals per span */
    uint32_t version;      /* VORLIX_INDEX_VERSION of the serialised form */
} vorlix_index_info;

/* Builds the index of the count samples of a stream held in memory (count
 * may be VORLIX_UNTIL_END: as for the chunked decoder) in one pass.
 * index_stride: intervals per span (1: every interval), or VORLIX_INDEX_AUTO.
 * Statuses as vorlix_format_decode for that count (VORLIX_ERR_TRUNCATED,
 * VORLIX_ERR_DATA: no index); VORLIX_ERR_ARGUMENT (index or fmt NULL, in
 * NULL with in_size > 0, index_stride 0); VORLIX_ERR_PARAMS;
 * VORLIX_ERR_NOMEM. *index is NULL on error. */
VORLIX_API int32_t vorlix_index_build(const uint8_t *in, size_t in_size, const vorlix_format *fmt, uint64_t count,
                                      uint32_t index_stride, vorlix_index **index);
VORLIX_API void vorlix_index_free(vorlix_index *index);

/* VORLIX_OK, or VORLIX_ERR_ARGUMENT for a NULL pointer. */
VORLIX_API int32_t vorlix_index_describe(const vorlix_index *index, vorlix_index_info *info);

/* Span `entry`: its first bit and first sample. VORLIX_OK, VORLIX_ERR_ARGUMENT
 * (NULL), VORLIX_ERR_LENGTH (entry >= entries). */
VORLIX_API int32_t vorlix_index_entry(const vorlix_index *index, uint64_t entry, uint64_t *bit_offset,
                                      uint64_t *first_sample);

/* The stream bytes [*first_byte, *end_byte) that decoding samples [first,
 * first + count) reads (nothing for count 0). VORLIX_OK, VORLIX_ERR_ARGUMENT,
 * VORLIX_ERR_LENGTH (the range passes the stream's end). */
VORLIX_API int32_t vorlix_index_range_bytes(const vorlix_index *index, uint64_t first, uint64_t count,
                                            uint64_t *first_byte, uint64_t *end_byte);

/* The serialised form: its size in bytes; writing it (VORLIX_OK, or
 * VORLIX_ERR_BUFFER when out_capacity is smaller than that size, nothing
 * written; VORLIX_ERR_ARGUMENT); reading it back (VORLIX_OK;
 * VORLIX_ERR_INDEX for bytes that are no whole, consistent index of a known
 * version: cut short, damaged, or with trailing bytes; VORLIX_ERR_ARGUMENT;
 * VORLIX_ERR_NOMEM). */
VORLIX_API size_t vorlix_index_serialized_size(const vorlix_index *index);
VORLIX_API int32_t vorlix_index_write(const vorlix_index *index, uint8_t *out, size_t out_capacity,
                                      size_t *out_written);
VORLIX_API int32_t vorlix_index_read(const uint8_t *in, size_t in_size, vorlix_index **index);

/* Decodes out_size / storage samples from sample `first` on, reading only
 * the spans they touch (and decoding each of them whole, to check its end).
 * in holds the stream's bytes from byte in_offset on: the whole stream
 * (in_offset 0), or a window that holds at least the bytes that
 * vorlix_index_range_bytes names. fmt: the format the caller expects; it
 * must be the index's (NULL: the index's).
 *  - VORLIX_OK: out holds the samples; *out_written = out_size.
 *  - VORLIX_ERR_LENGTH: the range passes the stream's end (nothing decoded).
 *  - VORLIX_ERR_MISMATCH: fmt is not the index's format, or a span's bytes
 *    or where its decode ends disagree with the index (the stream is
 *    damaged in that span, or is not the one indexed).
 *  - VORLIX_ERR_TRUNCATED: in ends before the last byte the range needs
 *    (a stream shorter than the one indexed, or a window too small).
 *  - VORLIX_ERR_ARGUMENT: NULL pointers, out_size not a whole number of
 *    samples, in_offset after the first byte the range needs.
 * On every error *out_written is 0 and out is unspecified. Never reads
 * beyond in_size bytes nor writes beyond out_size bytes. */
VORLIX_API int32_t vorlix_format_decode_range(const vorlix_index *index, const vorlix_format *fmt,
                                              const uint8_t *in, size_t in_size, uint64_t in_offset,
                                              uint64_t first, void *out, size_t out_size, size_t *out_written);

/* ---- Several threads ----
 *
 * threads: the threads to use, 0 for one per core the process may run on;
 * each takes whole spans of intervals. The results are byte for byte those
 * of vorlix_format_decode and vorlix_format_encode.
 *
 * Decoding: with an index of the stream (index not NULL: it must be the
 * stream's, as for vorlix_format_decode_range, and out_size / storage at
 * most its samples, else VORLIX_ERR_LENGTH) the spans are decoded in
 * parallel, each checked (on error *out_written is 0: the spans before the
 * one at fault are found by decoding span by span with
 * vorlix_format_decode_range); without one, a first pass finds where the
 * intervals begin (it costs half to most of a decode on one thread) and the
 * statuses are exactly those of vorlix_format_decode, damage and
 * cut streams included, with the same unverified samples before them.
 * in holds the whole stream. */
VORLIX_API int32_t vorlix_format_decode_threads(const uint8_t *in, size_t in_size, const vorlix_format *fmt,
                                                const vorlix_index *index, void *out, size_t out_size,
                                                size_t *out_written, int32_t threads);

/* Encoding: the samples in pieces of whole intervals, each coded on its own
 * and joined at its bit position. Statuses as vorlix_format_encode, and
 * VORLIX_ERR_NOMEM (the pieces are coded into a buffer of about
 * vorlix_format_encode_bound bytes before they are joined). index_stride:
 * 0, or the stride of an index of the stream to return in *index (NULL on
 * error). */
VORLIX_API int32_t vorlix_format_encode_threads(const void *in, size_t in_size, const vorlix_format *fmt,
                                                uint8_t *out, size_t out_capacity, size_t *out_written,
                                                int32_t threads, uint32_t index_stride, vorlix_index **index);

#ifdef __cplusplus
}
#endif

#endif /* VORLIX_H */
