#!/usr/bin/env python3
"""One large standard stream from Python: on several threads, and in pieces.

    PYTHONPATH=build/python VORLIX_LIBRARY=build/src/libVorlix.so.1 \\
        python3 python/bench/stream_bench.py [--samples 100000000] [--rounds 3]

Prints, with the load average before and after (the machine is shared):
  - decode_format and encode_format of one stream of 16-bit samples (J 16,
    RSI 128) with threads= 1, 2, 4, 8 and one per core: the decode without
    an index (a first pass finds the intervals), with an index, and the
    encode; the decode by the index also into one array kept from call to
    call (out=: no fresh memory to fault in); the median over rounds (the
    thread counts take turns in every round) and the speed-up over the
    plain one-thread call (a new array) of the same run;
  - what building the index costs beside a decode, and decode_format
    without a count (to the stream's end: one chunked pass);
  - StreamDecoder and StreamEncoder fed pieces of 256 bytes to 16 MiB
    (samples: the same sizes in bytes of samples), the decoder both giving
    new arrays and writing into one array of 2^20 samples (decode_into),
    against decode_format and encode_format of the whole stream in the same
    run.
"""

import argparse
import os
import statistics
import time

os.environ.setdefault("OPENBLAS_NUM_THREADS", "1")  # see python_bench.py

import numpy as np  # noqa: E402

import vorlix  # noqa: E402
from python_bench import instrument_like, load  # noqa: E402

FMT = (16, 16, 128, vorlix.FMT_PREPROCESS)


def timed(call):
    t = time.perf_counter()
    call()
    return time.perf_counter() - t


def medians(calls, rounds):
    """{name: median seconds}, every call once per round, in turn."""
    times = {name: [] for name in calls}
    for _ in range(rounds):
        for name, call in calls.items():
            times[name].append(timed(call))
    return {name: statistics.median(t) for name, t in times.items()}


def decode_in_pieces(stream, count, size):
    view = memoryview(stream)
    dec = vorlix.StreamDecoder(*FMT, count=count)
    for a in range(0, len(view), size):
        dec.decode(view[a:a + size])
    dec.end()


def decode_into_pieces(stream, count, size, out):
    view = memoryview(stream)
    dec = vorlix.StreamDecoder(*FMT, count=count)
    for a in range(0, len(view), size):
        piece = view[a:a + size]
        while len(piece):
            piece = piece[dec.decode_into(piece, out)[1]:]
    dec.end()


def encode_in_pieces(x, size):
    enc = vorlix.StreamEncoder(*FMT)
    step = size // x.itemsize
    for a in range(0, x.size, step):
        enc.encode(x[a:a + step])
    enc.end()


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--samples", type=int, default=10**8)
    ap.add_argument("--rounds", type=int, default=5)
    args = ap.parse_args()
    n, rounds = args.samples, args.rounds
    cores = len(os.sched_getaffinity(0))
    print(f"load average before: {load()}; {cores} cores; {n} 16-bit samples, J 16, RSI 128")
    x = instrument_like(n, 1)
    stream, ix = vorlix.encode_format(x, *FMT, index=True)
    print(f"stream: {len(stream)} bytes, index: {len(bytes(ix))} bytes ({len(ix)} spans)")
    if not np.array_equal(vorlix.decode_format(stream, *FMT, threads=0, index=ix), x):
        raise SystemExit("threads decoded wrongly")

    counts = [t for t in (1, 2, 4, 8) if t <= cores] + [0]
    calls = {("plain", "decode"): lambda: vorlix.decode_format(stream, *FMT, count=n),
             ("plain", "encode"): lambda: vorlix.encode_format(x, *FMT)}
    whole = np.empty(n, np.uint16)
    for t in counts:
        calls[(t, "decode")] = lambda t=t: vorlix.decode_format(stream, *FMT, count=n, threads=t)
        calls[(t, "index")] = lambda t=t: vorlix.decode_format(stream, *FMT, threads=t, index=ix)
        calls[(t, "out")] = lambda t=t: vorlix.decode_format(stream, *FMT, threads=t, index=ix,
                                                             out=whole)
        calls[(t, "encode")] = lambda t=t: vorlix.encode_format(x, *FMT, threads=t)
    calls[("build", "index")] = lambda: vorlix.build_index(stream, *FMT, count=n)
    calls[("end", "decode")] = lambda: vorlix.decode_format(stream, *FMT)
    m = medians(calls, rounds)
    dec1, enc1 = m[("plain", "decode")], m[("plain", "encode")]
    print(f"\none call on one thread: decode_format {dec1 * 1e3:.1f} ms "
          f"({n / dec1 / 1e6:.0f} Msamples/s), encode_format {enc1 * 1e3:.1f} ms; "
          f"build_index {m[('build', 'index')] * 1e3:.1f} ms")
    end = m[("end", "decode")]
    print(f"decode_format without a count (to the end): {end * 1e3:.1f} ms, "
          f"x{end / dec1:.2f} the time with a count")
    print("\n| threads | decode ms | speed-up | by the index ms | speed-up | "
          "into out= ms | speed-up | encode ms | speed-up |")
    print("|---|---:|---:|---:|---:|---:|---:|---:|---:|")
    for t in counts:
        d, i, o, e = m[(t, "decode")], m[(t, "index")], m[(t, "out")], m[(t, "encode")]
        name = f"{cores} (0)" if t == 0 else str(t)
        print(f"| {name} | {d * 1e3:.1f} | {dec1 / d:.2f} | {i * 1e3:.1f} | {dec1 / i:.2f} | "
              f"{o * 1e3:.1f} | {dec1 / o:.2f} | {e * 1e3:.1f} | {enc1 / e:.2f} |")

    sizes = [s for s in (256, 4096, 1 << 16, 1 << 20, 1 << 24) if s <= 2 * len(stream)]
    calls = {("plain", "decode"): calls[("plain", "decode")],
             ("plain", "encode"): calls[("plain", "encode")]}
    out = np.empty(1 << 20, np.uint16)
    for s in sizes:
        calls[(s, "decode")] = lambda s=s: decode_in_pieces(stream, n, s)
        calls[(s, "into")] = lambda s=s: decode_into_pieces(stream, n, s, out)
        calls[(s, "encode")] = lambda s=s: encode_in_pieces(x, s)
    m = medians(calls, rounds)
    dec1, enc1 = m[("plain", "decode")], m[("plain", "encode")]
    print("\n| piece bytes | StreamDecoder.decode ms | x decode_format | decode_into ms | "
          "x decode_format | StreamEncoder ms | x encode_format |")
    print("|---:|---:|---:|---:|---:|---:|---:|")
    for s in sizes:
        d, i, e = m[(s, "decode")], m[(s, "into")], m[(s, "encode")]
        print(f"| {s} | {d * 1e3:.1f} | {d / dec1:.2f} | {i * 1e3:.1f} | {i / dec1:.2f} | "
              f"{e * 1e3:.1f} | {e / enc1:.2f} |")
    print(f"(whole: decode_format {dec1 * 1e3:.1f} ms, encode_format {enc1 * 1e3:.1f} ms)")
    print(f"\nload average after: {load()}")


if __name__ == "__main__":
    main()
