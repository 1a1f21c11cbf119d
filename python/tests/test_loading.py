"""Where the package finds the library, and what it says when it cannot."""

import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest
import zlib

import vorlix

PACKAGE = os.path.dirname(vorlix.__file__)
# The library that the package's own build (or install) put down for it.
from vorlix import _install  # noqa: E402
BUILD_LIBRARY = os.path.join(PACKAGE, _install.LIBDIR, "libVorlix.so.1")
PROBE = "import vorlix; print(vorlix.library_path); print(vorlix.decode(b'', 0x22).size)"


def loaded_library(pattern):
    """The path of a shared library this process has loaded."""
    with open("/proc/self/maps") as f:
        found = re.findall(r"(/\S*/" + pattern + r")\s*$", f.read(), re.M)
    return found[0] if found else None


# A real shared library without the functions: zlib, which the interpreter loads.
OTHER_LIBRARY = zlib and loaded_library(r"libz\.so[.\d]*")


class Loading(unittest.TestCase):
    def probe(self, pythonpath, cwd=None, **env):
        full = {k: v for k, v in os.environ.items()
                if k not in ("VORLIX_LIBRARY", "LD_LIBRARY_PATH", "PYTHONPATH")}
        full["PYTHONPATH"] = pythonpath
        full.update(env)
        return subprocess.run([sys.executable, "-c", PROBE], env=full, capture_output=True,
                              text=True, cwd=cwd or tempfile.gettempdir())

    def package_copy(self, where, library=None, extension=True):
        """A copy of the package in where/vorlix, with library beside it."""
        skip = ["__pycache__", "_install.py", "libVorlix*"] + ([] if extension else ["_vorlix*"])
        shutil.copytree(PACKAGE, os.path.join(where, "vorlix"),
                        ignore=shutil.ignore_patterns(*skip))
        if library:
            shutil.copy(library, os.path.join(where, "vorlix", "libVorlix.so.1"))
        return where

    def test_places(self):
        with tempfile.TemporaryDirectory() as d:
            beside = self.package_copy(os.path.join(d, "beside"), vorlix.library_path)
            copy = os.path.join(beside, "vorlix", "libVorlix.so.1")
            elsewhere = os.path.join(d, "elsewhere.so")
            shutil.copy(vorlix.library_path, elsewhere)
            system = os.path.join(d, "system", "libVorlix.so.1")
            os.mkdir(os.path.dirname(system))
            shutil.copy(vorlix.library_path, system)
            cases = [
                # name, PYTHONPATH, environment, the library expected, cwd
                ("next to the package", beside, {}, copy, None),
                ("environment variable wins", beside, {"VORLIX_LIBRARY": elsewhere}, elsewhere,
                 None),
                ("relative environment variable", beside, {"VORLIX_LIBRARY": "./elsewhere.so"},
                 elsewhere, d),
                # Also when the loader searched: the file it took, not a bare name.
                ("system loader path", self.package_copy(os.path.join(d, "alone")),
                 {"LD_LIBRARY_PATH": os.path.dirname(system)}, system, None),
                # The package takes its build's (or its prefix's) library.
                ("the build's library", os.path.dirname(PACKAGE),
                 {"LD_LIBRARY_PATH": os.path.dirname(system)}, BUILD_LIBRARY, None),
            ]
            if OTHER_LIBRARY:
                unusable = self.package_copy(os.path.join(d, "unusable"), OTHER_LIBRARY)
                cases.append(("a library without the functions is passed over", unusable,
                              {"LD_LIBRARY_PATH": os.path.dirname(system)}, system, None))
            for name, path, env, expected, cwd in cases:
                with self.subTest(name):
                    r = self.probe(path, cwd=cwd, **env)
                    self.assertEqual(r.returncode, 0, r.stderr)
                    where, size = r.stdout.split()
                    self.assertEqual(size, "0")
                    self.assertTrue(os.path.isabs(where), where)
                    self.assertEqual(os.path.realpath(where), os.path.realpath(expected))

    def test_what_import_says_when_it_cannot(self):
        with tempfile.TemporaryDirectory() as d:
            text = os.path.join(d, "notes.txt")
            with open(text, "w") as f:
                f.write("not a library\n")
            bare = self.package_copy(os.path.join(d, "bare"), extension=False)
            cases = [
                # name, PYTHONPATH, environment, texts the error must contain
                # Even with a usable library next to the package, a wrong setting fails.
                ("no such file", os.path.dirname(PACKAGE),
                 {"VORLIX_LIBRARY": "/nonexistent/libVorlix.so.1"},
                 ["VORLIX_LIBRARY", "/nonexistent/libVorlix.so.1 (no such file)"]),
                ("not a library", os.path.dirname(PACKAGE), {"VORLIX_LIBRARY": text},
                 ["ImportError", "cannot load the Vorlix library", text]),
                ("no extension module", bare, {"VORLIX_LIBRARY": vorlix.library_path},
                 ["ImportError", "vorlix._vorlix"]),
            ]
            if OTHER_LIBRARY:
                cases.append(("a library without the functions", os.path.dirname(PACKAGE),
                              {"VORLIX_LIBRARY": OTHER_LIBRARY},
                              ["ImportError", "cannot load the Vorlix library", OTHER_LIBRARY,
                               "lacks vorlix_"]))
            for name, path, env, texts in cases:
                with self.subTest(name):
                    r = self.probe(path, **env)
                    self.assertNotEqual(r.returncode, 0)
                    for text in texts:
                        self.assertIn(text, r.stderr)
                    self.assertNotIn("AttributeError", r.stderr)


if __name__ == "__main__":
    unittest.main()
