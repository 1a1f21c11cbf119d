"""The package's types, checked with the system's mypy: the stubs pass
mypy --strict, a typed program that uses the API as documented passes too
(and runs), one that misuses it draws exactly the errors marked in it, and
stubtest finds the stubs true to the built extension and modules."""

import importlib.util
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

import vorlix

PROGRAMS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "typing")
# The folder that holds the package under test, its stubs and py.typed beside it.
PACKAGE_ROOT = os.path.dirname(os.path.dirname(os.path.abspath(vorlix.__file__)))
MARK = re.compile(r"#\s*error:\s*(.+?)\s*$")


@unittest.skipIf(importlib.util.find_spec("mypy") is None, "no mypy (Debian: python3-mypy)")
class Types(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.work = tempfile.mkdtemp()
        # The package under test, for mypy and for the programs run.
        path = os.environ.get("PYTHONPATH")
        cls.env = dict(os.environ, MYPYPATH=PACKAGE_ROOT,
                       PYTHONPATH=PACKAGE_ROOT + (os.pathsep + path if path else ""))

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.work, ignore_errors=True)

    def mypy(self, *args):
        """mypy --strict on args: (exit status, error lines as (path, line, text))."""
        run = subprocess.run(
            [sys.executable, "-m", "mypy", "--strict", "--no-error-summary", "--show-error-codes",
             "--cache-dir", os.path.join(self.work, "cache"), *args],
            env=self.env, cwd=self.work, capture_output=True, text=True)
        errors = []
        for line in run.stdout.splitlines():
            m = re.match(r"(.+?):(\d+): error: (.*)$", line)
            if m:
                errors.append((m.group(1), int(m.group(2)), m.group(3)))
            elif ": note: " not in line:
                self.fail(f"mypy said: {line}\n{run.stderr}")
        return run.returncode, errors

    def test_the_stubs_themselves(self):
        self.assertTrue(os.path.exists(os.path.join(PACKAGE_ROOT, "vorlix", "py.typed")))
        status, errors = self.mypy("-p", "vorlix")
        self.assertEqual(errors, [])
        self.assertEqual(status, 0)

    def test_a_program_that_uses_the_api(self):
        program = os.path.join(PROGRAMS, "uses.py")
        status, errors = self.mypy(program)
        self.assertEqual(errors, [])
        self.assertEqual(status, 0)
        ran = subprocess.run([sys.executable, program], capture_output=True, text=True,
                             env=self.env, cwd=self.work)
        self.assertEqual((ran.returncode, ran.stdout.strip()), (0, "ran"), ran.stderr)

    def test_a_program_that_misuses_it(self):
        program = os.path.join(PROGRAMS, "misuses.py")
        with open(program) as f:
            expected = {n: m.group(1) for n, line in enumerate(f, 1) if (m := MARK.search(line))}
        self.assertGreater(len(expected), 10)
        status, errors = self.mypy(program)
        self.assertEqual(status, 1)
        found = {}
        for _, line, text in errors:
            found.setdefault(line, []).append(text)
        self.assertEqual(sorted(found), sorted(expected), "lines with errors")
        for line, text in expected.items():
            with self.subTest(line=line):
                self.assertTrue(any(text in t for t in found[line]), (text, found[line]))

    def test_stubtest_against_the_built_module(self):
        config, allowlist = (os.path.join(self.work, n) for n in ("stubtest.ini", "allowlist"))
        with open(config, "w") as f:
            f.write("[mypy]\n")
        with open(allowlist, "w") as f:
            # The codec's module imports numcodecs, an optional dependency.
            f.write("" if importlib.util.find_spec("numcodecs") else "vorlix.numcodecs\n")
        run = subprocess.run([sys.executable, "-m", "mypy.stubtest", "vorlix",
                              "--mypy-config-file", config, "--allowlist", allowlist],
                             env=self.env, cwd=self.work, capture_output=True, text=True)
        self.assertEqual(run.returncode, 0, run.stdout + run.stderr)
        self.assertIn("Success", run.stdout)


if __name__ == "__main__":
    unittest.main()
