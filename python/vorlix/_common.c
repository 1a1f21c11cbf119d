/* The unit every other unit of vorlix._vorlix takes from (see _common.h).
 *
 * The library is not linked in: load() opens the file that the package's
 * search rules chose and looks up every function, so that a library without
 * them is reported at import time. A call checks its arguments and makes its
 * result with the GIL held, and lets go of the GIL while the library works
 * on an input large enough for the hand-over to pay (see release_gil).
 *
 * Policy (what counts as damage, the messages, the report's type) stays in
 * the Python package: configure() hands over the callables this module uses
 * to build its errors, reports and parameter records.
 */
#include "_common.h"

#include <dlfcn.h>
#include <stdatomic.h>
#include <string.h>
#include <time.h>

struct vorlix_lib lib;

#define SYMBOL(name) {#name, (void **)&lib.name}
static const struct {
    const char *name;
    void **slot;
} symbols[] = {
    SYMBOL(vorlix_params_from_lci), SYMBOL(vorlix_decode_packet), SYMBOL(vorlix_inspect),
    SYMBOL(vorlix_encode_params),   SYMBOL(vorlix_encode_bound),  SYMBOL(vorlix_strerror),
    SYMBOL(vorlix_version),         SYMBOL(vorlix_format_decode), SYMBOL(vorlix_format_encode),
    SYMBOL(vorlix_format_encode_bound),
    SYMBOL(vorlix_stream_decoder_new),      SYMBOL(vorlix_stream_decoder_free),
    SYMBOL(vorlix_stream_decoder_feed),     SYMBOL(vorlix_stream_decoder_end),
    SYMBOL(vorlix_stream_decoder_progress), SYMBOL(vorlix_stream_decoder_index),
    SYMBOL(vorlix_stream_encoder_new),      SYMBOL(vorlix_stream_encoder_free),
    SYMBOL(vorlix_stream_encoder_feed),     SYMBOL(vorlix_stream_encoder_flush),
    SYMBOL(vorlix_stream_encoder_end),      SYMBOL(vorlix_stream_encoder_progress),
    SYMBOL(vorlix_stream_encoder_index),    SYMBOL(vorlix_index_build),
    SYMBOL(vorlix_index_free),              SYMBOL(vorlix_index_describe),
    SYMBOL(vorlix_index_entry),             SYMBOL(vorlix_index_range_bytes),
    SYMBOL(vorlix_index_serialized_size),   SYMBOL(vorlix_index_write),
    SYMBOL(vorlix_index_read),              SYMBOL(vorlix_format_decode_range),
    SYMBOL(vorlix_format_decode_threads),   SYMBOL(vorlix_format_encode_threads),
    SYMBOL(vorlix_stream_decoder_clone),    SYMBOL(vorlix_stream_encoder_clone),
};
#define NSYMBOLS (sizeof symbols / sizeof symbols[0])

/* Set by configure() (see _common.h for record_factory). */
static PyObject *error_factory, *report_type, *end_members;
PyObject *record_factory;

/* A library is loaded. */
int have_library(void) {
    if (lib.handle) return 1;
    PyErr_SetString(PyExc_RuntimeError, "vorlix: the library is not loaded");
    return 0;
}

/* Loaded and configured: ready to decode and encode. */
int ready(void) {
    if (!have_library()) return 0;
    if (error_factory) return 1;
    PyErr_SetString(PyExc_RuntimeError, "vorlix: the module is not configured");
    return 0;
}

/* Calls between the package and this module take their arguments by position. */
int want_args(Py_ssize_t nargs, Py_ssize_t n, const char *usage) {
    if (nargs == n) return 1;
    PyErr_Format(PyExc_TypeError, "%s takes %zd arguments", usage, n);
    return 0;
}

/* ---- Loading ------------------------------------------------------------ */

static PyObject *load(PyObject *mod, PyObject *arg) {
    (void)mod;
    if (lib.handle) {
        PyErr_SetString(PyExc_RuntimeError, "vorlix: a library is loaded already");
        return NULL;
    }
    PyObject *encoded;
    if (!PyUnicode_FSConverter(arg, &encoded)) return NULL;
    const char *path = PyBytes_AS_STRING(encoded);
    dlerror();
    void *handle = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char *why = dlerror();
        PyErr_SetString(PyExc_OSError, why ? why : "cannot be opened");
        Py_DECREF(encoded);
        return NULL;
    }
    void *found[NSYMBOLS];
    char missing[512] = "";
    for (size_t i = 0; i < NSYMBOLS; ++i) {
        found[i] = dlsym(handle, symbols[i].name);
        if (!found[i] && strlen(missing) + strlen(symbols[i].name) + 3 < sizeof missing) {
            if (missing[0]) strcat(missing, ", ");
            strcat(missing, symbols[i].name);
        }
    }
    if (missing[0]) {
        dlclose(handle);
        PyErr_Format(PyExc_OSError, "lacks %s (not a Vorlix library as recent as this package)",
                     missing);
        Py_DECREF(encoded);
        return NULL;
    }
    for (size_t i = 0; i < NSYMBOLS; ++i) *symbols[i].slot = found[i];
    lib.handle = handle;
    /* The file the loader took, also when it searched its path for a bare name. */
    Dl_info info;
    PyObject *where;
    if (dladdr(found[0], &info) && info.dli_fname && info.dli_fname[0])
        where = PyUnicode_DecodeFSDefault(info.dli_fname);
    else
        where = PyUnicode_DecodeFSDefault(path);
    Py_DECREF(encoded);
    return where;
}

static PyObject *configure(PyObject *mod, PyObject *const *args, Py_ssize_t nargs) {
    (void)mod;
    if (nargs != 4 || !PyTuple_Check(args[2]) || PyTuple_GET_SIZE(args[2]) != 3) {
        PyErr_SetString(PyExc_TypeError, "configure(error, report_type, end_members, record)");
        return NULL;
    }
    Py_XSETREF(error_factory, Py_NewRef(args[0]));
    Py_XSETREF(report_type, Py_NewRef(args[1]));
    Py_XSETREF(end_members, Py_NewRef(args[2]));
    Py_XSETREF(record_factory, Py_NewRef(args[3]));
    Py_RETURN_NONE;
}

static PyObject *version(PyObject *mod, PyObject *unused) {
    (void)mod, (void)unused;
    if (!have_library()) return NULL;
    return PyUnicode_FromString(lib.vorlix_version());
}

static PyObject *status_text(PyObject *mod, PyObject *arg) {
    (void)mod;
    if (!have_library() || refuse_bool("status", arg) < 0) return NULL;
    int overflow;
    long status = PyLong_AsLongAndOverflow(arg, &overflow);
    if (status == -1 && PyErr_Occurred()) return NULL;
    if (overflow || status < INT32_MIN || status > INT32_MAX) status = INT32_MIN;
    const char *text = lib.vorlix_strerror((int32_t)status);
    return PyUnicode_DecodeUTF8(text, (Py_ssize_t)strlen(text), "replace");
}

/* ---- The GIL -------------------------------------------------------------
 *
 * A thread that finds the GIL taken when it comes back from the library
 * sleeps in the interpreter until it is woken. Waking a thread costs tens of
 * microseconds, and on a loaded or virtual machine hundreds; meanwhile other
 * threads come back and queue up behind it, so that eight threads decoding
 * 32768-sample packets got no further than one.
 *
 * Decoding threads therefore keep a claim on the GIL among themselves: the
 * thread that takes the GIL back stamps gil_claim with the time, and clears
 * its stamp once it lets go of the GIL again in its next call. A thread
 * coming back waits for the claim to clear, spinning (it takes about a
 * microsecond between two calls), and only then asks the interpreter, which
 * then rarely makes it sleep. The claim is a hint, never a lock: a stamp older
 * than CLAIM_STALE_NS is taken over (its thread went on to other work), a
 * thread spins at most SPIN_LIMIT_NS, and at most MAX_SPINNERS spin at once;
 * past those the interpreter's own wait decides, as without the claim. */
#define CLAIM_STALE_NS 20000u
#define SPIN_LIMIT_NS 50000u
#define MAX_SPINNERS 4

static _Atomic uint64_t gil_claim; /* 0, or when a decoding thread took the GIL */
static _Atomic int spinners;
static _Thread_local uint64_t own_claim;

static uint64_t now_ns(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return ((uint64_t)t.tv_sec * 1000000000u + (uint64_t)t.tv_nsec) | 1u; /* never 0 */
}

PyThreadState *release_gil(void) {
    PyThreadState *ts = PyEval_SaveThread();
    uint64_t mine = own_claim;
    if (mine) atomic_compare_exchange_strong(&gil_claim, &mine, 0);
    own_claim = 0;
    return ts;
}

void take_gil_back(PyThreadState *ts) {
    if (atomic_fetch_add_explicit(&spinners, 1, memory_order_relaxed) < MAX_SPINNERS) {
        const uint64_t start = now_ns();
        for (;;) {
            uint64_t seen = atomic_load_explicit(&gil_claim, memory_order_relaxed);
            const uint64_t t = now_ns();
            if (seen == 0 || t - seen > CLAIM_STALE_NS) {
                if (atomic_compare_exchange_weak(&gil_claim, &seen, t)) {
                    own_claim = t;
                    break;
                }
                continue;
            }
            if (t - start > SPIN_LIMIT_NS) break;
#if defined(__x86_64__) || defined(__i386__)
            __builtin_ia32_pause();
#endif
        }
    }
    atomic_fetch_sub_explicit(&spinners, 1, memory_order_relaxed);
    PyEval_RestoreThread(ts);
}

/* ---- Arguments ---------------------------------------------------------- */

/* A bool (Python's or NumPy's) where a number is meant is a slip, not a 1
 * or a 0: TypeError naming the argument. */
int refuse_bool(const char *name, PyObject *value) {
    if (!PyBool_Check(value) && !PyArray_IsScalar(value, Bool)) return 0;
    PyErr_Format(PyExc_TypeError, "%s must be an integer, not bool", name);
    return -1;
}

/* ValueError: value (an int) lies below lo, the least that name takes. */
void too_small(const char *name, PyObject *value, long long lo) {
    if (lo == 0)
        PyErr_Format(PyExc_ValueError, "%s must not be negative, not %S", name, value);
    else if (lo > INT32_MIN)
        PyErr_Format(PyExc_ValueError, "%s must be at least %lld, not %S", name, lo, value);
    else
        PyErr_Format(PyExc_ValueError, "%s is too small: %S (at least %lld)", name, value, lo);
}

/* ValueError for an unsigned field of at most max: value (an int) is
 * negative or too large. */
void out_of_range(const char *name, PyObject *value, unsigned long long max) {
    int overflow;
    const long long v = PyLong_AsLongLongAndOverflow(value, &overflow);
    if (v == -1 && !overflow && PyErr_Occurred()) return;
    if (overflow < 0 || (!overflow && v < 0))
        too_small(name, value, 0);
    else
        PyErr_Format(PyExc_ValueError, "%s is too large: %S (at most %llu)", name, value, max);
}

/* value as a 32-bit field: TypeError for what is not an integer (bools
 * included), ValueError out of lo..INT32_MAX (nothing is silently wrapped). */
int as_int32(const char *name, PyObject *value, long long lo, int32_t *out) {
    if (refuse_bool(name, value) < 0) return -1;
    PyObject *index = PyNumber_Index(value);
    if (!index) {
        if (PyErr_ExceptionMatches(PyExc_TypeError)) {
            PyErr_Clear();
            const char *type = Py_TYPE(value)->tp_name;
            const char *dot = strrchr(type, '.');
            PyErr_Format(PyExc_TypeError, "%s must be an integer, not %.200s", name,
                         dot ? dot + 1 : type);
        }
        return -1;
    }
    int overflow;
    const long long v = PyLong_AsLongLongAndOverflow(index, &overflow);
    if (v == -1 && PyErr_Occurred()) {
        Py_DECREF(index);
        return -1;
    }
    if (overflow > 0 || (!overflow && v > INT32_MAX))
        PyErr_Format(PyExc_ValueError, "%s is too large: %S (at most %d)", name, index,
                     (int)INT32_MAX);
    else if (overflow < 0 || v < lo)
        too_small(name, index, lo);
    else {
        Py_DECREF(index);
        *out = (int32_t)v;
        return 0;
    }
    Py_DECREF(index);
    return -1;
}

static PyObject *int32(PyObject *mod, PyObject *const *args, Py_ssize_t nargs) {
    (void)mod;
    if (nargs != 3 || !PyUnicode_Check(args[0])) {
        PyErr_SetString(PyExc_TypeError, "int32(name, value, lo)");
        return NULL;
    }
    const char *name = PyUnicode_AsUTF8(args[0]);
    const long long lo = PyLong_AsLongLong(args[2]);
    if (!name || (lo == -1 && PyErr_Occurred())) return NULL;
    int32_t v;
    if (as_int32(name, args[1], lo, &v) < 0) return NULL;
    return PyLong_FromLong(v);
}

/* A record made by record() or format_record(), back into its struct. */
int get_bytes_record(PyObject *obj, void *out, size_t size, const char *what) {
    if (!PyBytes_Check(obj) || PyBytes_GET_SIZE(obj) != (Py_ssize_t)size) {
        PyErr_Format(PyExc_TypeError, "not a %s record", what);
        return -1;
    }
    memcpy(out, PyBytes_AS_STRING(obj), size);
    return 0;
}

/* Bytes of a packet or stream (what), read in place when they are
 * contiguous; at most max of them. */
int get_bytes(PyObject *packet, Py_buffer *view, const char *what, Py_ssize_t max) {
    if (PyUnicode_Check(packet) || !PyObject_CheckBuffer(packet)) {
        PyErr_Format(PyExc_TypeError, "%s must be bytes-like, not %.200s", what,
                     Py_TYPE(packet)->tp_name);
        return -1;
    }
    if (PyObject_GetBuffer(packet, view, PyBUF_SIMPLE) == 0) goto check;
    PyErr_Clear();
    {
        PyObject *copy = PyMemoryView_GetContiguous(packet, PyBUF_READ, 'C');
        if (!copy) return -1;
        const int st = PyObject_GetBuffer(copy, view, PyBUF_SIMPLE);
        Py_DECREF(copy); /* the view keeps the copy alive */
        if (st < 0) return -1;
    }
check:
    if (view->len > max) {
        PyErr_Format(PyExc_ValueError, "%s too large: %zd bytes", what, view->len);
        PyBuffer_Release(view);
        return -1;
    }
    return 0;
}

/* ---- Errors and reports ------------------------------------------------- */

PyObject *make_report(const vorlix_packet_report *pr) {
    const vorlix_report *r = &pr->report;
    PyObject *end = (r->end >= 0 && r->end < 3) ? Py_NewRef(PyTuple_GET_ITEM(end_members, r->end))
                                                : PyLong_FromLong(r->end);
    PyObject *cut_sample = pr->cut ? PyLong_FromUnsignedLong(pr->cut_sample) : Py_NewRef(Py_None);
    return PyObject_CallFunction(report_type, "IIIIKNIINNNKK", r->samples, r->refs_read, r->blocks,
                                 r->bytes_consumed, (unsigned long long)r->bits_consumed, end,
                                 r->exhaustion_events, pr->complete_samples,
                                 PyBool_FromLong(pr->cut), cut_sample,
                                 PyBool_FromLong(pr->zero_fill),
                                 (unsigned long long)pr->complete_bits,
                                 (unsigned long long)pr->fill_bits);
}

/* (first, second), taking both references; NULL when either is NULL. */
PyObject *pair(PyObject *first, PyObject *second) {
    if (!first || !second) {
        Py_XDECREF(first);
        Py_XDECREF(second);
        return NULL;
    }
    PyObject *t = PyTuple_New(2);
    if (!t) {
        Py_DECREF(first);
        Py_DECREF(second);
        return NULL;
    }
    PyTuple_SET_ITEM(t, 0, first);
    PyTuple_SET_ITEM(t, 1, second);
    return t;
}

static PyObject *count_or_none(long long n) {
    return n < 0 ? Py_NewRef(Py_None) : PyLong_FromLongLong(n);
}

/* Raises what the package's error factory makes of a status, or of a
 * packet's end (status VORLIX_OK with a report: damage, or bits after the
 * capacity). expected and capacity are -1 when not known; p and lci (which
 * may be NULL) let the factory name an unusable parameter. */
void raise_packet_error(int32_t status, const char *operation, const vorlix_packet_report *pr,
                        long long expected, long long capacity, const decode_params *p,
                        PyObject *lci) {
    PyObject *report = pr ? make_report(pr) : Py_NewRef(Py_None);
    if (!report) return;
    PyObject *fields = p ? Py_BuildValue("(iiiii)", p->block_size, p->ref_interval,
                                         p->segment_size, p->resolution, p->compression_mode)
                         : Py_NewRef(Py_None);
    PyObject *exc = PyObject_CallFunction(error_factory, "isNNNNO", (int)status, operation, report,
                                          count_or_none(expected), count_or_none(capacity),
                                          fields, lci ? lci : Py_None);
    if (!exc) return;
    PyErr_SetObject((PyObject *)Py_TYPE(exc), exc);
    Py_DECREF(exc);
}

void raise_error(int32_t status, const char *operation, const vorlix_packet_report *pr,
                 long long expected) {
    raise_packet_error(status, operation, pr, expected, -1, NULL, NULL);
}

/* ---- Arrays ------------------------------------------------------------ */

/* A fresh one-dimensional array of count items (count 0 included). */
PyArrayObject *new_array(npy_intp count, int type) {
    npy_intp dims[1] = {count};
    return (PyArrayObject *)PyArray_SimpleNew(1, dims, type);
}

/* Where count samples of a type go: out (checked by the caller to be usable)
 * when it has room for them, else a fresh array. A new reference. */
PyArrayObject *destination(PyObject *out, npy_intp count, int type, const char *name) {
    if (out == Py_None) return new_array(count, type);
    const npy_intp size = PyArray_SIZE((PyArrayObject *)out);
    if (count > size) {
        PyErr_Format(PyExc_ValueError, "%s (%zd) exceeds the size of out (%zd)", name,
                     (Py_ssize_t)count, (Py_ssize_t)size);
        return NULL;
    }
    return (PyArrayObject *)Py_NewRef(out);
}

/* ---- Formats -------------------------------------------------------------
 *
 * Arrays here hold a format's natural dtype in native byte order, whatever
 * the caller's flags say of MSB and 3BYTE (see format_record in _format.c). */

const uint32_t host_msb =
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    VORLIX_FMT_MSB;
#else
    0;
#endif

int get_format(PyObject *obj, vorlix_format *f) {
    return get_bytes_record(obj, f, sizeof *f, "format");
}

/* The dtype of a format's samples: 1, 2 or 4 bytes, signed or not (NPY_NOTYPE
 * for a width the library refuses anyway). */
int format_dtype(const vorlix_format *f) {
    const int s = (f->flags & VORLIX_FMT_SIGNED) != 0;
    const int32_t n = f->bits_per_sample;
    if (n < 1 || n > 32) return NPY_NOTYPE;
    if (n <= 8) return s ? NPY_INT8 : NPY_UINT8;
    if (n <= 16) return s ? NPY_INT16 : NPY_UINT16;
    return s ? NPY_INT32 : NPY_UINT32;
}

int usable_format_out(PyObject *out, int type) {
    if (PyArray_Check(out)) {
        PyArrayObject *a = (PyArrayObject *)out;
        if (PyArray_TYPE(a) == type && PyArray_ISNOTSWAPPED(a) && PyArray_NDIM(a) == 1 &&
            PyArray_IS_C_CONTIGUOUS(a) && PyArray_ISWRITEABLE(a))
            return 1;
    }
    PyArray_Descr *d = PyArray_DescrFromType(type);
    PyErr_Format(PyExc_TypeError,
                 "out must be a writable, contiguous, one-dimensional array of %S, the dtype of "
                 "this format's samples", d ? (PyObject *)d : Py_None);
    Py_XDECREF(d);
    return 0;
}

/* Whether obj is what the package hands over to encode: a contiguous array
 * of the format's dtype in native byte order (TypeError if not). */
int usable_samples(PyObject *obj, int type) {
    PyArrayObject *a = (PyArrayObject *)obj;
    if (PyArray_Check(obj) && PyArray_TYPE(a) == type && PyArray_ISNOTSWAPPED(a) &&
        PyArray_IS_C_CONTIGUOUS(a))
        return 1;
    PyErr_SetString(PyExc_TypeError, "samples must be a contiguous array of the format's dtype");
    return 0;
}

/* ---- The calls of this unit --------------------------------------------- */

static PyMethodDef common_methods[] = {
    {"load", load, METH_O, "load(path) -> the path of the file loaded"},
    {"configure", (PyCFunction)(void (*)(void))configure, METH_FASTCALL,
     "configure(error, report_type, end_members, record)"},
    {"version", version, METH_NOARGS, "the library's version string"},
    {"strerror", status_text, METH_O, "the library's text for a status code"},
    {"int32", (PyCFunction)(void (*)(void))int32, METH_FASTCALL,
     "int32(name, value, lo) -> value checked as a 32-bit field"},
    {NULL, NULL, 0, NULL},
};

int common_init(PyObject *module) {
    return PyModule_AddFunctions(module, common_methods) < 0 ||
                   PyModule_AddIntConstant(module, "RELEASE_BYTES", RELEASE_BYTES) < 0 ||
                   PyModule_AddIntConstant(module, "RELEASE_SAMPLES", RELEASE_SAMPLES) < 0
               ? -1
               : 0;
}
