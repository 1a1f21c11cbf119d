"""The szip libraries under test, and child processes that load one of them.

HDF5 and netCDF find `libsz.so.2` through the loader, so a library is chosen
by the folder put first on LD_LIBRARY_PATH in a child process:
  - "debian": the system's libsz.so.2 (libaec's szip library), nothing added;
  - "ours": the folder named by VORLIX_SZ_DIR, which holds our libsz.so.2.
Each child reports the libsz.so.2 it really mapped, and the parent checks it,
so a test never passes on the wrong library.
"""

import ctypes
import json
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

import datasets

HERE = os.path.dirname(os.path.abspath(__file__))
SONAME = "libsz.so.2"
OURS_ENV = "VORLIX_SZ_DIR"
SIDES = ("debian", "ours")


def label(side):
    return "Debian's libsz" if side == "debian" else "our libsz"


def ours_dir():
    return os.environ.get(OURS_ENV, "")


def missing(side):
    """Why a side cannot be tested here, or None."""
    if side == "ours":
        d = ours_dir()
        if not d:
            return (f"our szip library is not built yet: set {OURS_ENV} to the folder that holds "
                    f"our {SONAME}")
        if not os.path.exists(os.path.join(d, SONAME)):
            return f"{OURS_ENV}={d} holds no {SONAME}"
    return None


def require(*sides):
    for side in sides:
        why = missing(side)
        if why:
            raise unittest.SkipTest(why)


def library_path(side):
    """The file of a side's libsz.so.2, resolved."""
    if side == "ours":
        return os.path.realpath(os.path.join(ours_dir(), SONAME))
    return _system_library()


def _system_library(soname=SONAME):
    """A system library (libsz.so.2 unless named), as the loader's cache names it."""
    r = subprocess.run(["/sbin/ldconfig", "-p"], capture_output=True, text=True)
    for line in r.stdout.splitlines():
        name, _, path = line.strip().partition(" => ")
        if name.startswith(soname + " "):
            return os.path.realpath(path)
    raise unittest.SkipTest(f"the system has no {soname} (install libsz2, libaec0)")


class _DlInfo(ctypes.Structure):
    _fields_ = [("dli_fname", ctypes.c_char_p), ("dli_fbase", ctypes.c_void_p),
                ("dli_sname", ctypes.c_char_p), ("dli_saddr", ctypes.c_void_p)]


def loaded_path(lib):
    """The file a loaded szip library came from (the loader may have found it
    by its SONAME, through a link of another name)."""
    info = _DlInfo()
    addr = ctypes.cast(lib.SZ_BufftoBuffCompress, ctypes.c_void_p)
    if not ctypes.CDLL(None).dladdr(addr, ctypes.byref(info)):
        return None
    return os.path.realpath(info.dli_fname.decode())


def current():
    """The libsz.so.2 this process uses (loading it if nothing has yet)."""
    return loaded_path(ctypes.CDLL(SONAME))


def _child_env(side, folder):
    """The environment of a child that loads side's library: our folder
    first on LD_LIBRARY_PATH for "ours", left out for the other side."""
    env = dict(os.environ)
    paths = [p for p in env.get("LD_LIBRARY_PATH", "").split(":") if p and p != folder]
    if side == "ours":
        paths.insert(0, folder)
    env["LD_LIBRARY_PATH"] = ":".join(paths)
    env["PYTHONDONTWRITEBYTECODE"] = "1"
    return env


def child_env(side):
    return _child_env(side, ours_dir())


def check_loaded(side, loaded):
    """Fails unless a child mapped the library of its side."""
    if loaded is None:
        raise AssertionError(f"the {side} child loaded no {SONAME}")
    want = library_path(side)
    if loaded != want:
        raise AssertionError(f"the {side} child loaded {loaded}, not {want}")


def _run_worker(side, env, worker, args, timeout):
    """Runs `python3 worker args...` beside this file in env; returns the
    JSON reply on its last line of output."""
    r = subprocess.run([sys.executable, os.path.join(HERE, worker), *map(str, args)],
                       env=env, capture_output=True, text=True, timeout=timeout)
    if r.returncode != 0:
        raise AssertionError(f"{worker} {' '.join(map(str, args))} under {side} failed "
                             f"({r.returncode}):\n{r.stderr[-4000:]}")
    return json.loads(r.stdout.strip().splitlines()[-1])


def run_child(side, worker, *args, timeout=300):
    """Runs `python3 worker.py args...` under a side; returns its JSON reply."""
    reply = _run_worker(side, child_env(side), worker, args, timeout)
    check_loaded(side, reply.get("libsz"))
    return reply


def run_tool(side, *cmd, timeout=300):
    """Runs an HDF5 or netCDF command-line tool under a side."""
    return subprocess.run(list(map(str, cmd)), env=child_env(side), capture_output=True,
                          timeout=timeout)


def available():
    return [s for s in SIDES if not missing(s)]


class Interchange:
    """Mixed into the HDF5 and netCDF test cases: the file of every case,
    written once through each side by the worker, and the four pairs of
    writer and reader. A subclass names its `kind` (h5 or nc) and defines
    check_pair(writer, reader)."""

    kind = None
    cases = datasets.CASES

    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp(prefix=f"vorlix-{cls.kind}-")
        cls.plan = os.path.join(cls.tmp, "cases.npz")
        cls.expected = datasets.save(cls.plan, cls.cases)
        cls.files = {}

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.tmp, ignore_errors=True)

    def written(self, side):
        """The file of every case, written through a side (once)."""
        require(side)
        if side not in self.files:
            path = os.path.join(self.tmp, f"by-{side}.{self.kind}")
            run_child(side, "worker.py", f"{self.kind}write", path, self.plan)
            self.files[side] = path
        return self.files[side]

    def tool_copies(self, tool, options, plain):
        """(writer, reader, file): a copy of the plain file that a command-line
        tool compressed under each writer, for each reader."""
        for writer in available():
            packed = os.path.join(self.tmp, f"{tool}-by-{writer}.{self.kind}")
            r = run_tool(writer, tool, *options, plain, packed)
            if r.returncode != 0:
                raise AssertionError(f"{tool} under {label(writer)}: {r.stderr.decode()[-2000:]}")
            for reader in available():
                yield writer, reader, packed

    def check_compressed(self, reply, case, writer):
        """Every chunk of a case that a reader's worker saw is compressed
        (the writer's library took the parameters), unless szip could not
        fit it."""
        raw = reply["raw_chunks"][case.name]
        if case.signal == "noise":
            self.assertGreater(raw, 0)
        else:
            self.assertEqual(raw, 0, f"{case.name}: chunks stored raw by {label(writer)}")

    def test_debian_to_debian(self):
        self.check_pair("debian", "debian")

    def test_debian_to_ours(self):
        self.check_pair("debian", "ours")

    def test_ours_to_debian(self):
        self.check_pair("ours", "debian")

    def test_ours_to_ours(self):
        self.check_pair("ours", "ours")
