"""Calls release the GIL: a decode runs while other threads run Python."""

import ctypes
import os
import sys
import threading
import time
import unittest
from concurrent.futures import ThreadPoolExecutor

import numpy as np

import vorlix
from vorlix import _native


class GilReleased(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        # A packet that takes tens of milliseconds to decode in one call.
        cls.packet = np.random.default_rng(1).integers(0, 256, 8 << 20, dtype=np.uint8).tobytes()
        cls.capacity = 4 << 20
        cls.out = np.empty(cls.capacity, dtype=np.uint16)

    def seen_inside(self, call, attempts=10):
        """Whether another thread ran Python code while call() was running.

        With a huge switch interval the main thread never gives up the GIL
        on its own, so the waiting thread can only run inside call() if
        call() releases the GIL.
        """
        old = sys.getswitchinterval()
        sys.setswitchinterval(1000.0)
        try:
            for _ in range(attempts):
                state = {"in_call": False}
                seen = []
                go = threading.Event()

                def watcher():
                    go.wait()
                    seen.append(state["in_call"])

                t = threading.Thread(target=watcher)
                t.start()  # returns once the watcher waits on go
                state["in_call"] = True
                go.set()
                call()
                state["in_call"] = False
                t.join()
                if seen[0]:
                    return True
            return False
        finally:
            sys.setswitchinterval(old)

    def test_decode_runs_beside_python_code(self):
        call = lambda: vorlix.decode(self.packet, 0x22, out=self.out)
        self.assertTrue(self.seen_inside(call))

    def test_the_probe_sees_a_call_that_holds_the_gil(self):
        # The same function through PyDLL keeps the GIL: the probe must say so,
        # or the test above would prove nothing.
        held = ctypes.PyDLL(vorlix.library_path).vorlix_decode_params
        held.restype = ctypes.c_int32
        held.argtypes = _native.lib.vorlix_decode_params.argtypes
        rec = vorlix._c_params(vorlix.params(0x22))
        report = _native.Report()

        def call():
            status = held(self.packet, len(self.packet), rec, self.out.ctypes.data,
                          self.capacity, ctypes.byref(report))
            self.assertEqual((status, report.samples), (0, self.capacity))

        self.assertFalse(self.seen_inside(call, attempts=2))


class Parallel(unittest.TestCase):
    def test_threads_decode_correctly_side_by_side(self):
        rng = np.random.default_rng(2)
        series = [np.clip(30000 + np.cumsum(rng.integers(-60, 61, vorlix.MAX_SAMPLES)), 0, 65535)
                  .astype(np.uint16) for _ in range(16)]
        packets = [vorlix.encode(x, 0x24) for x in series]
        jobs = [i % len(packets) for i in range(400)]

        def run(i):
            return np.array_equal(vorlix.decode(packets[i], 0x24, samples=vorlix.MAX_SAMPLES),
                                  series[i])

        t0 = time.perf_counter()
        serial = [run(i) for i in jobs]
        t1 = time.perf_counter()
        with ThreadPoolExecutor(4) as pool:
            threaded = list(pool.map(run, jobs))
        t2 = time.perf_counter()
        self.assertTrue(all(serial) and all(threaded))
        # Reported, not asserted: the figure depends on the machine's load.
        print(f"\n{len(jobs)} packets of {vorlix.MAX_SAMPLES} samples: serial {t1 - t0:.3f} s, "
              f"4 threads {t2 - t1:.3f} s, speed-up {(t1 - t0) / (t2 - t1):.2f} "
              f"on {os.cpu_count()} CPUs", file=sys.stderr)


if __name__ == "__main__":
    unittest.main()
