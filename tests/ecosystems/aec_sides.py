"""The two libaec.so.0 under test, and child processes that load one of them.

ecCodes, libsz, cdo and the `aec` tool find `libaec.so.0` through the
loader, so a library is chosen by the folder put first on LD_LIBRARY_PATH in
a child process (the two cannot share one process: they have one SONAME):
  - "debian": the system's libaec.so.0, nothing added;
  - "ours": the folder named by VORLIX_AEC_DIR, which holds our libaec.so.0.
Every child says which file it mapped, and the parent checks it, so a test
never passes on the wrong library.
"""

import os
import subprocess
import unittest

import sides

SONAME = "libaec.so.0"
OURS_ENV = "VORLIX_AEC_DIR"
PEER_ENV = "VORLIX_AEC_PEER"
SIDES = ("debian", "ours")


def ours_dir():
    return os.environ.get(OURS_ENV, "")


def require(*sides):
    for side in sides:
        if side == "ours":
            d = ours_dir()
            if not d or not os.path.exists(os.path.join(d, SONAME)):
                raise unittest.SkipTest(f"set {OURS_ENV} to the folder that holds our {SONAME}")


def system_library(soname=SONAME):
    """A system library's file, as the loader's cache names it."""
    return sides._system_library(soname)


def library_path(side):
    if side == "ours":
        return os.path.realpath(os.path.join(ours_dir(), SONAME))
    return system_library()


def child_env(side):
    return sides._child_env(side, ours_dir())


def mapped(pid_maps_text):
    """The libaec files a process mapped, from the text of /proc/PID/maps."""
    return sorted({os.path.realpath(f) for f in pid_maps_text.split()
                   if "libaec" in f or "vorlix-aec" in f})


def check_mapped(side, files):
    want = library_path(side)
    if files != [want]:
        raise AssertionError(f"the {side} child mapped {files}, not [{want}]")


def run_python(side, worker, *args, timeout=600):
    """Runs `python3 worker args...` under a side; returns its JSON reply,
    whose "libaec" names the files the child mapped (checked here)."""
    require(side)
    reply = sides._run_worker(side, child_env(side), worker, args, timeout)
    check_mapped(side, reply["libaec"])
    return reply


def run_tool(side, *cmd, timeout=600):
    """Runs a program under a side (its own libaec is checked with ldd)."""
    require(side)
    env = child_env(side)
    tool = cmd[0]
    ldd = subprocess.run(["ldd", tool], env=env, capture_output=True, text=True)
    files = sorted({os.path.realpath(line.split(" => ")[1].split(" (")[0])
                    for line in ldd.stdout.splitlines() if SONAME in line and " => " in line})
    if files:  # the program needs libaec itself (else a library it loads does)
        check_mapped(side, files)
    return subprocess.run(list(map(str, cmd)), env=env, capture_output=True, timeout=timeout)


class Peer:
    """The black-box driver (aec_peer.c) in a child process under a side:
    one command a line in, one reply a line out."""

    def __init__(self, side):
        require(side)
        path = os.environ.get(PEER_ENV, "")
        if not path or not os.path.exists(path):
            raise unittest.SkipTest(f"set {PEER_ENV} to the aec_peer program")
        self.side = side
        self.proc = subprocess.Popen([path], env=child_env(side), stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE, text=True)
        loaded = self.ask("which")
        if loaded != library_path(side):
            raise AssertionError(f"the {side} peer loaded {loaded}, not {library_path(side)}")

    def ask(self, line):
        self.proc.stdin.write(line + "\n")
        self.proc.stdin.flush()
        return self.proc.stdout.readline().strip()

    def close(self):
        self.proc.stdin.close()
        self.proc.wait(timeout=60)
