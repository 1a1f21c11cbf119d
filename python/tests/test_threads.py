"""Calls on large packets release the GIL: a decode runs while other threads
run Python, and threads decode side by side."""

import ctypes
import os
import sys
import threading
import time
import unittest
from concurrent.futures import ThreadPoolExecutor

import numpy as np

import vorlix


def seen_inside(call, attempts=10):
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


class GilReleased(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        # A packet that takes tens of milliseconds to decode in one call.
        cls.packet = np.random.default_rng(1).integers(0, 256, 8 << 20, dtype=np.uint8).tobytes()
        cls.capacity = 4 << 20
        cls.out = np.empty(cls.capacity, dtype=np.uint16)

    def test_decode_runs_beside_python_code(self):
        call = lambda: vorlix.decode(self.packet, 0x22, out=self.out, samples=self.capacity)
        self.assertTrue(seen_inside(call))

    def test_the_probe_sees_a_call_that_holds_the_gil(self):
        # The library's decoder called through ctypes.PyDLL keeps the GIL:
        # the probe must say so, or the test above would prove nothing.
        class Params(ctypes.Structure):
            _fields_ = [(name, ctypes.c_int32) for name in
                        ("block_size", "resolution", "ref_interval", "segment_size", "mode")]

        held = ctypes.PyDLL(vorlix.library_path).vorlix_decode_params
        held.restype = ctypes.c_int32
        held.argtypes = [ctypes.c_char_p, ctypes.c_int32, Params, ctypes.c_void_p,
                         ctypes.c_int32, ctypes.c_void_p]
        rec = Params(16, 16, 64, 64, 0)
        report = (ctypes.c_uint32 * 16)()

        def call():
            status = held(self.packet, len(self.packet), rec, self.out.ctypes.data,
                          self.capacity, report)
            self.assertEqual((status, report[0]), (0, self.capacity))

        self.assertFalse(seen_inside(call, attempts=2))

    def test_encode_runs_beside_python_code(self):
        x = np.random.default_rng(4).integers(0, 65536, vorlix.MAX_SAMPLES).astype(np.uint16)

        def encodes():
            # Calls for a tenth of a second, however fast one is: a busy
            # machine may wake the watcher only milliseconds later.
            end = time.perf_counter() + 0.1
            while time.perf_counter() < end:
                vorlix.encode(x, 0x11)

        self.assertTrue(seen_inside(encodes))


def packets(count, seed=2):
    rng = np.random.default_rng(seed)
    series = [np.clip(30000 + np.cumsum(rng.integers(-60, 61, vorlix.MAX_SAMPLES)), 0, 65535)
              .astype(np.uint16) for _ in range(count)]
    return series, [vorlix.encode(x, 0x24) for x in series]


class Parallel(unittest.TestCase):
    def test_threads_decode_correctly_side_by_side(self):
        series, coded = packets(16)
        jobs = [i % len(coded) for i in range(400)]

        def decode(i):
            return vorlix.decode(coded[i], 0x24, samples=vorlix.MAX_SAMPLES)

        def share(k, threads, results):
            for j in range(k, len(jobs), threads):
                results[j] = decode(jobs[j])

        def right(results):
            return all(np.array_equal(y, series[i]) for y, i in zip(results, jobs))

        t0 = time.perf_counter()
        serial = [decode(i) for i in jobs]
        t1 = time.perf_counter()
        threaded = [None] * len(jobs)
        pool = [threading.Thread(target=share, args=(k, 4, threaded)) for k in range(4)]
        for t in pool:
            t.start()
        for t in pool:
            t.join()
        t2 = time.perf_counter()
        with ThreadPoolExecutor(4) as executor:
            pooled = list(executor.map(decode, jobs))
        self.assertTrue(right(serial) and right(threaded) and right(pooled))
        # Reported, not asserted: the figure depends on the machine's load
        # (python/bench/python_bench.py measures it properly).
        print(f"\n{len(jobs)} packets of {vorlix.MAX_SAMPLES} samples: serial {t1 - t0:.3f} s, "
              f"4 threads {t2 - t1:.3f} s, speed-up {(t1 - t0) / (t2 - t1):.2f} "
              f"on {os.cpu_count()} CPUs", file=sys.stderr)

    def test_a_thread_that_goes_on_to_other_work(self):
        # One thread decodes, then keeps the GIL busy with Python work while
        # the others decode: nothing stalls, every sample is right.
        series, coded = packets(8, seed=5)
        stop = threading.Event()
        outcome = []

        def busy():
            vorlix.decode(coded[0], 0x24, samples=vorlix.MAX_SAMPLES)
            n = 0
            while not stop.is_set():
                n += 1

        def decoder(k):
            outcome.append(all(
                np.array_equal(vorlix.decode(coded[i % 8], 0x24, samples=vorlix.MAX_SAMPLES),
                               series[i % 8]) for i in range(k, k + 100)))

        other = threading.Thread(target=busy)
        other.start()
        pool = [threading.Thread(target=decoder, args=(k,)) for k in range(3)]
        for t in pool:
            t.start()
        for t in pool:
            t.join(120)
        stop.set()
        other.join()
        self.assertEqual(outcome, [True] * 3)

    def test_threads_encode_correctly_side_by_side(self):
        series, coded = packets(8, seed=6)
        with ThreadPoolExecutor(4) as executor:
            again = list(executor.map(lambda x: vorlix.encode(x, 0x24), series * 4))
        self.assertEqual(again, coded * 4)


if __name__ == "__main__":
    unittest.main()
