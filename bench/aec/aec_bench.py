#!/usr/bin/env python3
"""The programs that call libaec, on Debian's libaec.so.0 and on ours, in one
run: python-eccodes decoding CCSDS GRIB2 fields of 1440 x 721 at 16 and 24
bits (in process, best of the rounds), grib_get -p max,min,average on them,
and h5py reading a uint16 szip dataset through Debian's libsz on each
libaec. Every figure of ours is printed for each instruction-set variant
(VORLIX_DISABLE_CPU_FEATURES) as a ratio to Debian's in the same run.

    /usr/bin/python3 bench/aec/aec_bench.py --aec-dir build/aec [--fields 30] [--rounds 3]
"""

import argparse
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time

import numpy as np

# variant name: VORLIX_DISABLE_CPU_FEATURES
VARIANTS = {"avx512": "", "avx2": "avx512", "baseline": "avx2"}


def processor():
    info = {}
    with open("/proc/cpuinfo") as f:
        for line in f:
            k, _, v = line.partition(":")
            info.setdefault(k.strip(), v.strip())
    return (f"{info.get('model name', 'unknown processor')} (family {info.get('cpu family', '?')}, "
            f"model {info.get('model', '?')})")


def env_for(aec_dir, disable=None):
    env = dict(os.environ)
    paths = [p for p in env.get("LD_LIBRARY_PATH", "").split(":") if p and p != aec_dir]
    if disable is not None:
        paths.insert(0, aec_dir)
        env["VORLIX_DISABLE_CPU_FEATURES"] = disable
    env["LD_LIBRARY_PATH"] = ":".join(paths)
    return env


def child(args, env):
    r = subprocess.run([sys.executable, __file__, *map(str, args)], env=env, capture_output=True, text=True)
    if r.returncode != 0:
        raise SystemExit(f"{args[0]} failed:\n{r.stderr[-3000:]}")
    return json.loads(r.stdout.strip().splitlines()[-1])


def mapped_libaec():
    with open("/proc/self/maps") as f:
        return sorted({os.path.realpath(p) for p in f.read().split() if "libaec" in p or "vorlix-aec" in p})


# ---- children -------------------------------------------------------------

def make_fields(path, bits, count):
    import eccodes
    rng = np.random.default_rng(bits)
    lat = np.linspace(-1, 1, 721)[:, None]
    with open(path, "wb") as out:
        for i in range(count):
            h = eccodes.codes_grib_new_from_samples("GRIB2")
            eccodes.codes_set(h, "Ni", 1440)
            eccodes.codes_set(h, "Nj", 721)
            eccodes.codes_set(h, "packingType", "grid_ccsds")
            eccodes.codes_set(h, "bitsPerValue", bits)
            lon = np.linspace(0, 6.28, 1440)[None, :]
            v = 270 + 30 * np.cos(3 * lat) * np.sin(lon + i / 5) + rng.normal(0, 0.5, (721, 1440))
            eccodes.codes_set_values(h, v.ravel())
            out.write(eccodes.codes_get_message(h))
            eccodes.codes_release(h)
    return {"libaec": mapped_libaec()}


def decode_fields(path, rounds):
    import eccodes
    with open(path, "rb") as f:
        data = f.read()
    messages, pos = [], 0
    while pos < len(data):
        size = int.from_bytes(data[pos + 8:pos + 16], "big")
        messages.append(data[pos:pos + size])
        pos += size
    best, checksum = None, 0.0
    for _ in range(rounds):
        t = time.perf_counter()
        for m in messages:
            h = eccodes.codes_new_from_message(m)
            checksum += float(eccodes.codes_get_values(h)[::997].sum())
            eccodes.codes_release(h)
        t = time.perf_counter() - t
        best = t if best is None else min(best, t)
    return {"seconds": best, "fields": len(messages), "checksum": checksum, "libaec": mapped_libaec()}


def h5_read(path, rounds):
    import h5py
    if not os.path.exists(path):
        x = (np.cumsum(np.random.default_rng(3).integers(-40, 41, 32 * 2**20)) % 60000).astype("<u2")
        with h5py.File(path, "w") as f:
            f.create_dataset("x", data=x.reshape(-1, 4096), chunks=(64, 4096), compression="szip",
                             compression_opts=("nn", 16))
    best = None
    for _ in range(rounds):
        t = time.perf_counter()
        with h5py.File(path, "r") as f:
            total = int(f["x"][...].sum(dtype=np.uint64))
        t = time.perf_counter() - t
        best = t if best is None else min(best, t)
    return {"seconds": best, "sum": total, "libaec": mapped_libaec()}


# ---- the run ----------------------------------------------------------------

def timed_tool(cmd, env, rounds):
    best = None
    for _ in range(rounds):
        t = time.perf_counter()
        r = subprocess.run(cmd, env=env, capture_output=True)
        t = time.perf_counter() - t
        if r.returncode != 0:
            raise SystemExit(f"{cmd[0]} failed: {r.stderr.decode()[-2000:]}")
        best = t if best is None else min(best, t)
    return best, r.stdout


def main():
    p = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    p.add_argument("--aec-dir", required=True, help="the folder of our libaec.so.0")
    p.add_argument("--fields", type=int, default=30)
    p.add_argument("--rounds", type=int, default=3)
    p.add_argument("--variants", default=",".join(VARIANTS), help="of ours, comma-separated")
    a = p.parse_args()
    aec_dir = os.path.abspath(a.aec_dir)
    variants = [v for v in a.variants.split(",") if v]
    tmp = tempfile.mkdtemp(prefix="vorlix-aec-bench-")
    try:
        print(f"processor: {processor()}; {a.fields} fields of 1440 x 721, best of {a.rounds}")
        print(f"{'program':44} {'Debian s':>9} " + " ".join(f"{v + ' s':>11} {'x':>6}" for v in variants))
        debian_env = env_for(aec_dir)
        for bits in (16, 24):
            grib = os.path.join(tmp, f"f{bits}.grib2")
            child(["make", grib, bits, a.fields], debian_env)
            d = child(["decode", grib, a.rounds], debian_env)
            row = f"{'python-eccodes codes_get_values, ' + str(bits) + ' bits':44} {d['seconds']:9.3f} "
            for v in variants:
                o = child(["decode", grib, a.rounds], env_for(aec_dir, VARIANTS[v]))
                if o["checksum"] != d["checksum"] or aec_dir not in o["libaec"][0]:
                    raise SystemExit("ours decoded other values, or another library")
                row += f"{o['seconds']:11.3f} {d['seconds'] / o['seconds']:6.2f} "
            print(row)
            cmd = ["grib_get", "-p", "max,min,average", grib]
            dt, dout = timed_tool(cmd, debian_env, a.rounds)
            row = f"{'grib_get -p max,min,average, ' + str(bits) + ' bits':44} {dt:9.3f} "
            for v in variants:
                ot, oout = timed_tool(cmd, env_for(aec_dir, VARIANTS[v]), a.rounds)
                if oout != dout:
                    raise SystemExit("grib_get printed other values through ours")
                row += f"{ot:11.3f} {dt / ot:6.2f} "
            print(row)
        h5 = os.path.join(tmp, "x.h5")
        d = child(["h5", h5, a.rounds], debian_env)
        row = f"{'h5py uint16 szip nn 16 (Debian libsz), 64 MiB':44} {d['seconds']:9.3f} "
        for v in variants:
            o = child(["h5", h5, a.rounds], env_for(aec_dir, VARIANTS[v]))
            if o["sum"] != d["sum"]:
                raise SystemExit("h5py read other values through ours")
            row += f"{o['seconds']:11.3f} {d['seconds'] / o['seconds']:6.2f} "
        print(row)
        print("x: Debian's time / ours (above 1: ours is faster)")
    finally:
        shutil.rmtree(tmp, ignore_errors=True)


if __name__ == "__main__":
    if len(sys.argv) > 1 and sys.argv[1] in ("make", "decode", "h5"):
        what, path, *rest = sys.argv[1:]
        fn = {"make": make_fields, "decode": decode_fields, "h5": h5_read}[what]
        print(json.dumps(fn(path, *map(int, rest))))
    else:
        main()
