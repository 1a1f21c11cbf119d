/* vorlix._vorlix: the calls from Python into libVorlix.
 *
 * The library is not linked in: load() opens the file that the package's
 * search rules chose and looks up every function, so that a library without
 * them is reported at import time. A call checks its arguments and makes its
 * result with the GIL held, and lets go of the GIL while the library works
 * on a packet large enough for the hand-over to pay (see release_gil).
 *
 * Policy (what counts as damage, the messages, the report's type) stays in
 * the Python package: configure() hands over the callables this module uses
 * to build its errors and reports.
 */
#define VORLIX_EXT_IMPORTS_NUMPY
#include "_vorlix.h"

#include <dlfcn.h>
#include <stdatomic.h>
#include <stdlib.h>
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

/* Set by configure(): error(status, operation, report, expected) returns
 * the exception to raise; report_type builds a report; end_members[i] is
 * the End member for VORLIX_END_* value i. */
static PyObject *error_factory, *report_type, *end_members;
/* record(lci, block_size, interval, segment_size, resolution) -> record bytes */
static PyObject *record_factory;

/* decode's arguments, by position in its signature. */
enum {
    A_PACKET, A_LCI, A_BLOCK_SIZE, A_INTERVAL, A_SEGMENT_SIZE, A_RESOLUTION, A_SAMPLES, A_OUT,
    A_REPORT, A_PARTIAL, A_COUNT
};
static const char *const decode_names[A_COUNT] = {
    "packet", "lci", "block_size", "interval", "segment_size", "resolution", "samples", "out",
    "report", "partial",
};
static PyObject *decode_keys[A_COUNT]; /* interned names */

static int have_library(void) {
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
    for (int i = 0; i < A_COUNT; ++i)
        if (!decode_keys[i] && !(decode_keys[i] = PyUnicode_InternFromString(decode_names[i])))
            return NULL;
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
    if (overflow || v < lo || v > INT32_MAX) {
        PyErr_Format(PyExc_ValueError, "%s out of range: %S", name, index);
        Py_DECREF(index);
        return -1;
    }
    Py_DECREF(index);
    *out = (int32_t)v;
    return 0;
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

/* A parameter record, made once per parameter set by the package and passed
 * to every call as bytes. */
static PyObject *record(PyObject *mod, PyObject *const *args, Py_ssize_t nargs) {
    (void)mod;
    static const char *const names[] = {"block_size", "interval", "segment_size", "resolution",
                                        "compression_mode"};
    if (!want_args(nargs, 5,
                   "record(block_size, interval, segment_size, resolution, compression_mode)"))
        return NULL;
    int32_t v[5];
    for (int i = 0; i < 5; ++i)
        if (as_int32(names[i], args[i], INT32_MIN, &v[i]) < 0) return NULL;
    const decode_params p = {v[0], v[3], v[1], v[2], v[4]};
    return PyBytes_FromStringAndSize((const char *)&p, sizeof p);
}

/* A record made by record() or format_record(), back into its struct. */
static int get_bytes_record(PyObject *obj, void *out, size_t size, const char *what) {
    if (!PyBytes_Check(obj) || PyBytes_GET_SIZE(obj) != (Py_ssize_t)size) {
        PyErr_Format(PyExc_TypeError, "not a %s record", what);
        return -1;
    }
    memcpy(out, PyBytes_AS_STRING(obj), size);
    return 0;
}

static int get_record(PyObject *obj, decode_params *p) {
    return get_bytes_record(obj, p, sizeof *p, "parameter");
}

/* An LCI word has 8 bits. The library reads the low byte only, so a word
 * with higher bits (0x122) would decode as another (0x22): refused, as the
 * tool refuses it. */
static int as_lci(PyObject *value, int32_t *out) {
    if (as_int32("lci", value, INT32_MIN, out) < 0) return -1;
    if (*out < 0 || *out > 0xFF) {
        PyErr_Format(PyExc_ValueError, "lci must be an 8-bit LCI word, 0 to 0xFF, not %d", (int)*out);
        return -1;
    }
    return 0;
}

static PyObject *params_from_lci(PyObject *mod, PyObject *arg) {
    (void)mod;
    if (!have_library()) return NULL;
    int32_t lci;
    if (as_lci(arg, &lci) < 0) return NULL;
    decode_params p;
    const int32_t status = lib.vorlix_params_from_lci(lci, &p);
    return Py_BuildValue("i(iiiii)", status, p.block_size, p.ref_interval, p.segment_size,
                         p.resolution, p.compression_mode);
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

static int get_packet(PyObject *packet, Py_buffer *view) {
    return get_bytes(packet, view, "packet", INT32_MAX);
}

/* ---- Errors and reports ------------------------------------------------- */

static PyObject *make_report(const vorlix_packet_report *pr) {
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

/* Raises what the package's error factory makes of a status, or of damage
 * (status VORLIX_OK with a report; expected is -1 when no count was given). */
void raise_error(int32_t status, const char *operation, const vorlix_packet_report *pr,
                        long long expected) {
    PyObject *report = pr ? make_report(pr) : Py_NewRef(Py_None);
    if (!report) return;
    PyObject *exc = PyObject_CallFunction(error_factory, "isNN", (int)status, operation, report,
                                          expected < 0 ? Py_NewRef(Py_None)
                                                       : PyLong_FromLongLong(expected));
    if (!exc) return;
    PyErr_SetObject((PyObject *)Py_TYPE(exc), exc);
    Py_DECREF(exc);
}

/* ---- Decoding ----------------------------------------------------------- */

enum { WANT_REPORT = 1, PARTIAL = 2 };

static int usable_out(PyObject *out) {
    if (PyArray_Check(out)) {
        PyArrayObject *a = (PyArrayObject *)out;
        if (PyArray_TYPE(a) == NPY_UINT16 && PyArray_ISNOTSWAPPED(a) && PyArray_NDIM(a) == 1 &&
            PyArray_IS_C_CONTIGUOUS(a) && PyArray_ISALIGNED(a) && PyArray_ISWRITEABLE(a))
            return 1;
    }
    PyErr_SetString(PyExc_TypeError,
                    "out must be a writable, contiguous, one-dimensional uint16 array");
    return 0;
}


/* Where count samples of a type go: out (checked by the caller to be usable)
 * when it has room for them, else a fresh array. A new reference. */
PyArrayObject *destination(PyObject *out, npy_intp count, int type, const char *name) {
    if (out == Py_None) {
        npy_intp dims[1] = {count};
        return (PyArrayObject *)PyArray_SimpleNew(1, dims, type);
    }
    const npy_intp size = PyArray_SIZE((PyArrayObject *)out);
    if (count > size) {
        PyErr_Format(PyExc_ValueError, "%s (%zd) exceeds the size of out (%zd)", name,
                     (Py_ssize_t)count, (Py_ssize_t)size);
        return NULL;
    }
    return (PyArrayObject *)Py_NewRef(out);
}

/* packet and lci by position or keyword, the rest by keyword only; v[i]
 * is NULL for what was not given. */
static int parse_decode(PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames,
                        PyObject **v) {
    for (int i = 0; i < A_COUNT; ++i) v[i] = NULL;
    if (nargs > 2) {
        PyErr_Format(PyExc_TypeError,
                     "decode() takes from 1 to 2 positional arguments but %zd were given", nargs);
        return -1;
    }
    for (Py_ssize_t i = 0; i < nargs; ++i) v[i] = args[i];
    const Py_ssize_t nkw = kwnames ? PyTuple_GET_SIZE(kwnames) : 0;
    for (Py_ssize_t i = 0; i < nkw; ++i) {
        PyObject *key = PyTuple_GET_ITEM(kwnames, i);
        int j = 0;
        while (j < A_COUNT && key != decode_keys[j]) ++j;
        if (j == A_COUNT) /* not interned: compare the text */
            for (j = 0; j < A_COUNT && PyUnicode_Compare(key, decode_keys[j]) != 0; ++j) {}
        if (j == A_COUNT) {
            PyErr_Format(PyExc_TypeError, "decode() got an unexpected keyword argument '%S'",
                         key);
            return -1;
        }
        if (v[j]) {
            PyErr_Format(PyExc_TypeError, "decode() got multiple values for argument '%s'",
                         decode_names[j]);
            return -1;
        }
        v[j] = args[nargs + i];
    }
    if (!v[A_PACKET]) {
        PyErr_SetString(PyExc_TypeError, "decode() missing required argument 'packet'");
        return -1;
    }
    for (int i = 0; i < A_COUNT; ++i)
        if (!v[i] && i != A_REPORT && i != A_PARTIAL) v[i] = Py_None;
    return 0;
}

/* The parameter record: an LCI word alone is turned into one here; anything
 * else (keywords, a Params record, values to refuse) goes to the package. */
static int decode_record(PyObject **v, decode_params *p) {
    if (PyLong_CheckExact(v[A_LCI]) && v[A_BLOCK_SIZE] == Py_None && v[A_INTERVAL] == Py_None &&
        v[A_SEGMENT_SIZE] == Py_None && v[A_RESOLUTION] == Py_None) {
        int32_t lci;
        if (as_lci(v[A_LCI], &lci) < 0) return -1;
        lib.vorlix_params_from_lci(lci, p); /* an unusable word is refused by the decode */
        return 0;
    }
    PyObject *rec = PyObject_Vectorcall(record_factory, v + A_LCI, 5, NULL);
    if (!rec) return -1;
    const int st = get_record(rec, p);
    Py_DECREF(rec);
    return st;
}

PyDoc_STRVAR(decode_doc,
"decode($module, /, packet, lci=None, *, block_size=None, interval=None, segment_size=None,\n"
"       resolution=None, samples=None, out=None, report=False, partial=False)\n"
"--\n"
"\n"
"Decodes one packet into a uint16 array.\n"
"\n"
"samples is the expected count (1 or more): exactly that many samples are\n"
"returned, and a packet that holds fewer raises VorlixError (ERR_DAMAGED).\n"
"lci is a word of 0 to 0xFF (others raise ValueError). Without samples at most\n"
"MAX_SAMPLES (or len(out)) are decoded, and a packet yields the samples of its\n"
"complete blocks; as a packet has no length field, its fill bits can then\n"
"decode to a few samples more than were coded. Either way a packet whose bits\n"
"run out inside a block raises VorlixError, whose sample is the first sample\n"
"that is not data. A packet has no checksum: the samples returned are what\n"
"its bits decode to, and a flipped bit can decode to wrong samples that look\n"
"sound (samples= catches some).\n"
"\n"
"partial=True raises no error for damage: the result is then (samples of the\n"
"complete blocks, DecodeReport). report=True returns (samples, DecodeReport)\n"
"as well. out, a writable contiguous uint16 array, receives the samples\n"
"instead of a new array; the result is then a view of it.");

static PyObject *decode(PyObject *mod, PyObject *const *args, size_t nargsf, PyObject *kwnames) {
    (void)mod;
    if (!ready()) return NULL;
    PyObject *v[A_COUNT];
    if (parse_decode(args, PyVectorcall_NARGS(nargsf), kwnames, v) < 0) return NULL;
    int flags = 0;
    if (v[A_REPORT]) {
        const int t = PyObject_IsTrue(v[A_REPORT]);
        if (t < 0) return NULL;
        if (t) flags |= WANT_REPORT;
    }
    if (v[A_PARTIAL]) {
        const int t = PyObject_IsTrue(v[A_PARTIAL]);
        if (t < 0) return NULL;
        if (t) flags |= PARTIAL;
    }
    decode_params p;
    if (decode_record(v, &p) < 0) return NULL;
    PyObject *samples = v[A_SAMPLES], *out = v[A_OUT];

    int32_t capacity = VORLIX_MAX_SAMPLES;
    const int expected = samples != Py_None;
    /* As in the tool: a count of none is no count to expect. */
    if (expected && as_int32("samples", samples, 1, &capacity) < 0) return NULL;
    if (out != Py_None) {
        if (!usable_out(out)) return NULL;
        const npy_intp size = PyArray_SIZE((PyArrayObject *)out);
        if (!expected) {
            if (size > INT32_MAX) {
                PyErr_Format(PyExc_ValueError, "out too large: %zd samples", (Py_ssize_t)size);
                return NULL;
            }
            capacity = (int32_t)size;
        }
    }
    PyArrayObject *arr = destination(out, capacity, NPY_UINT16, "samples");
    if (!arr) return NULL;

    Py_buffer view;
    if (get_packet(v[A_PACKET], &view) < 0) {
        Py_DECREF(arr);
        return NULL;
    }
    vorlix_packet_report pr;
    memset(&pr, 0, sizeof pr);
    pr.size = sizeof pr;
    int32_t status;
    uint16_t *dst = (uint16_t *)PyArray_DATA(arr);
    if (view.len >= RELEASE_BYTES) {
        PyThreadState *ts = release_gil();
        status = lib.vorlix_decode_packet(view.buf, (int32_t)view.len, p, dst, capacity, &pr);
        take_gil_back(ts);
    } else {
        status = lib.vorlix_decode_packet(view.buf, (int32_t)view.len, p, dst, capacity, &pr);
    }
    PyBuffer_Release(&view);
    if (status != VORLIX_OK) {
        Py_DECREF(arr);
        raise_error(status, "decode", NULL, -1);
        return NULL;
    }
    /* Only samples of blocks that lie wholly within the packet are data. */
    const uint32_t n = pr.complete_samples;
    if (!(flags & PARTIAL) && (pr.cut || (expected && n < (uint32_t)capacity))) {
        Py_DECREF(arr);
        raise_error(VORLIX_OK, "decode", &pr, expected ? capacity : -1);
        return NULL;
    }
    PyObject *result;
    if (out != Py_None) {
        result = PySequence_GetSlice(out, 0, n);
        Py_DECREF(arr);
        if (!result) return NULL;
    } else {
        if (n < (uint32_t)capacity) {
            /* Our own fresh array: shrinking it in place copies nothing. */
            npy_intp dims[1] = {n};
            PyArray_Dims shape = {dims, 1};
            PyObject *none = PyArray_Resize(arr, &shape, 0, NPY_CORDER);
            if (!none) {
                Py_DECREF(arr);
                return NULL;
            }
            Py_DECREF(none);
        }
        result = (PyObject *)arr;
    }
    if (!(flags & (WANT_REPORT | PARTIAL))) return result;
    return pair(result, make_report(&pr));
}

/* inspect(packet, record, capacity): ([block tuples], report). The report
 * comes from a decode of the same packet, which also tells complete blocks
 * from a cut one. */
static PyObject *inspect(PyObject *mod, PyObject *const *args, Py_ssize_t nargs) {
    (void)mod;
    if (!ready()) return NULL;
    if (!want_args(nargs, 3, "inspect(packet, record, capacity)")) return NULL;
    decode_params p;
    int32_t capacity;
    if (get_record(args[1], &p) < 0 || as_int32("samples", args[2], 0, &capacity) < 0)
        return NULL;
    Py_buffer view;
    if (get_packet(args[0], &view) < 0) return NULL;

    /* Every entry but the last adds samples; guess from the block size and
     * ask again with the exact count when a packet holds more entries. */
    int32_t room = capacity / (p.block_size > 1 ? p.block_size : 1) + 2;
    if (room > 65536) room = 65536;
    vorlix_block_info *blocks = NULL;
    uint16_t *scratch = malloc(capacity > 0 ? (size_t)capacity * sizeof(uint16_t) : 1);
    int32_t count = 0, status = VORLIX_ERR_NOMEM;
    vorlix_report walk;
    vorlix_packet_report pr;
    memset(&pr, 0, sizeof pr);
    pr.size = sizeof pr;
    const int release = view.len >= RELEASE_BYTES;
    PyThreadState *ts = release ? release_gil() : NULL;
    for (int attempt = 0; scratch && attempt < 2; ++attempt) {
        free(blocks);
        blocks = malloc((size_t)room * sizeof *blocks);
        if (!blocks) {
            status = VORLIX_ERR_NOMEM;
            break;
        }
        status = lib.vorlix_inspect(view.buf, (int32_t)view.len, p, capacity, blocks, room,
                                    &count, &walk);
        if (status != VORLIX_OK || count <= room) break;
        room = count;
    }
    if (status == VORLIX_OK)
        status = lib.vorlix_decode_packet(view.buf, (int32_t)view.len, p, scratch, capacity, &pr);
    if (ts) take_gil_back(ts);
    if (count > room) count = room;
    free(scratch);
    PyBuffer_Release(&view);
    if (status != VORLIX_OK) {
        free(blocks);
        if (status == VORLIX_ERR_NOMEM && !blocks) return PyErr_NoMemory();
        raise_error(status, "inspect", NULL, -1);
        return NULL;
    }
    PyObject *list = PyList_New(count);
    for (int32_t i = 0; list && i < count; ++i) {
        const vorlix_block_info *b = &blocks[i];
        PyObject *t = Py_BuildValue("IIKIiiiiiII", b->first_sample, b->samples,
                                    (unsigned long long)b->bit_offset, b->bits, b->option, b->k,
                                    b->run_blocks, b->ros, b->has_ref, (unsigned)b->ref_value,
                                    (unsigned)b->exhausted);
        if (!t) Py_CLEAR(list);
        else PyList_SET_ITEM(list, i, t);
    }
    free(blocks);
    return pair(list, list ? make_report(&pr) : NULL);
}

/* ---- Encoding ----------------------------------------------------------- */

/* encode(samples, record): samples is a contiguous array of native uint16. */
static PyObject *encode(PyObject *mod, PyObject *const *args, Py_ssize_t nargs) {
    (void)mod;
    if (!ready()) return NULL;
    if (!want_args(nargs, 2, "encode(samples, record)")) return NULL;
    decode_params p;
    if (get_record(args[1], &p) < 0) return NULL;
    Py_buffer view;
    if (PyObject_GetBuffer(args[0], &view, PyBUF_C_CONTIGUOUS | PyBUF_FORMAT) < 0) return NULL;
    if (view.itemsize != 2 || !view.format || strcmp(view.format, "H") != 0) {
        PyBuffer_Release(&view);
        PyErr_SetString(PyExc_TypeError, "samples must be a contiguous uint16 array");
        return NULL;
    }
    const Py_ssize_t count = view.len / 2;
    if (count > INT32_MAX) {
        PyBuffer_Release(&view);
        raise_error(VORLIX_ERR_LENGTH, "encode", NULL, -1);
        return NULL;
    }
    const int32_t bound = lib.vorlix_encode_bound((int32_t)count, p);
    if (bound < 0) {
        PyBuffer_Release(&view);
        raise_error(bound, "encode", NULL, -1);
        return NULL;
    }
    PyObject *packet = PyBytes_FromStringAndSize(NULL, bound);
    if (!packet) {
        PyBuffer_Release(&view);
        return NULL;
    }
    int32_t size = 0, status;
    uint8_t *dst = (uint8_t *)PyBytes_AS_STRING(packet);
    if (count >= RELEASE_SAMPLES) {
        PyThreadState *ts = release_gil();
        status = lib.vorlix_encode_params(view.buf, (int32_t)count, p, dst, bound, &size);
        take_gil_back(ts);
    } else {
        status = lib.vorlix_encode_params(view.buf, (int32_t)count, p, dst, bound, &size);
    }
    PyBuffer_Release(&view);
    if (status != VORLIX_OK) {
        Py_DECREF(packet);
        raise_error(status, "encode", NULL, -1);
        return NULL;
    }
    if (_PyBytes_Resize(&packet, size) < 0) return NULL;
    return packet;
}

/* ---- Standard streams ---------------------------------------------------
 *
 * The package hands over a format record (format_record) and arrays of the
 * format's natural dtype in native byte order; it decides what an error
 * means. The library is told the host's byte order and 4-byte storage
 * whatever the caller's flags say of MSB and 3BYTE: those describe how
 * samples lie in memory, not the stream, and the arrays here are native. */

const uint32_t host_msb =
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    VORLIX_FMT_MSB;
#else
    0;
#endif

static PyObject *format_record(PyObject *mod, PyObject *const *args, Py_ssize_t nargs) {
    (void)mod;
    if (!want_args(nargs, 4, "format_record(bits_per_sample, block_size, rsi, flags)")) return NULL;
    static const char *const names[] = {"bits_per_sample", "block_size", "rsi"};
    int32_t v[3];
    for (int i = 0; i < 3; ++i)
        if (as_int32(names[i], args[i], INT32_MIN, &v[i]) < 0) return NULL;
    if (refuse_bool("flags", args[3]) < 0) return NULL;
    PyObject *index = PyNumber_Index(args[3]);
    if (!index) {
        if (PyErr_ExceptionMatches(PyExc_TypeError)) {
            PyErr_Clear();
            PyErr_Format(PyExc_TypeError, "flags must be an integer, not %.200s",
                         Py_TYPE(args[3])->tp_name);
        }
        return NULL;
    }
    const unsigned long long flags = PyLong_AsUnsignedLongLong(index);
    Py_DECREF(index);
    if (PyErr_Occurred() || flags > UINT32_MAX) {
        PyErr_Clear();
        PyErr_Format(PyExc_ValueError, "flags out of range: %S", args[3]);
        return NULL;
    }
    const vorlix_format f = {v[0], v[1], v[2],
                             ((uint32_t)flags & ~(VORLIX_FMT_MSB | VORLIX_FMT_3BYTE)) | host_msb};
    return PyBytes_FromStringAndSize((const char *)&f, sizeof f);
}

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

/* format_decode(data, record, count, out) -> (samples, status, complete):
 * samples is the array of count samples (a fresh one, or a view of out),
 * status the library's, complete the samples before any damage. The samples
 * at complete and after are not data unless status is VORLIX_OK. */
static PyObject *format_decode(PyObject *mod, PyObject *const *args, Py_ssize_t nargs) {
    (void)mod;
    if (!ready()) return NULL;
    if (!want_args(nargs, 4, "format_decode(data, record, count, out)")) return NULL;
    vorlix_format f;
    if (get_format(args[1], &f) < 0 || refuse_bool("count", args[2]) < 0) return NULL;
    const Py_ssize_t count = PyNumber_AsSsize_t(args[2], PyExc_OverflowError);
    if (count == -1 && PyErr_Occurred()) return NULL;
    if (count < 0) {
        PyErr_SetString(PyExc_ValueError, "count must not be negative");
        return NULL;
    }
    const int type = format_dtype(&f);
    if (type == NPY_NOTYPE) {
        raise_error(VORLIX_ERR_PARAMS, "decode_format", NULL, -1);
        return NULL;
    }
    PyObject *out = args[3];
    if (out != Py_None && !usable_format_out(out, type)) return NULL;
    PyArrayObject *arr = destination(out, count, type, "count");
    if (!arr) return NULL;
    Py_buffer view;
    if (get_bytes(args[0], &view, "data", PY_SSIZE_T_MAX) < 0) {
        Py_DECREF(arr);
        return NULL;
    }
    const size_t width = (size_t)PyArray_ITEMSIZE(arr);
    size_t written = 0;
    int32_t status;
    if (view.len >= RELEASE_BYTES || (size_t)count >= RELEASE_SAMPLES) {
        PyThreadState *ts = release_gil();
        status = lib.vorlix_format_decode(view.buf, (size_t)view.len, &f, PyArray_DATA(arr),
                                          (size_t)count * width, &written);
        take_gil_back(ts);
    } else {
        status = lib.vorlix_format_decode(view.buf, (size_t)view.len, &f, PyArray_DATA(arr),
                                          (size_t)count * width, &written);
    }
    PyBuffer_Release(&view);
    PyObject *result = (PyObject *)arr;
    if (out != Py_None) {
        result = PySequence_GetSlice(out, 0, count);
        Py_DECREF(arr);
        if (!result) return NULL;
    }
    return Py_BuildValue("Nin", result, (int)status, (Py_ssize_t)(written / width));
}

/* format_encode(samples, record) -> (stream, status): samples a contiguous
 * one-dimensional array of the format's natural dtype, native byte order;
 * stream is None unless status is VORLIX_OK. */
static PyObject *format_encode(PyObject *mod, PyObject *const *args, Py_ssize_t nargs) {
    (void)mod;
    if (!ready()) return NULL;
    if (!want_args(nargs, 2, "format_encode(samples, record)")) return NULL;
    vorlix_format f;
    if (get_format(args[1], &f) < 0) return NULL;
    const int type = format_dtype(&f);
    if (type == NPY_NOTYPE) return Py_BuildValue("Oi", Py_None, (int)VORLIX_ERR_PARAMS);
    if (!usable_samples(args[0], type)) return NULL;
    PyArrayObject *a = (PyArrayObject *)args[0];
    const size_t in_size = (size_t)PyArray_NBYTES(a);
    const size_t bound = lib.vorlix_format_encode_bound(in_size, &f);
    if (bound == 0 && in_size > 0) return Py_BuildValue("Oi", Py_None, (int)VORLIX_ERR_PARAMS);
    if (bound > (size_t)PY_SSIZE_T_MAX) return PyErr_NoMemory();
    PyObject *stream = PyBytes_FromStringAndSize(NULL, (Py_ssize_t)bound);
    if (!stream) return NULL;
    size_t written = 0;
    int32_t status;
    uint8_t *dst = (uint8_t *)PyBytes_AS_STRING(stream);
    if ((size_t)PyArray_SIZE(a) >= RELEASE_SAMPLES) {
        PyThreadState *ts = release_gil();
        status = lib.vorlix_format_encode(PyArray_DATA(a), in_size, &f, dst, bound, &written);
        take_gil_back(ts);
    } else {
        status = lib.vorlix_format_encode(PyArray_DATA(a), in_size, &f, dst, bound, &written);
    }
    if (status != VORLIX_OK) {
        Py_DECREF(stream);
        return Py_BuildValue("Oi", Py_None, (int)status);
    }
    if (_PyBytes_Resize(&stream, (Py_ssize_t)written) < 0) return NULL;
    return Py_BuildValue("Ni", stream, (int)status);
}

/* ---- Module ------------------------------------------------------------- */

static PyMethodDef methods[] = {
    {"load", load, METH_O, "load(path) -> the path of the file loaded"},
    {"configure", (PyCFunction)(void (*)(void))configure, METH_FASTCALL,
     "configure(error, report_type, end_members, record)"},
    {"version", version, METH_NOARGS, "the library's version string"},
    {"strerror", status_text, METH_O, "the library's text for a status code"},
    {"int32", (PyCFunction)(void (*)(void))int32, METH_FASTCALL,
     "int32(name, value, lo) -> value checked as a 32-bit field"},
    {"record", (PyCFunction)(void (*)(void))record, METH_FASTCALL,
     "record(block_size, interval, segment_size, resolution, compression_mode) -> bytes"},
    {"params_from_lci", params_from_lci, METH_O, "params_from_lci(lci) -> (status, fields)"},
    {"decode", (PyCFunction)(void (*)(void))decode, METH_FASTCALL | METH_KEYWORDS, decode_doc},
    {"inspect", (PyCFunction)(void (*)(void))inspect, METH_FASTCALL,
     "inspect(packet, record, capacity)"},
    {"encode", (PyCFunction)(void (*)(void))encode, METH_FASTCALL, "encode(samples, record)"},
    {"format_record", (PyCFunction)(void (*)(void))format_record, METH_FASTCALL,
     "format_record(bits_per_sample, block_size, rsi, flags) -> bytes"},
    {"format_decode", (PyCFunction)(void (*)(void))format_decode, METH_FASTCALL,
     "format_decode(data, record, count, out) -> (samples, status, complete)"},
    {"format_encode", (PyCFunction)(void (*)(void))format_encode, METH_FASTCALL,
     "format_encode(samples, record) -> (stream or None, status)"},
    {NULL, NULL, 0, NULL},
};

static struct PyModuleDef module = {
    PyModuleDef_HEAD_INIT, "vorlix._vorlix", "Calls into libVorlix.", -1, methods,
    NULL, NULL, NULL, NULL,
};

PyMODINIT_FUNC PyInit__vorlix(void) {
    import_array();
    PyObject *m = PyModule_Create(&module);
    if (!m) return NULL;
    if (PyModule_AddIntConstant(m, "RELEASE_BYTES", RELEASE_BYTES) < 0 ||
        PyModule_AddIntConstant(m, "RELEASE_SAMPLES", RELEASE_SAMPLES) < 0 ||
        PyModule_AddFunctions(m, stream_methods) < 0 || streams_init(m) < 0) {
        Py_DECREF(m);
        return NULL;
    }
    return m;
}
