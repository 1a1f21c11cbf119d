"""Finding and loading libVorlix.

The calls go through the extension module vorlix._vorlix, which opens the
library found here and looks up its functions. Only the quiet functions
(vorlix_*) are used: they never write to the console, so a Python program
keeps its own stdout and stderr.

The library is looked for, in this order:
  1. the file named by the environment variable VORLIX_LIBRARY (when set,
     nothing else is tried, so a wrong setting is reported, not bypassed);
  2. libVorlix.so.1 next to this package;
  3. the library directory of the prefix this package was installed into
     (in a build tree: that build's library);
  4. the system loader's search path (LD_LIBRARY_PATH, ld.so.cache).
A file that exists but cannot serve (not a library, or one without the
functions this package calls) is passed over for the next place.
"""

import os

try:
    from . import _vorlix
except ImportError as e:
    raise ImportError(
        "vorlix: the extension module vorlix._vorlix is missing or cannot be loaded "
        f"({e}); use the package of a build tree (PYTHONPATH=build/python) or an installed "
        "one (cmake --install)") from e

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
ERR_RANGE = -6      # a sample outside the format's n-bit range
ERR_TRUNCATED = -7  # a standard stream that ends before its count of samples
ERR_DATA = -8       # a standard stream with a code no encoder of its format writes
ERR_INDEX = -9      # an index that is damaged, cut short or of an unknown version
ERR_MISMATCH = -10  # the stream disagrees with its index (damage, or another stream's or format's index)
ERR_LIMIT = -11     # a block longer than the chunked decoder holds
STREAM_WINDOW = 65536  # the bytes of one block the chunked decoder holds
# This package's own code for a damaged packet: the library tells damage in
# its packet report, never by a status, so no library status can equal it.
ERR_DAMAGED = -100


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
            return os.path.abspath(_vorlix.load(path))
        except OSError as e:
            tried.append(f"{path} ({e})")
    raise ImportError(
        "vorlix: cannot load the Vorlix library; set " + ENV_VAR + " to the path of "
        + SONAME + ". Tried: " + "; ".join(tried)
    )


library_path = _load()
library_version = _vorlix.version()
if int(library_version.split(".")[0]) != ABI_MAJOR:
    raise ImportError(
        f"vorlix: {library_path} is version {library_version}; this package needs {ABI_MAJOR}.x"
    )


def strerror(status):
    """The text for a status code: the library's, or this package's for ERR_DAMAGED."""
    if status == ERR_DAMAGED:
        return "damaged packet: it ends inside a block, or holds fewer samples than expected"
    return _vorlix.strerror(status)
