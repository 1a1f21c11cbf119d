"""Where the package finds the library."""

import os
import shutil
import subprocess
import sys
import tempfile
import unittest

import vorlix

PACKAGE = os.path.dirname(vorlix.__file__)
PROBE = "import vorlix; print(vorlix.library_path); print(vorlix.decode(b'', 0x22).size)"


class Loading(unittest.TestCase):
    def probe(self, pythonpath, **env):
        full = {k: v for k, v in os.environ.items()
                if k not in ("VORLIX_LIBRARY", "LD_LIBRARY_PATH", "PYTHONPATH")}
        full["PYTHONPATH"] = pythonpath
        full.update(env)
        return subprocess.run([sys.executable, "-c", PROBE], env=full, capture_output=True,
                              text=True, cwd=tempfile.gettempdir())

    def test_places(self):
        with tempfile.TemporaryDirectory() as d:
            beside = os.path.join(d, "beside")
            shutil.copytree(PACKAGE, os.path.join(beside, "vorlix"),
                            ignore=shutil.ignore_patterns("__pycache__", "_install.py",
                                                          "libVorlix*"))
            copy = os.path.join(beside, "vorlix", "libVorlix.so.1")
            shutil.copy(vorlix.library_path, copy)
            elsewhere = os.path.join(d, "elsewhere.so")
            shutil.copy(vorlix.library_path, elsewhere)
            system = os.path.join(d, "system", "libVorlix.so.1")
            os.mkdir(os.path.dirname(system))
            shutil.copy(vorlix.library_path, system)
            cases = [
                ("next to the package", beside, {}, copy),
                ("environment variable wins", beside, {"VORLIX_LIBRARY": elsewhere}, elsewhere),
                ("system loader path", os.path.dirname(PACKAGE),
                 {"LD_LIBRARY_PATH": os.path.dirname(system)}, "libVorlix.so.1"),
            ]
            for name, path, env, expected in cases:
                with self.subTest(name):
                    r = self.probe(path, **env)
                    self.assertEqual(r.returncode, 0, r.stderr)
                    where, size = r.stdout.split()
                    self.assertEqual(size, "0")
                    if os.sep in expected:
                        self.assertEqual(os.path.realpath(where), os.path.realpath(expected))
                    else:
                        self.assertEqual(where, expected)

    def test_wrong_setting_is_reported_not_bypassed(self):
        # Even with a usable library next to the package, a wrong setting fails.
        r = self.probe(os.path.dirname(PACKAGE), VORLIX_LIBRARY="/nonexistent/libVorlix.so.1")
        self.assertNotEqual(r.returncode, 0)
        self.assertIn("VORLIX_LIBRARY", r.stderr)
        self.assertIn("/nonexistent/libVorlix.so.1", r.stderr)


if __name__ == "__main__":
    unittest.main()
