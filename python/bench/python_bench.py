#!/usr/bin/env python3
"""What a call from Python costs, and how threads decode side by side.

    PYTHONPATH=build/python VORLIX_LIBRARY=build/src/libVorlix.so.1 \\
        python3 python/bench/python_bench.py [--rounds 5] [--packets 6400] [--peer PATH]

Prints, with the load average before and after:
  - the time of one call on a 16-sample packet, beside zlib.decompress of
    the same 32 bytes in the same run;
  - packets of 32768 samples decoded by 1, 2, 4 and 8 threads, each thread
    decoding its share of the packets in a loop: the median over rounds (the
    thread counts take turns in every round) and the speed-up over 1 thread,
    beside the same packets decoded by the threads of a C program
    (vorlix_threads_peer, built beside the package) right after;
  - the same packets through a ThreadPoolExecutor, one task per packet and
    one task per 64 packets;
  - one thread keeping every result: new arrays (memory the system must
    hand over page by page) against rows of one array filled beforehand.
"""

import argparse
import os
import platform
import statistics
import struct
import subprocess
import sys
import tempfile
import threading
import time
import timeit
import zlib

# NumPy's BLAS starts a thread per core that spins for a while after import;
# it would compete with the threads measured here.
os.environ.setdefault("OPENBLAS_NUM_THREADS", "1")

import numpy as np  # noqa: E402

import vorlix  # noqa: E402
from concurrent.futures import ThreadPoolExecutor  # noqa: E402

LCI = 0x22
N = vorlix.MAX_SAMPLES


def load():
    return "{:.2f} {:.2f} {:.2f}".format(*os.getloadavg())


def instrument_like(n, seed):
    rng = np.random.default_rng(seed)
    t = np.arange(n)
    x = 30000 + 6000 * np.sin(t / 400) + np.cumsum(rng.integers(-40, 41, n))
    return np.clip(np.rint(x), 0, 65535).astype(np.uint16)


def per_call(calls, repeat):
    x = instrument_like(16, 1)
    packet = vorlix.encode(x, LCI)
    z = zlib.compress(x.tobytes())
    out = np.empty(16, np.uint16)
    cases = [
        ("vorlix.decode(packet, 0x22, samples=16)",
         lambda: vorlix.decode(packet, LCI, samples=16)),
        ("vorlix.decode(packet, 0x22, out=out)", lambda: vorlix.decode(packet, LCI, out=out)),
        ("vorlix.decode(packet, 0x22)  [capacity 32768]", lambda: vorlix.decode(packet, LCI)),
        ("vorlix.decode(packet, 0x22, samples=16, report=True)",
         lambda: vorlix.decode(packet, LCI, samples=16, report=True)),
        ("zlib.decompress (the same 32 bytes)", lambda: zlib.decompress(z)),
    ]
    results = {}
    for name, call in cases:
        results[name] = min(timeit.repeat(call, number=calls, repeat=repeat)) / calls * 1e6
    ref = results[cases[-1][0]]
    print(f"One call on a {len(packet)}-byte packet of 16 samples "
          f"(best of {repeat} runs of {calls} calls):")
    for name, us in results.items():
        print(f"  {name:55s} {us:6.2f} us  ({us / ref:.2f} x zlib)")


def threaded(packets, threads, count):
    """Seconds for `threads` threads to decode `count` packets, each its share."""
    share = count // threads
    start = threading.Barrier(threads + 1)

    def work(k):
        start.wait()
        for i in range(share):
            vorlix.decode(packets[(k + i) % len(packets)], LCI, samples=N)

    pool = [threading.Thread(target=work, args=(k,)) for k in range(threads)]
    for t in pool:
        t.start()
    start.wait()
    t0 = time.perf_counter()
    for t in pool:
        t.join()
    return (time.perf_counter() - t0) / (share * threads)


def c_peer(path, packets, count, rounds):
    """{threads: seconds per packet} of the C peer, or None without it."""
    if not path or not os.path.exists(path):
        return None
    with tempfile.NamedTemporaryFile(suffix=".pkts") as f:
        for p in packets:
            f.write(struct.pack("<I", len(p)) + p)
        f.flush()
        r = subprocess.run([path, f.name, str(count), str(rounds), hex(LCI), str(N)],
                           capture_output=True, text=True, check=True)
    return {int(t): float(s) for t, s in (line.split() for line in r.stdout.splitlines())}


def executor(packets, threads, count, chunk):
    def one(i):
        return vorlix.decode(packets[i % len(packets)], LCI, samples=N).size

    def many(first):
        return sum(one(i) for i in range(first, min(first + chunk, count)))

    with ThreadPoolExecutor(threads) as ex:
        t0 = time.perf_counter()
        if chunk == 1:
            done = sum(ex.map(one, range(count)))
        else:
            done = sum(ex.map(many, range(0, count, chunk)))
        t = time.perf_counter() - t0
    assert done == count * N
    return t / count


def kept(packets, count, rounds):
    """Seconds per packet when every result is kept: (new arrays, rows of one array)."""
    fresh, rows = [], []
    for _ in range(rounds):
        t0 = time.perf_counter()
        results = [vorlix.decode(packets[i % len(packets)], LCI, samples=N) for i in range(count)]
        fresh.append((time.perf_counter() - t0) / count)
        del results
        table = np.ones((count, N), dtype=np.uint16)  # its pages are in place from here
        t0 = time.perf_counter()
        for i in range(count):
            vorlix.decode(packets[i % len(packets)], LCI, out=table[i])
        rows.append((time.perf_counter() - t0) / count)
        del table
    return statistics.median(fresh), statistics.median(rows)


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--rounds", type=int, default=5, help="rounds of the thread figures")
    ap.add_argument("--packets", type=int, default=6400, help="packets per measurement")
    ap.add_argument("--calls", type=int, default=200000, help="calls per per-call run")
    ap.add_argument("--peer", default=os.path.join(os.path.dirname(os.path.dirname(
        os.path.abspath(vorlix.__file__))), "vorlix_threads_peer"),
        help="the C peer program (default: beside the package of a build tree)")
    args = ap.parse_args()

    print(f"vorlix {vorlix.__version__} with {vorlix.library_path} "
          f"(library {vorlix.library_version}); Python {platform.python_version()}, "
          f"NumPy {np.__version__}; {os.cpu_count()} CPUs; load average {load()}")
    per_call(args.calls, 7)

    packets = [vorlix.encode(instrument_like(N, s), LCI) for s in range(16)]
    for p, s in zip(packets, range(16)):  # every packet decodes to its samples
        assert np.array_equal(vorlix.decode(p, LCI, samples=N), instrument_like(N, s))
    counts = (1, 2, 4, 8)
    threaded(packets, 8, args.packets)  # warm up
    times = {t: [] for t in counts}
    for _ in range(args.rounds):
        for t in counts:
            times[t].append(threaded(packets, t, args.packets))
    peer = c_peer(args.peer, packets, args.packets, args.rounds)
    size = sum(map(len, packets)) / len(packets)
    print(f"\n{N}-sample packets ({size:.0f} bytes, LCI 0x22), each thread decoding its share "
          f"of {args.packets} packets; median of {args.rounds} rounds:")
    print("                  Python                          C threads (the same packets)")
    print("  threads  us/packet  Msamples/s  speed-up    us/packet  speed-up")
    base = statistics.median(times[1])
    for t in counts:
        m = statistics.median(times[t])
        line = f"  {t:7d}  {m * 1e6:9.1f}  {N / m / 1e6:10.0f}  {base / m:8.2f}"
        if peer:
            line += f"    {peer[t] * 1e6:9.1f}  {peer[1] / peer[t]:8.2f}"
        print(line)
    if not peer:
        print(f"  (no C peer at {args.peer}: build the target vorlix_threads_peer)")

    print(f"\nThe same through a ThreadPoolExecutor ({args.packets} packets):")
    print("  threads  us/packet, a task per packet  a task per 64 packets")
    for t in (1, 8):
        one = executor(packets, t, args.packets, 1)
        many = executor(packets, t, args.packets, 64)
        print(f"  {t:7d}  {one * 1e6:28.1f}  {many * 1e6:21.1f}")
    fresh, rows = kept(packets, min(args.packets, 2000), args.rounds)
    print(f"\nOne thread keeping {min(args.packets, 2000)} results: new arrays "
          f"{fresh * 1e6:.1f} us/packet, rows of an array filled beforehand "
          f"{rows * 1e6:.1f} us/packet")
    print(f"\nload average {load()}")


if __name__ == "__main__":
    sys.exit(main())
