#!/usr/bin/env python3
"""What verifying a decode by its index costs the tool, against libaec's
`aec -d` on the same stream in the same run.

    verify_bench.py [--tool build/programs/vorlix/vorlix] [--samples 100000000] [--rounds 7]

Makes a 16-bit signal (a slow sine over half the range with Gaussian noise
of 16 codes; J 16, a 128-block interval), encodes it with the tool and its
index, and times, for each instruction-set variant of the library (chosen
by VORLIX_DISABLE_CPU_FEATURES): `vorlix decode -n N` and `vorlix decode
--index FILE` on one thread, from a file and from a pipe, and `aec -d` from
the file; output to /dev/null. The rounds interleave the commands and the
median of each is kept. Prints milliseconds, our speed over libaec's, and
the cost of the index's check (the indexed decode's time over the plain
one's), with the processor and the load average, since the machine may be
shared. Every output is compared with the samples once first.
"""

import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))  # bench/verify -> the source tree
FORMAT = ["--bits", "16", "--block-size", "16", "--rsi", "128"]
# The variant and what VORLIX_DISABLE_CPU_FEATURES leaves out to get it.
VARIANTS = [("avx512", ""), ("avx2", "avx512"), ("baseline", "avx2")]


def processor():
    try:
        with open("/proc/cpuinfo") as f:
            info = {}
            for line in f:
                if ":" in line:
                    key, value = line.split(":", 1)
                    info.setdefault(key.strip(), value.strip())
        return f"{info.get('model name', '?')} (family {info.get('cpu family', '?')}, model {info.get('model', '?')})"
    except OSError:
        return "?"


def make_signal(path, n):
    import numpy as np
    rng = np.random.default_rng(5)
    with open(path, "wb") as f:
        for start in range(0, n, 1 << 22):
            t = np.arange(start, min(n, start + (1 << 22)))
            x = 32768 + 16000 * np.sin(t / 200000.0) + rng.normal(0, 16, t.size)
            f.write(np.clip(np.rint(x), 0, 65535).astype("<u2").tobytes())


def run(cmd, env, pipe_from=None, out=subprocess.DEVNULL):
    """Seconds one command takes (from a pipe fed by cat when pipe_from)."""
    t0 = time.perf_counter()
    if pipe_from:
        cat = subprocess.Popen(["cat", pipe_from], stdout=subprocess.PIPE)
        r = subprocess.run(cmd, stdin=cat.stdout, stdout=out, stderr=subprocess.PIPE, env=env)
        cat.stdout.close()
        cat.wait()
    else:
        r = subprocess.run(cmd, stdin=subprocess.DEVNULL, stdout=out, stderr=subprocess.PIPE, env=env)
    took = time.perf_counter() - t0
    if r.returncode != 0:
        sys.exit(f"{' '.join(cmd)}: exit {r.returncode}: {r.stderr.decode(errors='replace')}")
    return took


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--tool", default=os.path.join(ROOT, "build", "programs", "vorlix", "vorlix"))
    ap.add_argument("--samples", type=int, default=10**8)
    ap.add_argument("--rounds", type=int, default=7)
    args = ap.parse_args()
    aec = shutil.which("aec")
    if not aec:
        sys.exit("verify_bench: libaec's aec (Debian's libaec-tools) is the peer; it is not installed")
    work = tempfile.mkdtemp(prefix="vorlix-verify-")
    try:
        raw, stream, index = (os.path.join(work, f) for f in ("x.raw", "x.bin", "x.idx"))
        make_signal(raw, args.samples)
        subprocess.run([args.tool, "encode"] + FORMAT + [raw, "-o", stream, "--index", index], check=True)
        n = str(args.samples)
        plain = [args.tool, "decode"] + FORMAT + ["-n", n]
        indexed = [args.tool, "decode"] + FORMAT + ["--index", index]
        cases = [("decode -n N FILE", plain + [stream], None),
                 ("decode --index IDX FILE", indexed + [stream], None),
                 ("cat FILE | decode -n N", plain, stream),
                 ("cat FILE | decode --index IDX", indexed, stream),
                 ("aec -d FILE", [aec, "-d", "-n", "16", "-j", "16", "-r", "128", stream, "/dev/null"], None)]
        # Every road gives the samples back before anything is timed.
        with open(raw, "rb") as f:
            want = f.read()
        for name, cmd, pipe in cases[:4]:
            back = os.path.join(work, "back.raw")
            with open(back, "wb") as out:
                run(cmd, dict(os.environ), pipe, out)
            with open(back, "rb") as f:
                if f.read() != want:
                    sys.exit(f"verify_bench: {name} does not give the samples back")
        print(f"processor: {processor()}; load average {os.getloadavg()[0]:.2f} before")
        print(f"{args.samples} 16-bit samples, {os.path.getsize(stream)} stream bytes "
              f"({8 * os.path.getsize(stream) / args.samples:.2f} bits a sample); J 16, RSI 128; "
              f"median of {args.rounds} rounds; output to /dev/null")
        print(f"{'variant':<9} {'command':<31} {'ms':>8} {'over aec':>9} {'index cost':>11}")
        for variant, disable in VARIANTS:
            env = dict(os.environ)
            env.pop("VORLIX_DISABLE_CPU_FEATURES", None)
            if disable:
                env["VORLIX_DISABLE_CPU_FEATURES"] = disable
            times = {name: [] for name, _, _ in cases}
            for _ in range(args.rounds):
                for name, cmd, pipe in cases:
                    times[name].append(run(cmd, env, pipe))
            med = {name: statistics.median(t) for name, t in times.items()}
            peer = med["aec -d FILE"]
            for i, (name, _, _) in enumerate(cases):
                cost = ""
                if "--index" in name:
                    cost = f"{med[name] / med[cases[i - 1][0]]:.3f}"
                print(f"{variant:<9} {name:<31} {1e3 * med[name]:8.1f} {peer / med[name]:9.2f} {cost:>11}")
        print(f"load average {os.getloadavg()[0]:.2f} after")
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
