/* The interface of libaec.so.0 (ecCodes, libsz, cdo and the `aec` tool call
 * it) as this library provides it. Declared here from the interface's known
 * facts: the names, the layout of struct aec_stream and the values are fixed
 * by existing callers. */
#ifndef VORLIX_AEC_INTERFACE_H
#define VORLIX_AEC_INTERFACE_H

#include <stddef.h>

#if defined(__GNUC__)
#define VORLIX_AEC_API __attribute__((visibility("default")))
#else
#define VORLIX_AEC_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

struct internal_state;

struct aec_stream {
    const unsigned char *next_in;
    size_t avail_in;  /* bytes at next_in */
    size_t total_in;  /* bytes taken since the init (or in the buffer call) */
    unsigned char *next_out;
    size_t avail_out; /* room at next_out */
    size_t total_out; /* bytes given out since the init (or in the buffer call) */
    unsigned int bits_per_sample; /* n: 1..32 */
    unsigned int block_size;      /* J */
    unsigned int rsi;             /* blocks per reference sample interval */
    unsigned int flags;           /* AEC_* below */
    struct internal_state *state;
};

/* flags: the bits of GRIB2's CCSDS options mask, and one of the library's */
#define AEC_DATA_SIGNED 1
#define AEC_DATA_3BYTE 2
#define AEC_DATA_MSB 4
#define AEC_DATA_PREPROCESS 8
#define AEC_RESTRICTED 16
#define AEC_PAD_RSI 32
#define AEC_NOT_ENFORCE 64 /* encoding: block sizes beyond the standard's four */

/* statuses */
#define AEC_OK 0
#define AEC_CONF_ERROR (-1)
#define AEC_STREAM_ERROR (-2)
#define AEC_DATA_ERROR (-3)
#define AEC_MEM_ERROR (-4)

/* flush */
#define AEC_NO_FLUSH 0
#define AEC_FLUSH 1

VORLIX_AEC_API int aec_encode_init(struct aec_stream *strm);
VORLIX_AEC_API int aec_encode(struct aec_stream *strm, int flush);
VORLIX_AEC_API int aec_encode_end(struct aec_stream *strm);
VORLIX_AEC_API int aec_decode_init(struct aec_stream *strm);
VORLIX_AEC_API int aec_decode(struct aec_stream *strm, int flush);
VORLIX_AEC_API int aec_decode_end(struct aec_stream *strm);
VORLIX_AEC_API int aec_buffer_encode(struct aec_stream *strm);
VORLIX_AEC_API int aec_buffer_decode(struct aec_stream *strm);

#ifdef __cplusplus
}
#endif

#endif /* VORLIX_AEC_INTERFACE_H */
