/* vorlix._vorlix, packets: decode, inspect and encode, parameter records
 * and LCI words. What damage means and how errors read is the package's
 * (see _common.c); these calls say what the library found.
 */
#include "_common.h"

#include <stdlib.h>
#include <string.h>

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

/* ---- Parameter records ------------------------------------------------- */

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

static int get_record(PyObject *obj, decode_params *p) {
    return get_bytes_record(obj, p, sizeof *p, "parameter");
}

/* An LCI word has 8 bits. The library reads the low byte only, so a word
 * with higher bits (0x122) would decode as another (0x22): refused, as the
 * tool refuses it. */
static int as_lci(PyObject *value, int32_t *out) {
    if (as_int32("lci", value, INT32_MIN, out) == 0) {
        if (*out >= 0 && *out <= 0xFF) return 0;
    } else if (!PyErr_ExceptionMatches(PyExc_ValueError)) {
        return -1; /* not an integer */
    } else {
        PyErr_Clear(); /* an integer past 32 bits: named as a word too */
    }
    PyObject *index = PyNumber_Index(value);
    if (!index) return -1;
    int overflow;
    const long long v = PyLong_AsLongLongAndOverflow(index, &overflow);
    if (!(v == -1 && !overflow && PyErr_Occurred()))
        PyErr_Format(PyExc_ValueError,
                     overflow < 0 || (!overflow && v < 0)
                         ? "lci must not be negative, not %S (an LCI word has 8 bits: 0 to 0xFF)"
                         : "lci is too large: %S (an LCI word has 8 bits: 0 to 0xFF)",
                     index);
    Py_DECREF(index);
    return -1;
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

static int get_packet(PyObject *packet, Py_buffer *view) {
    return get_bytes(packet, view, "packet", INT32_MAX);
}

/* ---- Decoding ----------------------------------------------------------- */

/* The room a decode of capacity samples needs for a packet of len bytes:
 * no more than the packet can hold and one sample, so that a count no
 * packet of that length holds asks for no absurd buffer (the decode then
 * ends where the packet does, as with the whole capacity). Every block or
 * zero-block run begins with a 4-bit option identifier (a cut one may have
 * fewer bits), and a run is at most 64 blocks or the rest of its segment.
 * A record the library refuses keeps capacity. */
static int32_t packet_room(int32_t capacity, Py_ssize_t len, const decode_params *p) {
    if (p->block_size < 1 || p->block_size > 64 || p->segment_size < 1) return capacity;
    const int64_t per_entry =
        (int64_t)p->block_size * (p->segment_size > 64 ? p->segment_size : 64);
    const int64_t entries = (int64_t)len * 2 + 1;
    if (entries > ((int64_t)capacity - 1) / per_entry) return capacity; /* it may hold them */
    return (int32_t)(entries * per_entry + 1);
}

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
    Py_buffer view;
    if (get_packet(v[A_PACKET], &view) < 0) return NULL;
    /* A fresh array needs room for no more than the packet holds. */
    const int32_t room = out == Py_None ? packet_room(capacity, view.len, &p) : capacity;
    PyArrayObject *arr = destination(out, room, NPY_UINT16, "samples");
    if (!arr) {
        PyBuffer_Release(&view);
        return NULL;
    }
    vorlix_packet_report pr;
    memset(&pr, 0, sizeof pr);
    pr.size = sizeof pr;
    int32_t status;
    uint16_t *dst = (uint16_t *)PyArray_DATA(arr);
    if (view.len >= RELEASE_BYTES) {
        PyThreadState *ts = release_gil();
        status = lib.vorlix_decode_packet(view.buf, (int32_t)view.len, p, dst, room, &pr);
        take_gil_back(ts);
    } else {
        status = lib.vorlix_decode_packet(view.buf, (int32_t)view.len, p, dst, room, &pr);
    }
    PyBuffer_Release(&view);
    if (status != VORLIX_OK) {
        Py_DECREF(arr);
        raise_packet_error(status, "decode", NULL, -1, -1, &p, v[A_LCI]);
        return NULL;
    }
    /* Only samples of blocks that lie wholly within the packet are data.
     * Bits other than zero fill after the capacity, with no count asked
     * for, are no part of one packet: bytes appended, or packets glued. */
    const uint32_t n = pr.complete_samples;
    const int more = !expected && pr.report.end == VORLIX_END_CAPACITY && !pr.zero_fill;
    if (!(flags & PARTIAL) && (pr.cut || (expected && n < (uint32_t)capacity) || more)) {
        Py_DECREF(arr);
        raise_packet_error(VORLIX_OK, "decode", &pr, expected ? capacity : -1, capacity, NULL,
                           NULL);
        return NULL;
    }
    PyObject *result;
    if (out != Py_None) {
        result = PySequence_GetSlice(out, 0, n);
        Py_DECREF(arr);
        if (!result) return NULL;
    } else {
        if (n < (uint32_t)room) {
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

/* inspect(packet, record, capacity, lci): ([block tuples], report). The
 * report comes from a decode of the same packet, which also tells complete
 * blocks from a cut one; lci (or None) is what the record came from, for
 * the error that names an unusable field. */
static PyObject *inspect(PyObject *mod, PyObject *const *args, Py_ssize_t nargs) {
    (void)mod;
    if (!ready()) return NULL;
    if (!want_args(nargs, 4, "inspect(packet, record, capacity, lci)")) return NULL;
    decode_params p;
    int32_t capacity;
    if (get_record(args[1], &p) < 0 || as_int32("samples", args[2], 0, &capacity) < 0)
        return NULL;
    Py_buffer view;
    if (get_packet(args[0], &view) < 0) return NULL;
    capacity = packet_room(capacity, view.len, &p);

    /* Every entry but the last adds samples; guess from the block size and
     * ask again with the exact count when a packet holds more entries. */
    int32_t slots = capacity / (p.block_size > 1 ? p.block_size : 1) + 2;
    if (slots > 65536) slots = 65536;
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
        blocks = malloc((size_t)slots * sizeof *blocks);
        if (!blocks) {
            status = VORLIX_ERR_NOMEM;
            break;
        }
        status = lib.vorlix_inspect(view.buf, (int32_t)view.len, p, capacity, blocks, slots,
                                    &count, &walk);
        if (status != VORLIX_OK || count <= slots) break;
        slots = count;
    }
    if (status == VORLIX_OK)
        status = lib.vorlix_decode_packet(view.buf, (int32_t)view.len, p, scratch, capacity, &pr);
    if (ts) take_gil_back(ts);
    if (count > slots) count = slots;
    free(scratch);
    PyBuffer_Release(&view);
    if (status != VORLIX_OK) {
        free(blocks);
        if (status == VORLIX_ERR_NOMEM && !blocks) return PyErr_NoMemory();
        raise_packet_error(status, "inspect", NULL, -1, -1, &p, args[3]);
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
        raise_packet_error(bound, "encode", NULL, -1, -1, &p, NULL);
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

/* ---- The calls of this unit --------------------------------------------- */

static PyMethodDef packet_methods[] = {
    {"record", (PyCFunction)(void (*)(void))record, METH_FASTCALL,
     "record(block_size, interval, segment_size, resolution, compression_mode) -> bytes"},
    {"params_from_lci", params_from_lci, METH_O, "params_from_lci(lci) -> (status, fields)"},
    {"decode", (PyCFunction)(void (*)(void))decode, METH_FASTCALL | METH_KEYWORDS, decode_doc},
    {"inspect", (PyCFunction)(void (*)(void))inspect, METH_FASTCALL,
     "inspect(packet, record, capacity, lci)"},
    {"encode", (PyCFunction)(void (*)(void))encode, METH_FASTCALL, "encode(samples, record)"},
    {NULL, NULL, 0, NULL},
};

int packet_init(PyObject *module) {
    for (int i = 0; i < A_COUNT; ++i)
        if (!decode_keys[i] && !(decode_keys[i] = PyUnicode_InternFromString(decode_names[i])))
            return -1;
    return PyModule_AddFunctions(module, packet_methods);
}
