"""pip install as a Python user does it: from a fresh git clone of this tree
(what is committed), into a venv that sees the system's packages, with no
index and no build isolation, so that nothing is fetched: setuptools and
numpy are the system's (Debian's). The package is then imported and used in
a process whose current folder is outside both trees, with nothing pointing
it to a build: it must find the library it bundles, and its types."""

import os
import shutil
import subprocess
import sys
import tempfile
import textwrap
import unittest

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))

PROBE = textwrap.dedent("""
    import importlib.metadata, os, sys
    import numpy as np
    import vorlix
    here = os.path.dirname(vorlix.__file__)
    assert vorlix.library_path == os.path.join(here, "libVorlix.so.1"), vorlix.library_path
    assert here.startswith(sys.prefix), (here, sys.prefix)
    assert os.path.exists(os.path.join(here, "py.typed"))
    clone = sys.argv[1]
    packet = open(os.path.join(clone, "examples", "instrument.pkt"), "rb").read()
    want = np.fromfile(os.path.join(clone, "examples", "instrument.u16"), "<u2")
    assert (vorlix.decode(packet, 0x22, samples=want.size) == want).all()
    x = np.arange(100000) % 4093
    stream, ix = vorlix.encode_format(x, 12, 16, 128, index=True, threads=2)
    assert (vorlix.decode_format(stream, 12, 16, 128)[:x.size] == x).all()
    assert (vorlix.decode_range(stream, 5000, 10, index=ix) == x[5000:5010]).all()
    codecs = importlib.metadata.entry_points(group="numcodecs.codecs")
    assert [e.value for e in codecs if e.name == "vorlix"] == ["vorlix.numcodecs:Vorlix"]
    print(vorlix.library_version, vorlix.library_path)
""")

TYPED = textwrap.dedent("""
    import numpy as np
    import numpy.typing as npt
    import vorlix
    y: npt.NDArray[np.uint16] = vorlix.decode(b"", 0x22)
""")


def clean_environment(**extra):
    """The environment without anything that points Python, the loader or pip
    elsewhere (an index, a folder of wheels, a build's package or library)."""
    env = {k: v for k, v in os.environ.items()
           if not k.startswith("PIP_") and k not in
           ("PYTHONPATH", "PYTHONHOME", "VORLIX_LIBRARY", "LD_LIBRARY_PATH", "MYPYPATH")}
    env.update(PIP_CONFIG_FILE=os.devnull, PIP_NO_INPUT="1", PIP_DISABLE_PIP_VERSION_CHECK="1",
               **extra)
    return env


@unittest.skipUnless(shutil.which("git") and os.path.exists(os.path.join(ROOT, ".git")),
                     "not in a git work tree")
class PipInstall(unittest.TestCase):
    def run_in(self, cwd, *command, env):
        run = subprocess.run(command, cwd=cwd, env=env, capture_output=True, text=True)
        self.assertEqual(run.returncode, 0, f"{' '.join(command)}:\n{run.stdout}\n{run.stderr}")
        return run.stdout

    def test_from_a_fresh_clone_into_a_venv(self):
        with tempfile.TemporaryDirectory() as tmp:
            clone, venv, elsewhere = (os.path.join(tmp, d) for d in ("clone", "venv", "elsewhere"))
            os.mkdir(elsewhere)
            env = clean_environment(VORLIX_BUILD_JOBS=os.environ.get("VORLIX_BUILD_JOBS", "2"))
            self.run_in(tmp, "git", "clone", "--quiet", ROOT, clone, env=env)
            self.assertFalse(os.path.exists(os.path.join(clone, "build")))
            self.run_in(tmp, sys.executable, "-m", "venv", "--system-site-packages", venv, env=env)
            python = os.path.join(venv, "bin", "python")
            out = self.run_in(clone, python, "-m", "pip", "install", "--no-build-isolation",
                              "--no-index", "./python", env=env)
            self.assertIn("Successfully installed vorlix", out)
            # numpy is the system's; pip fetched nothing and looked nowhere.
            self.assertRegex(out, r"Requirement already satisfied: numpy in /usr/")
            for fetch in ("Looking in", "Downloading", "Collecting numpy"):
                self.assertNotIn(fetch, out)
            # Used from elsewhere, its folder of sources gone: the install is whole.
            examples = os.path.join(tmp, "examples-copy")
            shutil.copytree(os.path.join(clone, "examples"), os.path.join(examples, "examples"))
            shutil.rmtree(clone)
            out = self.run_in(elsewhere, python, "-c", PROBE, examples, env=env)
            self.assertIn(os.path.join(venv, "lib"), out)
            program = os.path.join(elsewhere, "typed.py")
            with open(program, "w") as f:
                f.write(TYPED)
            out = self.run_in(elsewhere, python, "-m", "mypy", "--strict", "--no-incremental",
                              program, env=env)
            self.assertIn("Success", out)


if __name__ == "__main__":
    unittest.main()
