#!/usr/bin/env python3
"""The vorlix tool's encode and decode of standard streams against libaec's
aec tool, on the same samples, in one run.

    tool_bench.py [--tool build/programs/vorlix/vorlix] [--samples N]
                  [--rounds R] [--widths 8,12,...] [--variants avx512,avx2,baseline]
                  [--dir DIR]

For each format (widths 4 to 32, 24 bits also in 3 bytes MSB first; with and
without the preprocessor; J 32, RSI 128, unsigned samples), one file of N
samples (default 2^24): a slow sine over the upper half of the range with
Gaussian noise of about n/4 bits, the kind of field a model or an instrument
writes. Four commands of each tool:

  encode file   aec FLAGS in.raw out              vorlix encode FLAGS in.raw -o out
  encode pipe   cat in.raw | aec FLAGS /dev/stdin /dev/stdout | cat >/dev/null
                cat in.raw | vorlix encode FLAGS | cat >/dev/null
  decode file   aec -d FLAGS in.aec out           vorlix decode FLAGS -n N in.aec -o out
  decode pipe   the same through cat on both sides

Both decoders read aec's stream. The tool's encode keeps all its checks
(every sample's range, the decode of the stream back against the samples).
Each round runs every command of both tools once, in alternating order; a
ratio is the median over rounds of aec's time divided by the tool's in the
same round (above 1: the tool is faster), the times are medians. Each
variant of the library's decoder and encoder (VORLIX_DISABLE_CPU_FEATURES)
is measured in the same run against the same aec. Before timing, each tool's
stream is decoded by the other and compared with the samples.
"""

import argparse
import os
import platform
import shlex
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))  # bench/tool -> the source tree

# (bits, 3 bytes MSB first) per format; unsigned samples, since aec does not
# read back signed ones with the preprocessor at every width.
FORMATS = [(4, False), (8, False), (12, False), (16, False), (20, False), (24, False), (24, True), (28, False),
           (32, False)]
BLOCK, RSI = 32, 128

# Variants of the library, widest first: the value of VORLIX_DISABLE_CPU_FEATURES
# that leaves each one the widest, and the processor flag it needs.
VARIANTS = [("avx512", "", "avx512bw"), ("avx2", "avx512", "avx2"), ("baseline", "avx2", None)]


def processor():
    """The processor's name, family and model, as the kernel reports them."""
    info = {}
    try:
        with open("/proc/cpuinfo") as f:
            for line in f:
                key, _, value = line.partition(":")
                key = key.strip()
                if key in ("model name", "cpu family", "model", "flags") and key not in info:
                    info[key] = value.strip()
    except OSError:
        pass
    name = "%s (family %s, model %s)" % (info.get("model name", platform.processor() or platform.machine()),
                                         info.get("cpu family", "?"), info.get("model", "?"))
    return name, set(info.get("flags", "").split())


def storage_of(bits, three):
    return 1 if bits <= 8 else 2 if bits <= 16 else 3 if three else 4


def make_samples(path, count, bits, three, seed):
    import numpy as np
    rng = np.random.default_rng(seed)
    top = 2.0 ** bits - 1
    i = np.arange(count, dtype=np.float64)
    v = top * (0.5 + 0.2 * np.sin(i * 1e-4)) + rng.normal(0.0, 2.0 ** max(1, bits // 4), count)
    v = np.clip(np.rint(v), 0, top).astype(np.uint32)
    st = storage_of(bits, three)
    if st == 3:
        b = np.empty((count, 3), dtype=np.uint8)
        b[:, 0], b[:, 1], b[:, 2] = (v >> 16) & 0xFF, (v >> 8) & 0xFF, v & 0xFF
        data = b.tobytes()
    else:
        data = v.astype({1: "|u1", 2: "<u2", 4: "<u4"}[st]).tobytes()
    with open(path, "wb") as f:
        f.write(data)


def timed(command, env=None):
    """Wall time of one command (a list, or a shell pipeline as a string)."""
    t0 = time.perf_counter()
    p = subprocess.run(command, shell=isinstance(command, str), env=env, stdout=subprocess.DEVNULL,
                       stderr=subprocess.PIPE)
    dt = time.perf_counter() - t0
    if p.returncode != 0:
        raise SystemExit("failed (%d): %s\n%s" % (p.returncode, command, p.stderr.decode(errors="replace")))
    return dt


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--tool", default=os.path.join(ROOT, "build", "programs", "vorlix", "vorlix"))
    ap.add_argument("--aec", default=shutil.which("aec") or "aec")
    ap.add_argument("--samples", type=int, default=1 << 24)
    ap.add_argument("--rounds", type=int, default=5)
    ap.add_argument("--widths", default="", help="only these widths, e.g. 12,24")
    ap.add_argument("--variants", default="", help="only these variants, e.g. avx2,baseline")
    ap.add_argument("--dir", default=None, help="folder for the files (default: a temporary one)")
    args = ap.parse_args()
    if not shutil.which(args.aec):
        raise SystemExit("libaec's aec tool is not installed")

    name, flags = processor()
    variants = [v for v in VARIANTS if v[2] is None or v[2] in flags]
    if platform.machine() not in ("x86_64", "AMD64"):
        variants = [("baseline", "", None)]
    if args.variants:
        variants = [v for v in variants if v[0] in args.variants.split(",")]
    formats = FORMATS
    if args.widths:
        formats = [f for f in FORMATS if str(f[0]) in args.widths.split(",")]
    n = args.samples - args.samples % (BLOCK * RSI) or BLOCK * RSI

    work = args.dir or tempfile.mkdtemp(prefix="vorlix-tool-bench-")
    print("tool_bench: %d samples per format, J %d, RSI %d, unsigned, median of %d paired rounds" %
          (n, BLOCK, RSI, args.rounds))
    print("processor: %s; %d cores; load average before: %s" %
          (name, os.cpu_count() or 0, " ".join("%.2f" % x for x in os.getloadavg())))
    print("peer: %s; tool: %s; files in %s" % (args.aec, args.tool, work))
    print()

    tool = shlex.quote(args.tool)
    aec = shlex.quote(args.aec)
    cases = []
    for bits, three in formats:
        for pre in (True, False):
            cases.append((bits, three, pre))
    rows = {}  # (variant, case) -> {op: [ratios], op+"_ours": [...], op+"_aec": [...]}
    try:
        for bits, three, pre in cases:
            st = storage_of(bits, three)
            raw = os.path.join(work, "in-%d%s.raw" % (bits, "-3" if three else ""))
            if not os.path.exists(raw) or os.path.getsize(raw) != n * st:
                make_samples(raw, n, bits, three, seed=bits)
            peer = ["-n", str(bits), "-j", str(BLOCK), "-r", str(RSI)] + (["-m", "-3"] if three else []) + \
                   ([] if pre else ["-N"])
            ours = ["--bits", str(bits), "-b", str(BLOCK), "--rsi", str(RSI)] + \
                   (["--msb", "--3byte"] if three else []) + ([] if pre else ["--no-preprocess"])
            theirs = os.path.join(work, "aec.bin")
            mine = os.path.join(work, "ours.bin")
            back = os.path.join(work, "back.raw")
            timed([args.aec] + peer + [raw, theirs])
            timed([args.tool, "encode"] + ours + [raw, "-o", mine])
            # Each stream read back by the other tool.
            timed([args.aec, "-d"] + peer + [mine, back])
            with open(back, "rb") as a, open(raw, "rb") as b:
                if a.read() != b.read():
                    raise SystemExit("aec does not decode the tool's stream to the samples: %s" % ours)
            timed([args.tool, "decode"] + ours + ["-n", str(n), theirs, "-o", back])
            with open(back, "rb") as a, open(raw, "rb") as b:
                if a.read() != b.read():
                    raise SystemExit("the tool does not decode aec's stream to the samples: %s" % ours)
            p, o = " ".join(peer), " ".join(ours)
            commands = {
                "encode file": ([args.aec] + peer + [raw, os.path.join(work, "t.aec")],
                                [args.tool, "encode"] + ours + [raw, "-o", os.path.join(work, "t.bin")]),
                "encode pipe": ("cat %s | %s %s /dev/stdin /dev/stdout | cat >/dev/null" % (raw, aec, p),
                                "cat %s | %s encode %s | cat >/dev/null" % (raw, tool, o)),
                "decode file": ([args.aec, "-d"] + peer + [theirs, os.path.join(work, "t.raw")],
                                [args.tool, "decode"] + ours + ["-n", str(n), theirs, "-o", os.path.join(work, "u.raw")]),
                "decode pipe": ("cat %s | %s -d %s /dev/stdin /dev/stdout | cat >/dev/null" % (theirs, aec, p),
                                "cat %s | %s decode %s -n %d | cat >/dev/null" % (theirs, tool, o, n)),
            }
            for r in range(args.rounds):
                for variant, disable, _ in variants:
                    env = dict(os.environ)
                    env.pop("VORLIX_DISABLE_CPU_FEATURES", None)
                    if disable:
                        env["VORLIX_DISABLE_CPU_FEATURES"] = disable
                    cell = rows.setdefault((variant, (bits, three, pre)), {})
                    for op, (theirs_cmd, ours_cmd) in commands.items():
                        if r % 2:
                            t_ours = timed(ours_cmd, env)
                            t_aec = timed(theirs_cmd)
                        else:
                            t_aec = timed(theirs_cmd)
                            t_ours = timed(ours_cmd, env)
                        cell.setdefault(op, []).append(t_aec / t_ours)
                        cell.setdefault(op + " ours", []).append(t_ours)
                        cell.setdefault(op + " aec", []).append(t_aec)
    finally:
        if not args.dir:
            shutil.rmtree(work, ignore_errors=True)

    ops = ["encode file", "encode pipe", "decode file", "decode pipe"]
    for variant, _, _ in variants:
        print("variant %s (%s)" % (variant, name))
        print()
        print("| n | storage | preprocess | " + " | ".join("%s ms (ours / aec) | ratio" % op for op in ops) + " |")
        print("|---:|---|---|" + "---:|---:|" * len(ops))
        worst = {}
        for bits, three, pre in cases:
            cell = rows[(variant, (bits, three, pre))]
            st = storage_of(bits, three)
            parts = []
            for op in ops:
                ratio = statistics.median(cell[op])
                worst[op] = min(worst.get(op, ratio), ratio)
                parts.append("%.1f / %.1f | %.2f" % (1e3 * statistics.median(cell[op + " ours"]),
                                                     1e3 * statistics.median(cell[op + " aec"]), ratio))
            print("| %d | %d byte%s%s | %s | %s |" % (bits, st, "s" if st > 1 else "", ", MSB" if three else "",
                                                      "on" if pre else "off", " | ".join(parts)))
        print()
        print("lowest ratio, variant %s: %s" % (variant, ", ".join("%s %.2f" % (op, worst[op]) for op in ops)))
        # What a pipe costs beside a file, each tool against itself.
        slow = {who: statistics.median(
            statistics.median(rows[(variant, c)]["decode pipe " + who]) /
            statistics.median(rows[(variant, c)]["decode file " + who]) for c in cases) for who in ("ours", "aec")}
        print("decode pipe / decode file, median over the formats, variant %s: tool %.2f, aec %.2f" %
              (variant, slow["ours"], slow["aec"]))
        print()
    print("load average after: %s" % " ".join("%.2f" % x for x in os.getloadavg()))
    return 0


if __name__ == "__main__":
    sys.exit(main())
