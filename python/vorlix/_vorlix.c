/* vorlix._vorlix: the calls from Python into libVorlix, one module made of
 * units that take from _common.c only:
 *
 *   _common.c   loading the library, configure(), the GIL hand-over,
 *               arguments, errors and reports, arrays, format helpers;
 *   _packet.c   packets: decode, inspect, encode, parameter records;
 *   _format.c   standard streams held whole: format records, decode, encode;
 *   _streams.c  streams of any size: the chunked objects, the index, range
 *               decoding, the calls on several threads.
 *
 * The module's init readies NumPy's C API for all of them and lets each
 * unit add its calls, types and constants.
 */
#define VORLIX_EXT_IMPORTS_NUMPY
#include "_common.h"

static struct PyModuleDef module = {
    PyModuleDef_HEAD_INIT, "vorlix._vorlix", "Calls into libVorlix.", -1, NULL,
    NULL, NULL, NULL, NULL,
};

PyMODINIT_FUNC PyInit__vorlix(void) {
    import_array();
    PyObject *m = PyModule_Create(&module);
    if (!m) return NULL;
    if (common_init(m) < 0 || packet_init(m) < 0 || format_init(m) < 0 || streams_init(m) < 0) {
        Py_DECREF(m);
        return NULL;
    }
    return m;
}
