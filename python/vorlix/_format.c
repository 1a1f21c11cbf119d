/* vorlix._vorlix, standard streams held whole: format records, and a
 * stream decoded or encoded in one call.
 *
 * The package hands over a format record (format_record) and arrays of the
 * format's natural dtype in native byte order; it decides what an error
 * means. The library is told the host's byte order and 4-byte storage
 * whatever the caller's flags say of MSB and 3BYTE: those describe how
 * samples lie in memory, not the stream, and the arrays here are native.
 */
#include "_common.h"

/* format_record(bits_per_sample, block_size, rsi, flags) -> a format record,
 * made once per format by the package and passed to every call as bytes. */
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
    if (PyErr_Occurred() || flags > UINT32_MAX) {
        PyErr_Clear();
        out_of_range("flags", index, UINT32_MAX);
        Py_DECREF(index);
        return NULL;
    }
    Py_DECREF(index);
    const vorlix_format f = {v[0], v[1], v[2],
                             ((uint32_t)flags & ~(VORLIX_FMT_MSB | VORLIX_FMT_3BYTE)) | host_msb};
    return PyBytes_FromStringAndSize((const char *)&f, sizeof f);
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
    PyObject *index = PyNumber_Index(args[2]);
    if (!index) return NULL;
    const Py_ssize_t count = PyLong_AsSsize_t(index);
    if (count < 0) {
        PyErr_Clear();
        out_of_range("count", index, PY_SSIZE_T_MAX);
        Py_DECREF(index);
        return NULL;
    }
    Py_DECREF(index);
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

/* ---- The calls of this unit --------------------------------------------- */

static PyMethodDef format_methods[] = {
    {"format_record", (PyCFunction)(void (*)(void))format_record, METH_FASTCALL,
     "format_record(bits_per_sample, block_size, rsi, flags) -> bytes"},
    {"format_decode", (PyCFunction)(void (*)(void))format_decode, METH_FASTCALL,
     "format_decode(data, record, count, out) -> (samples, status, complete)"},
    {"format_encode", (PyCFunction)(void (*)(void))format_encode, METH_FASTCALL,
     "format_encode(samples, record) -> (stream or None, status)"},
    {NULL, NULL, 0, NULL},
};

int format_init(PyObject *module) { return PyModule_AddFunctions(module, format_methods); }
