#!/usr/bin/env python3
"""The Vorlix codec against numcodecs' Zstd and Blosc in Zarr, on real data:
compression ratio (raw bytes / stored bytes, headers and per-chunk restarts
counted) and the speed of writing and reading the whole array in memory, all
in one run.

    zarr_ratio.py [--chunk 65536] [--rounds 5] [--quick]

Data (Debian packages, nothing made up):
  - ECG: python3-scipy's scipy/misc/ecg.dat, 108000 samples of a clinical
    recording at 360 Hz, 11-bit ADC counts in uint16;
  - speech: the spoken channel names of alsa-utils' test sounds
    (/usr/share/sounds/alsa, Noise.wav left out), int16 at 48 kHz.
Prints a Markdown table and the load average (the machine may be shared).
"""

import argparse
import glob
import os
import time
import wave

import numcodecs
import numpy as np
import zarr

from vorlix.numcodecs import Vorlix

ECG = "/usr/lib/python3/dist-packages/scipy/misc/ecg.dat"
SOUNDS = "/usr/share/sounds/alsa"


def ecg():
    if not os.path.exists(ECG):
        return None
    with np.load(ECG) as z:
        return z["ecg"].astype("<u2")


def speech():
    parts = []
    for path in sorted(glob.glob(os.path.join(SOUNDS, "*.wav"))):
        if os.path.basename(path) == "Noise.wav":
            continue
        with wave.open(path) as w:
            if w.getsampwidth() != 2:
                continue
            parts.append(np.frombuffer(w.readframes(w.getnframes()), "<i2"))
    return np.concatenate(parts) if parts else None


CODECS = [
    ("Vorlix J16 RSI128", lambda: Vorlix(block_size=16, rsi=128)),
    ("Vorlix J32 RSI128", lambda: Vorlix(block_size=32, rsi=128)),
    ("Vorlix J16, no CRC", lambda: Vorlix(block_size=16, rsi=128, checksum=False)),
    ("Zstd 1", lambda: numcodecs.Zstd(level=1)),
    ("Zstd 3", lambda: numcodecs.Zstd(level=3)),
    ("Zstd 19", lambda: numcodecs.Zstd(level=19)),
    ("Blosc lz4 shuffle (Zarr's default)",
     lambda: numcodecs.Blosc(cname="lz4", clevel=5, shuffle=numcodecs.Blosc.SHUFFLE)),
    ("Blosc zstd 5 shuffle", lambda: numcodecs.Blosc(cname="zstd", clevel=5,
                                                     shuffle=numcodecs.Blosc.SHUFFLE)),
    ("Blosc zstd 5 bitshuffle", lambda: numcodecs.Blosc(cname="zstd", clevel=5,
                                                        shuffle=numcodecs.Blosc.BITSHUFFLE)),
    ("Zlib 9", lambda: numcodecs.Zlib(level=9)),
]


def measure(x, codec, chunk, rounds):
    """(ratio, write MB/s, read MB/s), best of the rounds; the values read
    back are checked."""
    best_w = best_r = float("inf")
    for _ in range(rounds):
        store = zarr.storage.KVStore(dict())
        z = zarr.create(shape=x.shape, chunks=(chunk,), dtype=x.dtype, compressor=codec,
                        store=store)
        t = time.perf_counter()
        z[...] = x
        best_w = min(best_w, time.perf_counter() - t)
        t = time.perf_counter()
        y = z[...]
        best_r = min(best_r, time.perf_counter() - t)
        if not np.array_equal(x, y):
            raise SystemExit(f"{codec} read back other values")
    mb = x.nbytes / 1e6
    return x.nbytes / z.nbytes_stored, mb / best_w, mb / best_r


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--chunk", type=int, default=65536, help="samples per Zarr chunk")
    ap.add_argument("--rounds", type=int, default=5)
    ap.add_argument("--quick", action="store_true", help="a short run that only checks it works")
    args = ap.parse_args()
    data = [("ECG, uint16", ecg()), ("speech, int16", speech())]
    missing = [name for name, x in data if x is None]
    if missing:
        print(f"left out (install python3-scipy, alsa-utils): {', '.join(missing)}")
    data = [(name, x[:20000] if args.quick else x) for name, x in data if x is not None]
    if not data:
        raise SystemExit("no data here")
    codecs = CODECS[:1] + CODECS[3:4] if args.quick else CODECS
    rounds = 1 if args.quick else args.rounds
    print(f"load average before: {' '.join(f'{v:.2f}' for v in os.getloadavg())}")
    for name, x in data:
        print()
        print(f"{name}: {x.size} samples, Zarr chunks of {args.chunk} samples")
        print()
        print("| codec | ratio | write MB/s | read MB/s |")
        print("|---|---:|---:|---:|")
        for label, make in codecs:
            ratio, w, r = measure(x, make(), args.chunk, rounds)
            print(f"| {label} | {ratio:.2f} | {w:.0f} | {r:.0f} |", flush=True)
    print()
    print(f"load average after: {' '.join(f'{v:.2f}' for v in os.getloadavg())}")
    print("ratio = raw bytes / stored bytes; speeds in MB/s (10^6 bytes) of raw data, whole "
          f"array through Zarr in memory, best of {rounds}.")


if __name__ == "__main__":
    main()
