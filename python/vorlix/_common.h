/* What every unit of the extension module vorlix._vorlix takes from
 * _common.c, the one unit they all share: the library's functions as
 * loaded, the package's callables, the GIL hand-over, argument, error and
 * buffer helpers, and what a format record implies for arrays. The units
 * (_packet.c, _format.c, _streams.c) take from here only, never from each
 * other; the module's init (_vorlix.c) calls each unit's init in turn.
 * Nothing here is exported: the module is built with hidden visibility. */
#ifndef VORLIX_EXT_COMMON_H
#define VORLIX_EXT_COMMON_H

#define PY_SSIZE_T_CLEAN
#include <Python.h>
#define NPY_NO_DEPRECATED_API NPY_1_7_API_VERSION
#define PY_ARRAY_UNIQUE_SYMBOL vorlix_ext_ARRAY_API
#ifndef VORLIX_EXT_IMPORTS_NUMPY
#define NO_IMPORT_ARRAY
#endif
#include <numpy/arrayobject.h>

#include <stdint.h>

#include "vorlix.h"

#if PY_VERSION_HEX < 0x030A0000
static inline PyObject *Py_NewRef(PyObject *o) {
    Py_INCREF(o);
    return o;
}
#endif

/* Packets and sample counts from which a call lets go of the GIL. */
#define RELEASE_BYTES 2048
#define RELEASE_SAMPLES 1024

#define LIB_FUNCTION(name) __typeof__(name) *name
/* The library's functions, typed after its own declarations. */
struct vorlix_lib {
    void *handle;
    LIB_FUNCTION(vorlix_params_from_lci);
    LIB_FUNCTION(vorlix_decode_packet);
    LIB_FUNCTION(vorlix_inspect);
    LIB_FUNCTION(vorlix_encode_params);
    LIB_FUNCTION(vorlix_encode_bound);
    LIB_FUNCTION(vorlix_strerror);
    LIB_FUNCTION(vorlix_version);
    LIB_FUNCTION(vorlix_format_decode);
    LIB_FUNCTION(vorlix_format_encode);
    LIB_FUNCTION(vorlix_format_encode_bound);
    LIB_FUNCTION(vorlix_stream_decoder_new);
    LIB_FUNCTION(vorlix_stream_decoder_free);
    LIB_FUNCTION(vorlix_stream_decoder_feed);
    LIB_FUNCTION(vorlix_stream_decoder_end);
    LIB_FUNCTION(vorlix_stream_decoder_progress);
    LIB_FUNCTION(vorlix_stream_decoder_index);
    LIB_FUNCTION(vorlix_stream_encoder_new);
    LIB_FUNCTION(vorlix_stream_encoder_free);
    LIB_FUNCTION(vorlix_stream_encoder_feed);
    LIB_FUNCTION(vorlix_stream_encoder_flush);
    LIB_FUNCTION(vorlix_stream_encoder_end);
    LIB_FUNCTION(vorlix_stream_encoder_progress);
    LIB_FUNCTION(vorlix_stream_encoder_index);
    LIB_FUNCTION(vorlix_index_build);
    LIB_FUNCTION(vorlix_index_free);
    LIB_FUNCTION(vorlix_index_describe);
    LIB_FUNCTION(vorlix_index_entry);
    LIB_FUNCTION(vorlix_index_range_bytes);
    LIB_FUNCTION(vorlix_index_serialized_size);
    LIB_FUNCTION(vorlix_index_write);
    LIB_FUNCTION(vorlix_index_read);
    LIB_FUNCTION(vorlix_format_decode_range);
    LIB_FUNCTION(vorlix_format_decode_threads);
    LIB_FUNCTION(vorlix_format_encode_threads);
    LIB_FUNCTION(vorlix_stream_decoder_clone);
    LIB_FUNCTION(vorlix_stream_encoder_clone);
};
#undef LIB_FUNCTION
extern struct vorlix_lib lib;

/* What the package handed over in configure(), NULL before: record(lci,
 * block_size, interval, segment_size, resolution) returns a parameter
 * record. (Its callables for errors and reports stay inside _common.c.) */
extern PyObject *record_factory;

/* Loaded (else a RuntimeError); loaded and configured: ready to decode and
 * encode. */
int have_library(void);
int ready(void);

/* The GIL let go of for a call into the library, and taken back. */
PyThreadState *release_gil(void);
void take_gil_back(PyThreadState *ts);

/* Arguments: TypeError or ValueError naming the argument. */
int want_args(Py_ssize_t nargs, Py_ssize_t n, const char *usage);
int refuse_bool(const char *name, PyObject *value);
int as_int32(const char *name, PyObject *value, long long lo, int32_t *out);
void too_small(const char *name, PyObject *value, long long lo);
void out_of_range(const char *name, PyObject *value, unsigned long long max);
int get_bytes(PyObject *data, Py_buffer *view, const char *what, Py_ssize_t max);
int get_bytes_record(PyObject *obj, void *out, size_t size, const char *what);

/* Errors and reports. */
PyObject *make_report(const vorlix_packet_report *pr);
void raise_error(int32_t status, const char *operation, const vorlix_packet_report *pr,
                 long long expected);
void raise_packet_error(int32_t status, const char *operation, const vorlix_packet_report *pr,
                        long long expected, long long capacity, const decode_params *p,
                        PyObject *lci);
PyObject *pair(PyObject *first, PyObject *second);

/* Arrays. */
PyArrayObject *new_array(npy_intp count, int type);
PyArrayObject *destination(PyObject *out, npy_intp count, int type, const char *name);

/* Formats: the host's byte order as a format flag (arrays here are
 * native), a format record back into its struct, its samples' dtype, and
 * the checks of arrays to decode into and to encode. */
extern const uint32_t host_msb;
int get_format(PyObject *obj, vorlix_format *f);
int format_dtype(const vorlix_format *f);
int usable_format_out(PyObject *out, int type);
int usable_samples(PyObject *obj, int type);

/* Each unit's init adds its calls, types and constants to the module. */
int common_init(PyObject *module);
int packet_init(PyObject *module);
int format_init(PyObject *module);
int streams_init(PyObject *module);

#endif
