"""Finding and loading libVorlix, and the C declarations of its quiet API.

Only the quiet functions (vorlix_*) are declared: they never write to the
console, so a Python program keeps its own stdout and stderr.

The library is looked for, in this order:
  1. the file named by the environment variable VORLIX_LIBRARY (when set,
     nothing else is tried, so a wrong setting is reported, not bypassed);
  2. libVorlix.so.1 next to this package;
  3. the library directory of the prefix this package was installed into;
  4. the system loader's search path (LD_LIBRARY_PATH, ld.so.cache).
"""

import ctypes
import os

ENV_VAR = "VORLIX_LIBRARY"
SONAME = "libVorlix.so.1"
ABI_MAJOR = 1

MAX_SAMPLES = 32768
INT32_MAX = 2**31 - 1
INT32_MIN = -(2**31)

OK = 0
ERR_PARAMS = -1
ERR_ARGUMENT = -2
ERR_NOMEM = -3
ERR_BUFFER = -4
ERR_LENGTH = -5


class DecodeParams(ctypes.Structure):
    _fields_ = [
        ("block_size", ctypes.c_int32),
        ("resolution", ctypes.c_int32),
        ("ref_interval", ctypes.c_int32),
        ("segment_size", ctypes.c_int32),
        ("compression_mode", ctypes.c_int32),
    ]


class Report(ctypes.Structure):
    _fields_ = [
        ("samples", ctypes.c_uint32),
        ("refs_read", ctypes.c_uint32),
        ("blocks", ctypes.c_uint32),
        ("bytes_consumed", ctypes.c_uint32),
        ("bits_consumed", ctypes.c_uint64),
        ("end", ctypes.c_int32),
        ("exhaustion_events", ctypes.c_uint32),
    ]


class BlockInfo(ctypes.Structure):
    _fields_ = [
        ("first_sample", ctypes.c_uint32),
        ("samples", ctypes.c_uint32),
        ("bit_offset", ctypes.c_uint64),
        ("bits", ctypes.c_uint32),
        ("option", ctypes.c_int32),
        ("k", ctypes.c_int32),
        ("run_blocks", ctypes.c_int32),
        ("ros", ctypes.c_int32),
        ("has_ref", ctypes.c_int32),
        ("ref_value", ctypes.c_uint16),
        ("exhausted", ctypes.c_uint16),
    ]


def _installed_libdir():
    try:
        from . import _install
    except ImportError:
        return None
    return os.path.normpath(os.path.join(os.path.dirname(__file__), _install.LIBDIR))


def _candidates():
    env = os.environ.get(ENV_VAR)
    if env:
        return [env]
    here = os.path.dirname(os.path.abspath(__file__))
    found = [os.path.join(here, SONAME)]
    libdir = _installed_libdir()
    if libdir:
        found.append(os.path.join(libdir, SONAME))
    # A bare name: the system loader searches its own path.
    found.append(SONAME)
    return found


def _load():
    tried = []
    for path in _candidates():
        if os.sep in path and not os.path.exists(path):
            tried.append(f"{path} (no such file)")
            continue
        try:
            # CDLL, not PyDLL: every call releases the GIL.
            return ctypes.CDLL(path), os.path.abspath(path) if os.sep in path else path
        except OSError as e:
            tried.append(f"{path} ({e})")
    raise ImportError(
        "vorlix: cannot load the Vorlix library; set " + ENV_VAR + " to the path of "
        + SONAME + ". Tried: " + "; ".join(tried)
    )


def _declare(lib):
    i32, u8p, u16p = ctypes.c_int32, ctypes.c_void_p, ctypes.c_void_p
    sig = {
        "vorlix_params_from_lci": (i32, [i32, ctypes.POINTER(DecodeParams)]),
        "vorlix_decode_params": (i32, [u8p, i32, DecodeParams, u16p, i32, ctypes.POINTER(Report)]),
        "vorlix_inspect": (i32, [u8p, i32, DecodeParams, i32, ctypes.POINTER(BlockInfo), i32,
                                 ctypes.POINTER(i32), ctypes.POINTER(Report)]),
        "vorlix_encode_params": (i32, [u16p, i32, DecodeParams, u8p, i32, ctypes.POINTER(i32)]),
        "vorlix_encode_bound": (i32, [i32, DecodeParams]),
        "vorlix_strerror": (ctypes.c_char_p, [i32]),
        "vorlix_version": (ctypes.c_char_p, []),
    }
    for name, (restype, argtypes) in sig.items():
        fn = getattr(lib, name)
        fn.restype = restype
        fn.argtypes = argtypes
    return lib


lib, library_path = _load()
_declare(lib)
library_version = lib.vorlix_version().decode("ascii")
if int(library_version.split(".")[0]) != ABI_MAJOR:
    raise ImportError(
        f"vorlix: {library_path} is version {library_version}; this package needs {ABI_MAJOR}.x"
    )


def strerror(status):
    return lib.vorlix_strerror(status).decode("utf-8", "replace")
