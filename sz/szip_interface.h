/* The szip interface that HDF5's szip filter (and netCDF-4 through it) calls
 * in libsz.so.2, as this library provides it. Declared here from the
 * interface's known facts; the names and values are fixed by existing
 * callers. */
#ifndef VORLIX_SZIP_INTERFACE_H
#define VORLIX_SZIP_INTERFACE_H

#include <stddef.h>

#if defined(__GNUC__)
#define VORLIX_SZ_API __attribute__((visibility("default")))
#else
#define VORLIX_SZ_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

typedef struct SZ_com_t_s {
    int options_mask;
    int bits_per_pixel;
    int pixels_per_block;
    int pixels_per_scanline;
} SZ_com_t;

/* options_mask bits */
#define SZ_ALLOW_K13_OPTION_MASK 1
#define SZ_CHIP_OPTION_MASK 2
#define SZ_EC_OPTION_MASK 4
#define SZ_LSB_OPTION_MASK 8
#define SZ_MSB_OPTION_MASK 16
#define SZ_NN_OPTION_MASK 32
#define SZ_RAW_OPTION_MASK 128

/* statuses */
#define SZ_OK 0
#define SZ_OUTBUFF_FULL 2
#define SZ_STREAM_ERROR (-1)
#define SZ_MEM_ERROR (-2)
#define SZ_INIT_ERROR (-3)
#define SZ_PARAM_ERROR (-4)
#define SZ_NO_ENCODER_ERROR (-5)

/* Codes sourceLen bytes of pixels into dest (capacity *destLen); on SZ_OK
 * *destLen is the stream's size. */
VORLIX_SZ_API int SZ_BufftoBuffCompress(void *dest, size_t *destLen, const void *source,
                                        size_t sourceLen, SZ_com_t *param);
/* Decodes *destLen bytes of pixels from the sourceLen bytes of stream. */
VORLIX_SZ_API int SZ_BufftoBuffDecompress(void *dest, size_t *destLen, const void *source,
                                          size_t sourceLen, SZ_com_t *param);
/* 1: this library codes as well as decodes. */
VORLIX_SZ_API int SZ_encoder_enabled(void);

#ifdef __cplusplus
}
#endif

#endif /* VORLIX_SZIP_INTERFACE_H */
