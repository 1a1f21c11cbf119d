#!/usr/bin/env python3
"""HDF5 szip datasets written and read through our libsz.so.2 and through
Debian's (libaec's), in the same run, on the same files.

    hdf5_szip.py [--sz-dir build/sz] [--mb 256] [--rounds 3]

For each dataset (a 16-bit image-like field, nn; a float32 field, nn, byte
planes; 16-bit counts, ec), a child process under each library writes it
with h5py into a file of its own and reads it back, and each library reads
the file the other wrote; the rounds alternate between the libraries and
the best time of each is kept. Prints MB/s of raw data (2^20 bytes) and our
speed over Debian's, with the load average, since the machine may be shared.
"""

import argparse
import json
import os
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))  # bench/szip -> the source tree

# name, dtype, (coding, pixels per block), chunk rows, row length, signal
DATASETS = [
    ("uint16 image, nn 16", "<u2", ("nn", 16), 64, 4096, "field"),
    ("float32 field, nn 32", "<f4", ("nn", 32), 32, 4096, "field"),
    ("uint16 counts, ec 16", "<u2", ("ec", 16), 64, 4096, "counts"),
]


def make(dtype, rows, cols, signal):
    """A smooth two-dimensional field with noise (or small counts), made
    the same way in every child."""
    import numpy as np
    rng = np.random.default_rng(1)
    y = np.linspace(0, 6, rows)[:, None]
    x = np.linspace(0, 9, cols)[None, :]
    if signal == "counts":
        base = rng.poisson(2.0, (rows, cols))
    else:
        base = np.sin(x) * np.cos(y) + 0.3 * np.sin(3 * x + y) + rng.normal(0, 0.002, (rows, cols))
    if np.dtype(dtype).kind == "f":
        return (250 + 40 * base).astype(dtype)
    if signal == "counts":
        return base.astype(dtype)
    return (30000 + 12000 * base).astype(dtype)


def loaded_libsz():
    """The szip libraries this process has mapped."""
    paths = set()
    with open("/proc/self/maps") as f:
        for line in f:
            fields = line.split(None, 5)
            if len(fields) == 6 and fields[5].startswith("/"):
                paths.add(fields[5].strip().removesuffix(" (deleted)"))
    return sorted(os.path.realpath(p) for p in paths if "libsz" in p or "vorlix-sz" in p)


def child(command, path, spec):
    import h5py
    import numpy as np
    name, dtype, opts, chunk_rows, cols, signal, rows = spec
    if command == "write":
        data = make(dtype, rows, cols, signal)
        t = time.perf_counter()
        with h5py.File(path, "w") as f:
            f.create_dataset("x", data=data, chunks=(chunk_rows, cols), compression="szip",
                             compression_opts=tuple(opts))
        seconds = time.perf_counter() - t
        reply = {"seconds": seconds, "stored": os.path.getsize(path)}
    else:
        t = time.perf_counter()
        with h5py.File(path, "r") as f:
            data = f["x"][...]
        seconds = time.perf_counter() - t
        want = make(dtype, rows, cols, signal)
        reply = {"seconds": seconds, "equal": bool(np.array_equal(data.view(np.uint8),
                                                                  want.view(np.uint8)))}
    reply["libsz"] = loaded_libsz()
    print(json.dumps(reply))


def run(side, sz_dir, command, path, spec):
    env = dict(os.environ)
    paths = [p for p in env.get("LD_LIBRARY_PATH", "").split(":") if p and p != sz_dir]
    if side == "ours":
        paths.insert(0, sz_dir)
    env["LD_LIBRARY_PATH"] = ":".join(paths)
    r = subprocess.run([sys.executable, __file__, "--child", command, path, json.dumps(spec)],
                       env=env, capture_output=True, text=True)
    if r.returncode != 0:
        raise SystemExit(f"{command} under {side} failed:\n{r.stderr[-3000:]}")
    reply = json.loads(r.stdout.strip().splitlines()[-1])
    ours = [p for p in reply["libsz"] if p.startswith(os.path.realpath(sz_dir) + "/")]
    if (side == "ours") != bool(ours):
        raise SystemExit(f"the {side} child loaded {reply['libsz']}")
    if reply.get("equal") is False:
        raise SystemExit(f"{command} under {side}: the values read differ from those written")
    return reply


def main():
    if len(sys.argv) > 1 and sys.argv[1] == "--child":
        child(sys.argv[2], sys.argv[3], json.loads(sys.argv[4]))
        return
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--sz-dir", default=os.path.join(ROOT, "build", "sz"),
                    help="the folder holding our libsz.so.2 (default: build/sz)")
    ap.add_argument("--mb", type=float, default=256, help="raw size of each dataset, MiB")
    ap.add_argument("--rounds", type=int, default=3)
    args = ap.parse_args()
    sz_dir = os.path.abspath(args.sz_dir)
    if not os.path.exists(os.path.join(sz_dir, "libsz.so.2")):
        raise SystemExit(f"no libsz.so.2 in {sz_dir}: build the target vorlix_sz or give --sz-dir")
    print(f"load average before: {' '.join(f'{v:.2f}' for v in os.getloadavg())}")
    print(f"our libsz: {os.path.realpath(os.path.join(sz_dir, 'libsz.so.2'))}")
    print()
    print("| dataset | MiB | stored, ours / Debian's | write, Debian's | write, ours | ours / Debian's "
          "| read, Debian's | read, ours | ours / Debian's |")
    print("|---|---:|---:|---:|---:|---:|---:|---:|---:|")
    with tempfile.TemporaryDirectory(prefix="vorlix-hdf5-bench-") as tmp:
        for name, dtype, opts, chunk_rows, cols, signal in DATASETS:
            itemsize = 2 if "2" in dtype else 4
            rows = max(chunk_rows, int(args.mb * 2**20 / (cols * itemsize)) // chunk_rows * chunk_rows)
            spec = [name, dtype, list(opts), chunk_rows, cols, signal, rows]
            mib = rows * cols * itemsize / 2**20
            files = {s: os.path.join(tmp, f"{s}.h5") for s in ("debian", "ours")}
            write = {"debian": [], "ours": []}
            read = {"debian": [], "ours": []}
            stored = {}
            for _ in range(args.rounds):
                for side in ("debian", "ours"):
                    reply = run(side, sz_dir, "write", files[side], spec)
                    write[side].append(reply["seconds"])
                    stored[side] = reply["stored"]
                # Each library reads both files: the same files for both.
                for side in ("debian", "ours"):
                    for f in files.values():
                        read[side].append(run(side, sz_dir, "read", f, spec)["seconds"])
            w = {s: mib / min(v) for s, v in write.items()}
            r = {s: mib / min(v) for s, v in read.items()}
            print(f"| {name} | {mib:.0f} | {stored['ours'] / stored['debian']:.4f} "
                  f"| {w['debian']:.0f} MB/s | {w['ours']:.0f} MB/s | {w['ours'] / w['debian']:.2f} "
                  f"| {r['debian']:.0f} MB/s | {r['ours']:.0f} MB/s | {r['ours'] / r['debian']:.2f} |",
                  flush=True)
    print()
    print(f"load average after: {' '.join(f'{v:.2f}' for v in os.getloadavg())}")
    print("MB/s of raw data through h5py (the whole dataset written or read, file system "
          "included), best of each library's rounds.")


if __name__ == "__main__":
    main()
