"""The build of `pip install ./python`: the extension module vorlix._vorlix,
and beside it in the package the library libVorlix.so.1, compiled from the
sources of the tree this folder belongs to (../src, ../include) with the
flags and version script of the CMake build. The package finds the library
beside it before anywhere else, so that what pip installs is whole.

The version, the library's sources, its major version and the extension
module's sources come from the CMake files, so there is one list of them.
VORLIX_BUILD_JOBS sets how many compilers run at once (default: the
processors this process may use); CXX, CXXFLAGS and LDFLAGS are honoured as
usual.
"""

import os
import re
import shlex
import subprocess
import sysconfig
from concurrent.futures import ThreadPoolExecutor

import numpy
from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
SRC = os.path.join(ROOT, "src")
INCLUDE = os.path.join(ROOT, "include")


def _read(*path):
    try:
        with open(os.path.join(ROOT, *path)) as f:
            return f.read()
    except OSError:
        raise SystemExit(f"vorlix: {os.path.join(ROOT, *path)} is missing: build the package "
                         f"from the project's tree (pip install ./python in a clone)") from None


def project_version():
    return re.search(r"project\(Vorlix\s+VERSION\s+([\d.]+)", _read("CMakeLists.txt")).group(1)


def library_sources():
    """The library's sources as src/CMakeLists.txt lists them."""
    block = re.search(r"set\(VORLIX_SOURCES(.*?)\)", _read("src", "CMakeLists.txt"), re.S).group(1)
    return [os.path.join(SRC, *name.split("/"))
            for name in re.findall(r"CMAKE_CURRENT_SOURCE_DIR\}/([\w/]+\.cpp)", block)]


def extension_sources():
    """The extension module's sources as python/CMakeLists.txt lists them."""
    with open(os.path.join(HERE, "CMakeLists.txt")) as f:
        block = re.search(r"set\(VORLIX_PYTHON_EXT_SOURCES(.*?)\)", f.read(), re.S).group(1)
    return block.split()


def library_headers():
    found = [os.path.join(INCLUDE, "vorlix.h"), os.path.join(INCLUDE, "vorlix_host.h"),
             os.path.join(SRC, "vorlix.map")]
    for folder, _, files in os.walk(SRC):
        found += [os.path.join(folder, f) for f in files if f.endswith(".hpp")]
    return found


class BuildWithLibrary(build_ext):
    """build_ext, then the library into the folder of the extension module."""

    def run(self):
        super().run()
        self.build_library()

    def library_path(self):
        folder = os.path.dirname(self.get_ext_fullpath("vorlix._vorlix"))
        return os.path.join(folder, f"libVorlix.so.{project_version().split('.')[0]}")

    def get_outputs(self):
        return super().get_outputs() + [self.library_path()]

    def build_library(self):
        cxx = shlex.split(os.environ.get("CXX") or sysconfig.get_config_var("CXX") or "c++")
        flags = ["-std=c++20", "-O2", "-DNDEBUG", "-fPIC", "-pthread", "-fvisibility=hidden",
                 "-fvisibility-inlines-hidden", "-DVORLIX_BUILDING_LIBRARY", "-I" + INCLUDE,
                 "-I" + SRC, *shlex.split(os.environ.get("CXXFLAGS", ""))]
        objects_dir = os.path.join(self.build_temp, "libVorlix")
        os.makedirs(objects_dir, exist_ok=True)
        newest_header = max(os.path.getmtime(h) for h in library_headers())
        jobs = int(os.environ.get("VORLIX_BUILD_JOBS") or 0) or self.parallel or \
            len(os.sched_getaffinity(0))

        def compile_one(source):
            # Named by the path under src/: two folders may hold files of one name.
            obj = os.path.join(objects_dir, os.path.relpath(source, SRC)[:-4].replace(os.sep, "_") + ".o")
            if not (os.path.exists(obj) and os.path.getmtime(obj) >=
                    max(os.path.getmtime(source), newest_header)):
                self.announce(f"compiling {os.path.relpath(source, ROOT)}", level=2)
                subprocess.run([*cxx, *flags, "-c", source, "-o", obj], check=True)
            return obj

        with ThreadPoolExecutor(max_workers=max(1, int(jobs))) as pool:
            objects = list(pool.map(compile_one, library_sources()))
        target = self.library_path()
        os.makedirs(os.path.dirname(target), exist_ok=True)
        major = project_version().split(".")[0]
        subprocess.run([*cxx, "-shared", "-pthread", "-o", target, *objects,
                        f"-Wl,-soname,libVorlix.so.{major}",
                        "-Wl,--version-script=" + os.path.join(SRC, "vorlix.map"),
                        "-Wl,--no-undefined", *shlex.split(os.environ.get("LDFLAGS", ""))],
                       check=True)


setup(
    version=project_version(),
    ext_modules=[Extension(
        "vorlix._vorlix",
        sources=extension_sources(),
        depends=["vorlix/_common.h", os.path.join(INCLUDE, "vorlix.h"), os.path.join(INCLUDE, "vorlix_host.h")],
        include_dirs=[INCLUDE, numpy.get_include()],
        libraries=["dl"],
        extra_compile_args=["-fvisibility=hidden"],
    )],
    cmdclass={"build_ext": BuildWithLibrary},
)
