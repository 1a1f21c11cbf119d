/* vorlix._vorlix, streams of any size: the chunked decoder and encoder
 * objects, the index, range decoding and the calls on several threads.
 *
 * As in _packet.c and _format.c, these calls only report the library's statuses; the
 * package decides what they mean and words the errors. The types here are
 * bases: the package's StreamDecoder, StreamEncoder and Index derive from
 * them, and an index this module makes is of the class the package hands
 * over in configure_streams().
 *
 * A chunked object is used by one thread at a time: each holds a lock, taken
 * with the GIL released when another thread has it, so that two threads
 * feeding one decoder queue up instead of corrupting it.
 */
#include "_common.h"

#include <pythread.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

static PyObject *index_class; /* the package's Index */

/* ---- Storage -------------------------------------------------------------
 *
 * The arrays this module makes hold the format's natural dtype in native
 * byte order. An index made elsewhere may carry a format whose samples lie
 * otherwise in memory (3 bytes, the other byte order); the stream is the
 * same, but the library takes the index's format as it is, so decodes by
 * such an index give their samples as raw bytes (uint8) for the package to
 * convert. */

static size_t storage_of(const vorlix_format *f) {
    const int32_t n = f->bits_per_sample;
    if (n <= 8) return 1;
    if (n <= 16) return 2;
    if (n <= 24 && (f->flags & VORLIX_FMT_3BYTE)) return 3;
    return 4;
}

static int native_storage(const vorlix_format *f) {
    const size_t w = storage_of(f);
    return w == 1 || (w != 3 && (f->flags & VORLIX_FMT_MSB) == host_msb);
}

/* The array type and item size of samples of f as the library writes them. */
static int sample_type(const vorlix_format *f, size_t *width) {
    *width = storage_of(f);
    if (native_storage(f)) return format_dtype(f);
    return NPY_UINT8;
}

/* count as a 64-bit count; None is VORLIX_UNTIL_END. */
static int get_count(PyObject *obj, const char *name, uint64_t *count) {
    if (obj == Py_None) {
        *count = VORLIX_UNTIL_END;
        return 0;
    }
    if (refuse_bool(name, obj) < 0) return -1;
    PyObject *index = PyNumber_Index(obj);
    if (!index) return -1;
    const unsigned long long v = PyLong_AsUnsignedLongLong(index);
    if (v == (unsigned long long)-1 && PyErr_Occurred()) {
        PyErr_Clear();
        out_of_range(name, index, UINT64_MAX);
        Py_DECREF(index);
        return -1;
    }
    Py_DECREF(index);
    *count = v;
    return 0;
}

/* A stride: intervals per span, or INDEX_AUTO (all bits set). */
static int get_u32(PyObject *obj, const char *name, uint32_t *out) {
    if (refuse_bool(name, obj) < 0) return -1;
    PyObject *index = PyNumber_Index(obj);
    if (!index) return -1;
    const unsigned long long v = PyLong_AsUnsignedLongLong(index);
    if ((v == (unsigned long long)-1 && PyErr_Occurred()) || v > UINT32_MAX) {
        PyErr_Clear();
        out_of_range(name, index, UINT32_MAX);
        Py_DECREF(index);
        return -1;
    }
    Py_DECREF(index);
    *out = (uint32_t)v;
    return 0;
}

/* ---- One thread at a time ---------------------------------------------- */

static int new_lock(PyThread_type_lock *lock) {
    *lock = PyThread_allocate_lock();
    if (*lock) return 0;
    PyErr_NoMemory();
    return -1;
}

static void take_lock(PyThread_type_lock lock) {
    if (PyThread_acquire_lock(lock, NOWAIT_LOCK)) return;
    Py_BEGIN_ALLOW_THREADS
    PyThread_acquire_lock(lock, WAIT_LOCK);
    Py_END_ALLOW_THREADS
}

/* ---- Driving a chunked call ---------------------------------------------
 *
 * A feed, flush or end gives out what it can into the room it has and says
 * VORLIX_OUTPUT_FULL when it could give more. The result here is one array
 * or bytes object: the room grows (doubling) until the call says anything
 * else, the GIL released for each step that is large enough. An array's
 * room is plain memory that realloc grows and shrinks (large blocks are
 * remapped, not copied; NumPy's own resize would fill what it adds). */

typedef int32_t (*step_fn)(void *object, const uint8_t *in, size_t in_size, size_t *used,
                           void *out, size_t out_size, size_t *written);

typedef struct {
    int type;      /* the array's type, or NPY_NOTYPE for bytes */
    char *buf;     /* an array's room */
    PyObject *obj; /* the bytes object */
    size_t item;   /* bytes per item of an array */
    size_t size;   /* bytes of room */
    size_t filled; /* bytes given out */
    size_t limit;  /* the room never grows past this (bytes) */
} room;

/* Large rooms in huge pages, as NumPy does for its arrays: a decode that
 * fills a fresh room spends most of its time on page faults otherwise. */
static void advise_huge(char *buf, size_t size) {
#ifdef MADV_HUGEPAGE
    if (size < ((size_t)4 << 20)) return;
    const uintptr_t page = 4096;
    const uintptr_t start = ((uintptr_t)buf + page - 1) & ~(page - 1);
    const uintptr_t end = ((uintptr_t)buf + size) & ~(page - 1);
    if (end > start) madvise((void *)start, end - start, MADV_HUGEPAGE);
#else
    (void)buf, (void)size;
#endif
}

static char *room_data(room *r) {
    return r->type == NPY_NOTYPE ? PyBytes_AS_STRING(r->obj) : r->buf;
}

static int room_resize(room *r, size_t size) {
    if (size > (size_t)PY_SSIZE_T_MAX) {
        PyErr_NoMemory();
        return -1;
    }
    if (r->type == NPY_NOTYPE) {
        if (_PyBytes_Resize(&r->obj, (Py_ssize_t)size) < 0) return -1;
    } else {
        char *grown = realloc(r->buf, size ? size : 1);
        if (!grown) {
            PyErr_NoMemory();
            return -1;
        }
        r->buf = grown;
        advise_huge(grown, size);
    }
    r->size = size;
    return 0;
}

static int room_open(room *r, int type, size_t item, size_t size, size_t limit) {
    r->type = type;
    r->item = item;
    r->filled = 0;
    r->limit = limit;
    r->buf = NULL;
    r->obj = NULL;
    if (size > limit) size = limit;
    r->size = size;
    if (type == NPY_NOTYPE) {
        r->obj = PyBytes_FromStringAndSize(NULL, (Py_ssize_t)size);
        return r->obj ? 0 : -1;
    }
    if (!(r->buf = malloc(size ? size : 1))) {
        PyErr_NoMemory();
        return -1;
    }
    advise_huge(r->buf, size);
    return 0;
}

static void room_free(room *r) {
    free(r->buf);
    r->buf = NULL;
    Py_CLEAR(r->obj);
}

static void free_capsule(PyObject *capsule) { free(PyCapsule_GetPointer(capsule, NULL)); }

/* The filled part of the room as the result (a new reference), or NULL. */
static PyObject *room_close(room *r) {
    if (r->type == NPY_NOTYPE) {
        if (r->filled != r->size && _PyBytes_Resize(&r->obj, (Py_ssize_t)r->filled) < 0)
            return NULL; /* the object is gone */
        PyObject *b = r->obj;
        r->obj = NULL;
        return b;
    }
    if (r->filled == 0) {
        room_free(r);
        return (PyObject *)new_array(0, r->type);
    }
    char *kept = r->filled == r->size ? r->buf : realloc(r->buf, r->filled);
    if (kept) r->buf = kept;
    npy_intp dims[1] = {(npy_intp)(r->filled / r->item)};
    PyObject *a = PyArray_SimpleNewFromData(1, dims, r->type, r->buf);
    PyObject *owner = a ? PyCapsule_New(r->buf, NULL, free_capsule) : NULL;
    if (!owner) {
        Py_XDECREF(a); /* it does not own the room */
        room_free(r);
        return NULL;
    }
    r->buf = NULL; /* the capsule's now, also when the next call fails */
    if (PyArray_SetBaseObject((PyArrayObject *)a, owner) < 0) {
        Py_DECREF(a);
        return NULL;
    }
    return a;
}

/* Runs step on in until it says anything but VORLIX_OUTPUT_FULL; the
 * result (room_close) with *status and *taken, the input bytes taken, or
 * NULL for a Python error. A step lets go of the GIL when at least release
 * bytes of input are left (the work follows the input; 0: always, SIZE_MAX:
 * never). */
static PyObject *drive(step_fn step, void *object, const uint8_t *in, size_t in_size,
                       size_t *taken, room *r, int32_t *status, size_t release) {
    size_t pos = 0;
    for (;;) {
        size_t used = 0, written = 0;
        char *out = room_data(r) + r->filled;
        const size_t free = r->size - r->filled;
        if (in_size - pos >= release) {
            PyThreadState *ts = release_gil();
            *status = step(object, in + pos, in_size - pos, &used, out, free, &written);
            take_gil_back(ts);
        } else {
            *status = step(object, in + pos, in_size - pos, &used, out, free, &written);
        }
        pos += used;
        r->filled += written;
        if (*status != VORLIX_OUTPUT_FULL) break;
        if (r->size >= r->limit) break; /* cannot be: the limit is what is left */
        size_t grown = r->size < 4096 ? 8192 : r->size * 2;
        if (grown > r->limit) grown = r->limit;
        if (room_resize(r, grown) < 0) {
            room_free(r);
            return NULL;
        }
    }
    *taken = pos;
    return room_close(r);
}

/* ---- The index ----------------------------------------------------------- */

typedef struct {
    PyObject_HEAD
    vorlix_index *ix;
} IndexObject;

static PyTypeObject IndexType;

/* ix in an object of the package's Index; frees ix on failure. */
static PyObject *wrap_index(vorlix_index *ix) {
    if (!index_class) {
        lib.vorlix_index_free(ix);
        PyErr_SetString(PyExc_RuntimeError, "vorlix: the module is not configured");
        return NULL;
    }
    PyTypeObject *t = (PyTypeObject *)index_class;
    IndexObject *o = (IndexObject *)t->tp_alloc(t, 0);
    if (!o) {
        lib.vorlix_index_free(ix);
        return NULL;
    }
    o->ix = ix;
    return (PyObject *)o;
}

/* (index or None, status) after a call that made *ix on VORLIX_OK. */
static PyObject *index_result(int32_t status, vorlix_index *ix) {
    PyObject *o = Py_None;
    if (status == VORLIX_OK && ix) {
        if (!(o = wrap_index(ix))) return NULL;
    } else {
        if (ix) lib.vorlix_index_free(ix);
        Py_INCREF(o);
    }
    return Py_BuildValue("Ni", o, (int)status);
}

static void index_dealloc(IndexObject *self) {
    if (self->ix) lib.vorlix_index_free(self->ix);
    Py_TYPE(self)->tp_free((PyObject *)self);
}

/* The index of obj, or NULL with an error. */
static const vorlix_index *get_index(PyObject *obj) {
    if (!PyObject_TypeCheck(obj, &IndexType) || !((IndexObject *)obj)->ix) {
        PyErr_Format(PyExc_TypeError, "index must be a vorlix.Index, not %.200s",
                     Py_TYPE(obj)->tp_name);
        return NULL;
    }
    return ((IndexObject *)obj)->ix;
}

static PyObject *index_info(PyObject *self, PyObject *unused) {
    (void)unused;
    const vorlix_index *ix = get_index(self);
    if (!ix) return NULL;
    vorlix_index_info i;
    lib.vorlix_index_describe(ix, &i);
    return Py_BuildValue("(iiiI)KKKKKII", i.format.bits_per_sample, i.format.block_size,
                         i.format.rsi, i.format.flags, (unsigned long long)i.samples,
                         (unsigned long long)i.intervals, (unsigned long long)i.entries,
                         (unsigned long long)i.stream_bits, (unsigned long long)i.stream_bytes,
                         i.stride, i.version);
}

static PyObject *index_entry(PyObject *self, PyObject *arg) {
    const vorlix_index *ix = get_index(self);
    uint64_t e;
    if (!ix || get_count(arg, "entry", &e) < 0) return NULL;
    uint64_t bit = 0, first = 0;
    const int32_t status = lib.vorlix_index_entry(ix, e, &bit, &first);
    return Py_BuildValue("iKK", (int)status, (unsigned long long)bit, (unsigned long long)first);
}

static PyObject *index_range_bytes(PyObject *self, PyObject *const *args, Py_ssize_t nargs) {
    const vorlix_index *ix = get_index(self);
    if (!ix || !want_args(nargs, 2, "range_bytes(first, count)")) return NULL;
    uint64_t first, count;
    if (get_count(args[0], "first", &first) < 0 || get_count(args[1], "count", &count) < 0)
        return NULL;
    uint64_t a = 0, b = 0;
    const int32_t status = lib.vorlix_index_range_bytes(ix, first, count, &a, &b);
    return Py_BuildValue("iKK", (int)status, (unsigned long long)a, (unsigned long long)b);
}

static PyObject *index_serialize(PyObject *self, PyObject *unused) {
    (void)unused;
    const vorlix_index *ix = get_index(self);
    if (!ix) return NULL;
    const size_t size = lib.vorlix_index_serialized_size(ix);
    if (size > (size_t)PY_SSIZE_T_MAX) return PyErr_NoMemory();
    PyObject *b = PyBytes_FromStringAndSize(NULL, (Py_ssize_t)size);
    if (!b) return NULL;
    size_t written = 0;
    const int32_t status =
        lib.vorlix_index_write(ix, (uint8_t *)PyBytes_AS_STRING(b), size, &written);
    if (status != VORLIX_OK || written != size) {
        Py_DECREF(b);
        raise_error(status != VORLIX_OK ? status : VORLIX_ERR_BUFFER, "Index.to_bytes", NULL, -1);
        return NULL;
    }
    return b;
}

static PyMethodDef index_methods[] = {
    {"_info", index_info, METH_NOARGS,
     "_info() -> ((n, J, rsi, flags), samples, intervals, entries, stream_bits, stream_bytes, "
     "stride, version)"},
    {"_entry", index_entry, METH_O, "_entry(e) -> (status, bit_offset, first_sample)"},
    {"_range_bytes", (PyCFunction)(void (*)(void))index_range_bytes, METH_FASTCALL,
     "_range_bytes(first, count) -> (status, first_byte, end_byte)"},
    {"to_bytes", index_serialize, METH_NOARGS, "The index's serialised form (bytes)."},
    {NULL, NULL, 0, NULL},
};

static PyTypeObject IndexType = {
    PyVarObject_HEAD_INIT(NULL, 0)
    .tp_name = "vorlix._vorlix.IndexBase",
    .tp_basicsize = sizeof(IndexObject),
    .tp_dealloc = (destructor)index_dealloc,
    .tp_flags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_BASETYPE,
    .tp_doc = "The library's index of a stream (made by the package, never directly).",
    .tp_methods = index_methods,
};

/* index_read(data) -> (index or None, status) */
static PyObject *index_read(PyObject *mod, PyObject *arg) {
    (void)mod;
    if (!ready()) return NULL;
    Py_buffer view;
    if (get_bytes(arg, &view, "index", PY_SSIZE_T_MAX) < 0) return NULL;
    vorlix_index *ix = NULL;
    const int32_t status = lib.vorlix_index_read(view.buf, (size_t)view.len, &ix);
    PyBuffer_Release(&view);
    return index_result(status, ix);
}

/* index_build(data, record, count or None, stride) -> (index or None, status) */
static PyObject *index_build(PyObject *mod, PyObject *const *args, Py_ssize_t nargs) {
    (void)mod;
    if (!ready() || !want_args(nargs, 4, "index_build(data, record, count, stride)")) return NULL;
    vorlix_format f;
    uint64_t count;
    uint32_t stride;
    if (get_format(args[1], &f) < 0 || get_count(args[2], "count", &count) < 0 ||
        get_u32(args[3], "stride", &stride) < 0)
        return NULL;
    Py_buffer view;
    if (get_bytes(args[0], &view, "data", PY_SSIZE_T_MAX) < 0) return NULL;
    vorlix_index *ix = NULL;
    int32_t status;
    if (view.len >= RELEASE_BYTES) {
        PyThreadState *ts = release_gil();
        status = lib.vorlix_index_build(view.buf, (size_t)view.len, &f, count, stride, &ix);
        take_gil_back(ts);
    } else {
        status = lib.vorlix_index_build(view.buf, (size_t)view.len, &f, count, stride, &ix);
    }
    PyBuffer_Release(&view);
    return index_result(status, ix);
}

/* Where samples by an index go: out when given (the package passes it only
 * for a native format), else a fresh array of the index format's type. */
static PyArrayObject *index_destination(const vorlix_format *f, PyObject *out, uint64_t count,
                                        size_t *width) {
    const int type = sample_type(f, width);
    if (count > (uint64_t)PY_SSIZE_T_MAX / *width) {
        PyErr_NoMemory();
        return NULL;
    }
    const npy_intp items = (npy_intp)(count * (type == NPY_UINT8 ? *width : 1));
    if (out != Py_None) {
        if (!usable_format_out(out, type)) return NULL;
        return destination(out, items, type, "count");
    }
    return new_array(items, type);
}

/* format_decode_range(index, data, offset, first, count, out) -> (samples, status):
 * samples in the index format's storage (see sample_type), complete only
 * when status is VORLIX_OK. */
static PyObject *format_decode_range(PyObject *mod, PyObject *const *args, Py_ssize_t nargs) {
    (void)mod;
    if (!ready() ||
        !want_args(nargs, 6, "format_decode_range(index, data, offset, first, count, out)"))
        return NULL;
    const vorlix_index *ix = get_index(args[0]);
    if (!ix) return NULL;
    uint64_t offset, first, count;
    if (get_count(args[2], "offset", &offset) < 0 || get_count(args[3], "first", &first) < 0 ||
        get_count(args[4], "count", &count) < 0)
        return NULL;
    vorlix_index_info info;
    lib.vorlix_index_describe(ix, &info);
    size_t width;
    PyArrayObject *arr = index_destination(&info.format, args[5], count, &width);
    if (!arr) return NULL;
    Py_buffer view;
    if (get_bytes(args[1], &view, "data", PY_SSIZE_T_MAX) < 0) {
        Py_DECREF(arr);
        return NULL;
    }
    size_t written = 0;
    int32_t status;
    const size_t out_size = (size_t)count * width;
    if (view.len >= RELEASE_BYTES || count >= RELEASE_SAMPLES) {
        PyThreadState *ts = release_gil();
        status = lib.vorlix_format_decode_range(ix, &info.format, view.buf, (size_t)view.len,
                                                offset, first, PyArray_DATA(arr), out_size,
                                                &written);
        take_gil_back(ts);
    } else {
        status = lib.vorlix_format_decode_range(ix, &info.format, view.buf, (size_t)view.len,
                                                offset, first, PyArray_DATA(arr), out_size,
                                                &written);
    }
    PyBuffer_Release(&view);
    PyObject *result = (PyObject *)arr;
    if (args[5] != Py_None) {
        /* The samples decoded, not the whole of out (out is only given where
         * its items are the samples). */
        result = PySequence_GetSlice(args[5], 0, (Py_ssize_t)count);
        Py_DECREF(arr);
        if (!result) return NULL;
    }
    return Py_BuildValue("Ni", result, (int)status);
}

/* ---- Several threads ------------------------------------------------------ */

static int get_threads(PyObject *obj, int32_t *threads) {
    return as_int32("threads", obj, 0, threads);
}

/* format_decode_threads(data, record, index, count, out, threads)
 *   -> (samples, status, complete)
 * as format_decode; with an index, in the index format's storage. */
static PyObject *format_decode_threads(PyObject *mod, PyObject *const *args, Py_ssize_t nargs) {
    (void)mod;
    if (!ready() ||
        !want_args(nargs, 6, "format_decode_threads(data, record, index, count, out, threads)"))
        return NULL;
    vorlix_format f;
    const vorlix_index *ix = NULL;
    uint64_t count;
    int32_t threads;
    if (get_format(args[1], &f) < 0 || get_count(args[3], "count", &count) < 0 ||
        get_threads(args[5], &threads) < 0)
        return NULL;
    if (args[2] != Py_None) {
        if (!(ix = get_index(args[2]))) return NULL;
        vorlix_index_info info;
        lib.vorlix_index_describe(ix, &info);
        f = info.format;
    }
    size_t width;
    if (sample_type(&f, &width) == NPY_NOTYPE) {
        raise_error(VORLIX_ERR_PARAMS, "decode_format", NULL, -1);
        return NULL;
    }
    PyArrayObject *arr = index_destination(&f, args[4], count, &width);
    if (!arr) return NULL;
    Py_buffer view;
    if (get_bytes(args[0], &view, "data", PY_SSIZE_T_MAX) < 0) {
        Py_DECREF(arr);
        return NULL;
    }
    size_t written = 0;
    PyThreadState *ts = release_gil();
    const int32_t status =
        lib.vorlix_format_decode_threads(view.buf, (size_t)view.len, &f, ix, PyArray_DATA(arr),
                                         (size_t)count * width, &written, threads);
    take_gil_back(ts);
    PyBuffer_Release(&view);
    PyObject *result = (PyObject *)arr;
    if (args[4] != Py_None) {
        result = PySequence_GetSlice(args[4], 0, (Py_ssize_t)count);
        Py_DECREF(arr);
        if (!result) return NULL;
    }
    return Py_BuildValue("Nin", result, (int)status, (Py_ssize_t)(written / width));
}

/* format_encode_threads(samples, record, threads, stride)
 *   -> (stream or None, status, index or None) */
static PyObject *format_encode_threads(PyObject *mod, PyObject *const *args, Py_ssize_t nargs) {
    (void)mod;
    if (!ready() ||
        !want_args(nargs, 4, "format_encode_threads(samples, record, threads, stride)"))
        return NULL;
    vorlix_format f;
    int32_t threads;
    uint32_t stride;
    if (get_format(args[1], &f) < 0 || get_threads(args[2], &threads) < 0 ||
        get_u32(args[3], "stride", &stride) < 0)
        return NULL;
    const int type = format_dtype(&f);
    if (type == NPY_NOTYPE)
        return Py_BuildValue("OiO", Py_None, (int)VORLIX_ERR_PARAMS, Py_None);
    if (!usable_samples(args[0], type)) return NULL;
    PyArrayObject *a = (PyArrayObject *)args[0];
    const size_t in_size = (size_t)PyArray_NBYTES(a);
    size_t bound = lib.vorlix_format_encode_bound(in_size, &f);
    if (bound == 0 && in_size > 0)
        return Py_BuildValue("OiO", Py_None, (int)VORLIX_ERR_PARAMS, Py_None);
    if (bound > (size_t)PY_SSIZE_T_MAX) return PyErr_NoMemory();
    PyObject *stream = PyBytes_FromStringAndSize(NULL, (Py_ssize_t)bound);
    if (!stream) return NULL;
    size_t written = 0;
    vorlix_index *ix = NULL;
    PyThreadState *ts = release_gil();
    const int32_t status =
        lib.vorlix_format_encode_threads(PyArray_DATA(a), in_size, &f,
                                         (uint8_t *)PyBytes_AS_STRING(stream), bound, &written,
                                         threads, stride, stride ? &ix : NULL);
    take_gil_back(ts);
    if (status != VORLIX_OK) {
        Py_DECREF(stream);
        if (ix) lib.vorlix_index_free(ix);
        return Py_BuildValue("OiO", Py_None, (int)status, Py_None);
    }
    if (_PyBytes_Resize(&stream, (Py_ssize_t)written) < 0) {
        if (ix) lib.vorlix_index_free(ix);
        return NULL;
    }
    PyObject *index = Py_None;
    if (ix) {
        if (!(index = wrap_index(ix))) {
            Py_DECREF(stream);
            return NULL;
        }
    } else {
        Py_INCREF(index);
    }
    return Py_BuildValue("NiN", stream, (int)status, index);
}

/* ---- Chunked objects -------------------------------------------------------
 *
 * Both hold the library's object (NULL until _open), the format and the
 * lock. The package's subclasses call _open once from __init__. */

typedef struct {
    PyObject_HEAD
    void *coder; /* vorlix_stream_decoder or vorlix_stream_encoder */
    PyThread_type_lock lock;
    vorlix_format format;
    size_t width;    /* bytes per sample */
    uint64_t count;  /* decoder: the samples to decode, or VORLIX_UNTIL_END */
} CoderObject;

static PyTypeObject DecoderType, EncoderType;

static PyObject *coder_new(PyTypeObject *type, PyObject *args, PyObject *kwargs) {
    (void)args, (void)kwargs;
    CoderObject *self = (CoderObject *)type->tp_alloc(type, 0);
    if (!self) return NULL;
    if (new_lock(&self->lock) < 0) {
        Py_DECREF(self);
        return NULL;
    }
    return (PyObject *)self;
}

static void coder_dealloc(CoderObject *self) {
    if (self->coder) {
        if (PyObject_TypeCheck(self, &DecoderType))
            lib.vorlix_stream_decoder_free(self->coder);
        else
            lib.vorlix_stream_encoder_free(self->coder);
    }
    if (self->lock) PyThread_free_lock(self->lock);
    Py_TYPE(self)->tp_free((PyObject *)self);
}

static int opened(CoderObject *self) {
    if (self->coder) return 1;
    PyErr_SetString(PyExc_RuntimeError, "vorlix: the coder is not open");
    return 0;
}

static int open_format(CoderObject *self, PyObject *record) {
    if (self->coder) {
        PyErr_SetString(PyExc_RuntimeError, "vorlix: the coder is open already");
        return -1;
    }
    if (get_format(record, &self->format) < 0) return -1;
    self->width = storage_of(&self->format);
    return 0;
}

static PyObject *coder_progress(CoderObject *self, PyObject *unused) {
    (void)unused;
    if (!opened(self)) return NULL;
    vorlix_stream_progress p;
    take_lock(self->lock);
    if (PyObject_TypeCheck(self, &DecoderType))
        lib.vorlix_stream_decoder_progress(self->coder, &p);
    else
        lib.vorlix_stream_encoder_progress(self->coder, &p);
    PyThread_release_lock(self->lock);
    return Py_BuildValue("KKKK", (unsigned long long)p.samples, (unsigned long long)p.bytes_in,
                         (unsigned long long)p.bytes_out, (unsigned long long)p.bit);
}

/* _clone() -> a new object of the same class whose library object is a copy
 * of this one's; the package copies its own attributes. */
static PyObject *coder_clone(CoderObject *self, PyObject *unused) {
    (void)unused;
    if (!opened(self)) return NULL;
    PyTypeObject *type = Py_TYPE(self);
    CoderObject *copy = (CoderObject *)type->tp_alloc(type, 0);
    if (!copy) return NULL;
    if (new_lock(&copy->lock) < 0) {
        Py_DECREF(copy);
        return NULL;
    }
    const int decoder = PyObject_TypeCheck(self, &DecoderType);
    take_lock(self->lock);
    const int32_t status =
        decoder ? lib.vorlix_stream_decoder_clone(self->coder, (vorlix_stream_decoder **)&copy->coder)
                : lib.vorlix_stream_encoder_clone(self->coder, (vorlix_stream_encoder **)&copy->coder);
    PyThread_release_lock(self->lock);
    if (status != VORLIX_OK) {
        Py_DECREF(copy);
        if (status == VORLIX_ERR_NOMEM) return PyErr_NoMemory();
        raise_error(status, decoder ? "StreamDecoder.copy" : "StreamEncoder.copy", NULL, -1);
        return NULL;
    }
    copy->format = self->format;
    copy->width = self->width;
    copy->count = self->count;
    return (PyObject *)copy;
}

static PyObject *coder_index(CoderObject *self, PyObject *unused) {
    (void)unused;
    if (!opened(self)) return NULL;
    vorlix_index *ix = NULL;
    take_lock(self->lock);
    const int32_t status = PyObject_TypeCheck(self, &DecoderType)
                               ? lib.vorlix_stream_decoder_index(self->coder, &ix)
                               : lib.vorlix_stream_encoder_index(self->coder, &ix);
    PyThread_release_lock(self->lock);
    return index_result(status, ix);
}

/* -- The decoder -- */

static int32_t decoder_feed_step(void *d, const uint8_t *in, size_t in_size, size_t *used,
                                 void *out, size_t out_size, size_t *written) {
    return lib.vorlix_stream_decoder_feed(d, in, in_size, used, out, out_size, written);
}

static int32_t decoder_end_step(void *d, const uint8_t *in, size_t in_size, size_t *used,
                                void *out, size_t out_size, size_t *written) {
    (void)in, (void)in_size;
    *used = 0;
    return lib.vorlix_stream_decoder_end(d, out, out_size, written);
}

/* _open(record, count or None, stride) -> status */
static PyObject *decoder_open(CoderObject *self, PyObject *const *args, Py_ssize_t nargs) {
    if (!ready() || !want_args(nargs, 3, "_open(record, count, stride)")) return NULL;
    uint32_t stride;
    if (open_format(self, args[0]) < 0 || get_count(args[1], "count", &self->count) < 0 ||
        get_u32(args[2], "stride", &stride) < 0)
        return NULL;
    vorlix_stream_decoder *d = NULL;
    const int32_t status = lib.vorlix_stream_decoder_new(&self->format, self->count, stride, &d);
    self->coder = d;
    return PyLong_FromLong(status);
}

/* Room for the samples a piece of in_size bytes may give: eight times the
 * samples its bits hold uncoded, never more than the samples left. Room is
 * cheap (pages untouched are never handed over), and a zero-block run
 * gives many samples from few bits: the room may still grow. */
static int decoder_room(CoderObject *self, size_t in_size, room *r) {
    vorlix_stream_progress p;
    lib.vorlix_stream_decoder_progress(self->coder, &p);
    const uint64_t left =
        self->count == VORLIX_UNTIL_END ? UINT64_MAX : self->count - p.samples;
    uint64_t guess = (uint64_t)in_size * 64 / (uint64_t)self->format.bits_per_sample + 4096;
    if (guess > left) guess = left;
    const uint64_t cap = (uint64_t)PY_SSIZE_T_MAX / self->width;
    const size_t limit = (size_t)((left < cap ? left : cap) * self->width);
    return room_open(r, format_dtype(&self->format), self->width, (size_t)guess * self->width,
                     limit);
}

/* feed(data) -> (samples, status, bytes taken) */
static PyObject *decoder_feed(CoderObject *self, PyObject *arg) {
    if (!ready() || !opened(self)) return NULL;
    Py_buffer view;
    if (get_bytes(arg, &view, "data", PY_SSIZE_T_MAX) < 0) return NULL;
    take_lock(self->lock);
    room r;
    int32_t status = VORLIX_OK;
    size_t taken = 0;
    PyObject *samples = decoder_room(self, (size_t)view.len, &r) < 0
                            ? NULL
                            : drive(decoder_feed_step, self->coder, view.buf, (size_t)view.len,
                                    &taken, &r, &status, RELEASE_BYTES);
    PyThread_release_lock(self->lock);
    PyBuffer_Release(&view);
    if (!samples) return NULL;
    return Py_BuildValue("Nin", samples, (int)status, (Py_ssize_t)taken);
}

/* _feed_into(data, out) -> (status, samples written, bytes taken): one
 * feed into the caller's array, which the package checked to be of the
 * format's dtype; VORLIX_OUTPUT_FULL leaves bytes for the next call. */
static PyObject *decoder_feed_into(CoderObject *self, PyObject *const *args, Py_ssize_t nargs) {
    if (!ready() || !opened(self) || !want_args(nargs, 2, "_feed_into(data, out)")) return NULL;
    if (!usable_format_out(args[1], format_dtype(&self->format))) return NULL;
    PyArrayObject *out = (PyArrayObject *)args[1];
    Py_buffer view;
    if (get_bytes(args[0], &view, "data", PY_SSIZE_T_MAX) < 0) return NULL;
    size_t used = 0, written = 0;
    int32_t status;
    take_lock(self->lock);
    if (view.len >= RELEASE_BYTES) {
        PyThreadState *ts = release_gil();
        status = lib.vorlix_stream_decoder_feed(self->coder, view.buf, (size_t)view.len, &used,
                                                PyArray_DATA(out), (size_t)PyArray_NBYTES(out),
                                                &written);
        take_gil_back(ts);
    } else {
        status = lib.vorlix_stream_decoder_feed(self->coder, view.buf, (size_t)view.len, &used,
                                                PyArray_DATA(out), (size_t)PyArray_NBYTES(out),
                                                &written);
    }
    PyThread_release_lock(self->lock);
    PyBuffer_Release(&view);
    return Py_BuildValue("inn", (int)status, (Py_ssize_t)(written / self->width),
                         (Py_ssize_t)used);
}

/* end() -> (samples, status) */
static PyObject *decoder_end(CoderObject *self, PyObject *unused) {
    (void)unused;
    if (!ready() || !opened(self)) return NULL;
    take_lock(self->lock);
    room r;
    int32_t status = VORLIX_OK;
    size_t taken = 0;
    PyObject *samples = decoder_room(self, 0, &r) < 0
                            ? NULL
                            : drive(decoder_end_step, self->coder, NULL, 0, &taken, &r, &status,
                                    SIZE_MAX);
    PyThread_release_lock(self->lock);
    if (!samples) return NULL;
    return Py_BuildValue("Ni", samples, (int)status);
}

static PyMethodDef decoder_methods[] = {
    {"_open", (PyCFunction)(void (*)(void))decoder_open, METH_FASTCALL,
     "_open(record, count, stride) -> status"},
    {"_feed", (PyCFunction)decoder_feed, METH_O, "_feed(data) -> (samples, status, taken)"},
    {"_feed_into", (PyCFunction)(void (*)(void))decoder_feed_into, METH_FASTCALL,
     "_feed_into(data, out) -> (status, written, taken)"},
    {"_end", (PyCFunction)decoder_end, METH_NOARGS, "_end() -> (samples, status)"},
    {"_progress", (PyCFunction)coder_progress, METH_NOARGS,
     "_progress() -> (samples, bytes_in, bytes_out, bit)"},
    {"_index", (PyCFunction)coder_index, METH_NOARGS, "_index() -> (index or None, status)"},
    {"_clone", (PyCFunction)coder_clone, METH_NOARGS, "_clone() -> a copy of the library's object"},
    {NULL, NULL, 0, NULL},
};

static PyTypeObject DecoderType = {
    PyVarObject_HEAD_INIT(NULL, 0)
    .tp_name = "vorlix._vorlix.DecoderBase",
    .tp_basicsize = sizeof(CoderObject),
    .tp_dealloc = (destructor)coder_dealloc,
    .tp_flags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_BASETYPE,
    .tp_doc = "The library's chunked decoder (the base of vorlix.StreamDecoder).",
    .tp_methods = decoder_methods,
    .tp_new = coder_new,
};

/* format_decode_to_end(data, record, grow) -> (samples, status, complete, bit):
 * every complete block of a stream held whole, as the chunked decoder reads
 * it without a count (the stream ends where its bits run out, or where all
 * the bits left are zero fill), in one pass straight into a room. complete
 * is the samples given out (those before any damage), bit where the next
 * block, or the block at fault, begins.
 *
 * A room that grows is remapped, and memory that moves loses its huge
 * pages: faulting in the rest page by page took four times as long as the
 * decode. So the room does not grow unless grow is true. It is first four
 * times the samples the bytes hold uncoded, when that is small enough to
 * come from memory the process reuses; then, for a stream that holds more
 * (or a large one), as many as the stream can hold (at most 32768 a byte:
 * a zero-block run to the end of its segment takes 7 bits or more for 4096
 * samples), up to half the machine's memory: address space only, as pages
 * never written are never handed over, and the room shrinks in place to
 * what was decoded. A stream that holds more still (or a room the system
 * refuses) gives (None, VORLIX_OUTPUT_FULL, ...), and the package counts
 * its samples first. */
static int32_t decoder_whole_step(void *d, const uint8_t *in, size_t in_size, size_t *used,
                                  void *out, size_t out_size, size_t *written) {
    size_t fed = 0, ended = 0;
    *used = 0;
    int32_t status = VORLIX_NEED_INPUT;
    if (in_size > 0)
        status = lib.vorlix_stream_decoder_feed(d, in, in_size, used, out, out_size, &fed);
    if (status == VORLIX_NEED_INPUT)
        status = lib.vorlix_stream_decoder_end(d, (uint8_t *)out + fed, out_size - fed, &ended);
    *written = fed + ended;
    return status;
}

#define REUSED_ROOM_BYTES ((uint64_t)32 << 20) /* malloc's largest reused block */

/* One pass into a room of `samples`, growing up to `limit` samples: the
 * samples, None (the room was full, or refused), or NULL with an error. */
static PyObject *decode_whole(const vorlix_format *f, const Py_buffer *view, uint64_t samples,
                              uint64_t limit, int32_t *status, vorlix_stream_progress *p) {
    vorlix_stream_decoder *d = NULL;
    *status = lib.vorlix_stream_decoder_new(f, VORLIX_UNTIL_END, 0, &d);
    memset(p, 0, sizeof *p);
    if (*status != VORLIX_OK) return Py_NewRef(Py_None);
    const size_t width = storage_of(f);
    room r;
    size_t taken = 0;
    PyObject *out = NULL;
    if (room_open(&r, format_dtype(f), width, (size_t)(samples * width),
                  (size_t)(limit * width)) < 0) {
        if (limit == samples && PyErr_ExceptionMatches(PyExc_MemoryError)) {
            PyErr_Clear();
            *status = VORLIX_OUTPUT_FULL;
            out = Py_NewRef(Py_None);
        }
    } else {
        out = drive(decoder_whole_step, d, view->buf, (size_t)view->len, &taken, &r, status,
                    RELEASE_BYTES);
        if (out && *status == VORLIX_OUTPUT_FULL) Py_SETREF(out, Py_NewRef(Py_None));
    }
    lib.vorlix_stream_decoder_progress(d, p);
    lib.vorlix_stream_decoder_free(d);
    return out;
}

static PyObject *format_decode_to_end(PyObject *mod, PyObject *const *args, Py_ssize_t nargs) {
    (void)mod;
    if (!ready() || !want_args(nargs, 3, "format_decode_to_end(data, record, grow)")) return NULL;
    vorlix_format f;
    if (get_format(args[1], &f) < 0) return NULL;
    const int grow = PyObject_IsTrue(args[2]);
    if (grow < 0) return NULL;
    if (format_dtype(&f) == NPY_NOTYPE)
        return Py_BuildValue("OinK", Py_None, (int)VORLIX_ERR_PARAMS, (Py_ssize_t)0, 0ull);
    Py_buffer view;
    if (get_bytes(args[0], &view, "data", PY_SSIZE_T_MAX) < 0) return NULL;
    const size_t width = storage_of(&f);
    const uint64_t cap = (uint64_t)PY_SSIZE_T_MAX / width, len = (uint64_t)view.len;
    const uint64_t modest = len * 32 / (uint64_t)f.bits_per_sample + 4096;
    uint64_t large = len < cap / 32768 ? len * 32768 + 4096 : cap;
    const long pages = sysconf(_SC_PHYS_PAGES), page = sysconf(_SC_PAGESIZE);
    if (pages > 0 && page > 0 && large > (uint64_t)pages * (uint64_t)page / 2 / width)
        large = (uint64_t)pages * (uint64_t)page / 2 / width;
    int32_t status = VORLIX_OUTPUT_FULL;
    vorlix_stream_progress p;
    PyObject *samples = Py_NewRef(Py_None);
    if (grow) {
        Py_SETREF(samples, decode_whole(&f, &view, modest < cap ? modest : cap, cap, &status, &p));
    } else {
        if (modest * width <= REUSED_ROOM_BYTES && modest < large)
            Py_SETREF(samples, decode_whole(&f, &view, modest, modest, &status, &p));
        if (samples == Py_None && status == VORLIX_OUTPUT_FULL)
            Py_SETREF(samples, decode_whole(&f, &view, large, large, &status, &p));
    }
    PyBuffer_Release(&view);
    if (!samples) return NULL;
    return Py_BuildValue("NinK", samples, (int)status, (Py_ssize_t)p.samples,
                         (unsigned long long)p.bit);
}

/* -- The encoder -- */

static int32_t encoder_feed_step(void *e, const uint8_t *in, size_t in_size, size_t *used,
                                 void *out, size_t out_size, size_t *written) {
    return lib.vorlix_stream_encoder_feed(e, in, in_size, used, out, out_size, written);
}

static int32_t encoder_flush_step(void *e, const uint8_t *in, size_t in_size, size_t *used,
                                  void *out, size_t out_size, size_t *written) {
    (void)in, (void)in_size;
    *used = 0;
    return lib.vorlix_stream_encoder_flush(e, out, out_size, written);
}

static int32_t encoder_end_step(void *e, const uint8_t *in, size_t in_size, size_t *used,
                                void *out, size_t out_size, size_t *written) {
    (void)in, (void)in_size;
    *used = 0;
    return lib.vorlix_stream_encoder_end(e, out, out_size, written);
}

/* _open(record, stride) -> status */
static PyObject *encoder_open(CoderObject *self, PyObject *const *args, Py_ssize_t nargs) {
    if (!ready() || !want_args(nargs, 2, "_open(record, stride)")) return NULL;
    uint32_t stride;
    if (open_format(self, args[0]) < 0 || get_u32(args[1], "stride", &stride) < 0) return NULL;
    vorlix_stream_encoder *e = NULL;
    const int32_t status = lib.vorlix_stream_encoder_new(&self->format, stride, &e);
    self->coder = e;
    return PyLong_FromLong(status);
}

/* Room for the stream bytes that in_size bytes of samples may give; more
 * when the interval held comes out too. */
static int encoder_room(CoderObject *self, size_t in_size, room *r) {
    const size_t guess = lib.vorlix_format_encode_bound(in_size - in_size % self->width,
                                                        &self->format) + 256;
    return room_open(r, NPY_NOTYPE, 1, guess, (size_t)PY_SSIZE_T_MAX);
}

static PyObject *encoder_call(CoderObject *self, step_fn step, Py_buffer *view) {
    if (!opened(self)) return NULL;
    take_lock(self->lock);
    room r;
    int32_t status = VORLIX_OK;
    size_t taken = 0;
    const size_t in_size = view ? (size_t)view->len : 0;
    /* Coding an interval is work worth the hand-over: flush and end code
     * what is held, a feed of samples codes them. */
    const size_t release = view ? RELEASE_SAMPLES * self->width : 0;
    PyObject *stream = encoder_room(self, in_size, &r) < 0
                           ? NULL
                           : drive(step, self->coder, view ? view->buf : NULL, in_size, &taken,
                                   &r, &status, release);
    PyThread_release_lock(self->lock);
    if (!stream) return NULL;
    if (view) return Py_BuildValue("Nin", stream, (int)status, (Py_ssize_t)taken);
    return Py_BuildValue("Ni", stream, (int)status);
}

/* feed(samples) -> (stream bytes, status, bytes taken); samples a contiguous
 * array of the format's dtype, native byte order. */
static PyObject *encoder_feed(CoderObject *self, PyObject *arg) {
    if (!ready() || !opened(self)) return NULL;
    if (!usable_samples(arg, format_dtype(&self->format))) return NULL;
    Py_buffer view;
    if (PyObject_GetBuffer(arg, &view, PyBUF_C_CONTIGUOUS) < 0) return NULL;
    PyObject *result = encoder_call(self, encoder_feed_step, &view);
    PyBuffer_Release(&view);
    return result;
}

static PyObject *encoder_flush(CoderObject *self, PyObject *unused) {
    (void)unused;
    if (!ready()) return NULL;
    return encoder_call(self, encoder_flush_step, NULL);
}

static PyObject *encoder_end(CoderObject *self, PyObject *unused) {
    (void)unused;
    if (!ready()) return NULL;
    return encoder_call(self, encoder_end_step, NULL);
}

static PyMethodDef encoder_methods[] = {
    {"_open", (PyCFunction)(void (*)(void))encoder_open, METH_FASTCALL,
     "_open(record, stride) -> status"},
    {"_feed", (PyCFunction)encoder_feed, METH_O, "_feed(samples) -> (stream, status, taken)"},
    {"_flush", (PyCFunction)encoder_flush, METH_NOARGS, "_flush() -> (stream, status)"},
    {"_end", (PyCFunction)encoder_end, METH_NOARGS, "_end() -> (stream, status)"},
    {"_progress", (PyCFunction)coder_progress, METH_NOARGS,
     "_progress() -> (samples, bytes_in, bytes_out, bit)"},
    {"_index", (PyCFunction)coder_index, METH_NOARGS, "_index() -> (index or None, status)"},
    {"_clone", (PyCFunction)coder_clone, METH_NOARGS, "_clone() -> a copy of the library's object"},
    {NULL, NULL, 0, NULL},
};

static PyTypeObject EncoderType = {
    PyVarObject_HEAD_INIT(NULL, 0)
    .tp_name = "vorlix._vorlix.EncoderBase",
    .tp_basicsize = sizeof(CoderObject),
    .tp_dealloc = (destructor)coder_dealloc,
    .tp_flags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_BASETYPE,
    .tp_doc = "The library's chunked encoder (the base of vorlix.StreamEncoder).",
    .tp_methods = encoder_methods,
    .tp_new = coder_new,
};

/* ---- The calls of this unit ----------------------------------------------- */

static PyObject *configure_streams(PyObject *mod, PyObject *arg) {
    (void)mod;
    if (!PyType_Check(arg) || !PyType_IsSubtype((PyTypeObject *)arg, &IndexType)) {
        PyErr_SetString(PyExc_TypeError, "configure_streams(a subclass of IndexBase)");
        return NULL;
    }
    Py_XSETREF(index_class, Py_NewRef(arg));
    Py_RETURN_NONE;
}

static PyMethodDef stream_methods[] = {
    {"configure_streams", configure_streams, METH_O, "configure_streams(index_class)"},
    {"index_read", index_read, METH_O, "index_read(data) -> (index or None, status)"},
    {"index_build", (PyCFunction)(void (*)(void))index_build, METH_FASTCALL,
     "index_build(data, record, count, stride) -> (index or None, status)"},
    {"format_decode_to_end", (PyCFunction)(void (*)(void))format_decode_to_end, METH_FASTCALL,
     "format_decode_to_end(data, record, grow) -> (samples, status, complete, bit)"},
    {"format_decode_range", (PyCFunction)(void (*)(void))format_decode_range, METH_FASTCALL,
     "format_decode_range(index, data, offset, first, count, out) -> (samples, status)"},
    {"format_decode_threads", (PyCFunction)(void (*)(void))format_decode_threads, METH_FASTCALL,
     "format_decode_threads(data, record, index, count, out, threads) -> (samples, status, "
     "complete)"},
    {"format_encode_threads", (PyCFunction)(void (*)(void))format_encode_threads, METH_FASTCALL,
     "format_encode_threads(samples, record, threads, stride) -> (stream, status, index)"},
    {NULL, NULL, 0, NULL},
};

int streams_init(PyObject *module) {
    if (PyModule_AddFunctions(module, stream_methods) < 0) return -1;
    PyTypeObject *types[] = {&IndexType, &DecoderType, &EncoderType};
    const char *names[] = {"IndexBase", "DecoderBase", "EncoderBase"};
    for (int i = 0; i < 3; ++i) {
        if (PyType_Ready(types[i]) < 0) return -1;
        Py_INCREF(types[i]);
        if (PyModule_AddObject(module, names[i], (PyObject *)types[i]) < 0) {
            Py_DECREF(types[i]);
            return -1;
        }
    }
    return PyModule_AddIntConstant(module, "INDEX_AUTO", (long)VORLIX_INDEX_AUTO) < 0 ||
                   PyModule_AddIntConstant(module, "NEED_INPUT", VORLIX_NEED_INPUT) < 0 ||
                   PyModule_AddIntConstant(module, "OUTPUT_FULL", VORLIX_OUTPUT_FULL) < 0
               ? -1
               : 0;
}
