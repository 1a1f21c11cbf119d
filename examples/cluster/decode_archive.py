#!/usr/bin/env python3
"""Decodes a directory of packet files on a dask.distributed cluster.

    decode_archive.py ARCHIVE OUTPUT [--lci 0x22] [--samples N] [--scheduler ADDRESS] ...

Every packet file ARCHIVE/*.pkt becomes OUTPUT/<name>.npy (uint16 samples),
and OUTPUT/summary.csv lists each packet: samples, bytes, how it ended, the
range of its samples, or the error. A summary is printed at the end; the
exit status is 1 when any packet failed.

A packet carries no parameters and no length. They come from the command
line (--lci or --block-size/--interval/--segment-size, and --samples, the
expected count per packet) or, per packet, from an optional ARCHIVE/manifest.csv
whose header names some of: file, lci, block_size, interval, segment_size,
samples (empty cells fall back to the command line). With a manifest, only
the files it lists are decoded.

Without --scheduler a LocalCluster is started on this machine. With
--scheduler tcp://host:8786 the same code runs on an existing cluster; then
ARCHIVE and OUTPUT must be paths that every worker sees (a shared file
system), and every worker needs the vorlix package and its library (installed,
or through PYTHONPATH and VORLIX_LIBRARY).
"""

import argparse
import csv
import glob
import logging
import os
import sys
import time

PARAM_FIELDS = ("lci", "block_size", "interval", "segment_size", "samples")
SUMMARY_FIELDS = ("file", "status", "samples", "bytes", "end", "min", "max", "error")


def decode_batch(jobs, out_dir):
    """Runs on a worker: decodes a few packets, writes their .npy files and
    returns one summary row per packet. A bad packet fails alone."""
    import numpy as np
    import vorlix

    rows = []
    for path, opts in jobs:
        name = os.path.basename(path)
        row = dict.fromkeys(SUMMARY_FIELDS, "")
        row["file"] = name
        try:
            with open(path, "rb") as f:
                packet = f.read()
            expected = opts.get("samples")
            samples, rep = vorlix.decode(packet, opts.get("lci"), report=True, **{
                k: opts.get(k) for k in ("block_size", "interval", "segment_size", "samples")})
            row.update(samples=rep.samples, bytes=len(packet), end=rep.end.name.lower())
            if samples.size:
                row.update(min=int(samples.min()), max=int(samples.max()))
            target = os.path.join(out_dir, os.path.splitext(name)[0] + ".npy")
            part = target + ".part"
            with open(part, "wb") as f:
                np.save(f, samples)
            os.replace(part, target)
            if expected is not None and rep.samples < expected:
                row.update(status="short", error=f"{rep.samples} of {expected} samples: "
                                                 "the packet ran out of bits")
            else:
                row["status"] = "ok"
        except (OSError, ValueError, TypeError) as e:
            row.update(status="error", error=str(e))
        rows.append(row)
    return rows


def parse_int(text):
    return int(text, 0) if text not in (None, "") else None


def list_jobs(archive, args):
    defaults = {k: getattr(args, k) for k in PARAM_FIELDS}
    manifest = os.path.join(archive, "manifest.csv")
    if not os.path.exists(manifest):
        files = sorted(glob.glob(os.path.join(archive, args.pattern)))
        return [(os.path.abspath(f), defaults) for f in files]
    jobs = []
    with open(manifest, newline="") as f:
        for line, rec in enumerate(csv.DictReader(f), start=2):
            if not rec.get("file"):
                raise SystemExit(f"{manifest}:{line}: no file name")
            opts = dict(defaults)
            for k in PARAM_FIELDS:
                try:
                    value = parse_int(rec.get(k))
                except ValueError:
                    raise SystemExit(f"{manifest}:{line}: {k} is not an integer: {rec[k]!r}")
                if value is not None:
                    opts[k] = value
            jobs.append((os.path.abspath(os.path.join(archive, rec["file"])), opts))
    return jobs


def connect(args):
    from dask.distributed import Client, LocalCluster
    if args.scheduler:
        return Client(args.scheduler), None
    cluster = LocalCluster(n_workers=args.workers, threads_per_worker=args.threads,
                           processes=not args.no_processes, dashboard_address=None,
                           silence_logs=logging.ERROR)
    return Client(cluster), cluster


def main(argv=None):
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("archive", help="directory of packet files")
    ap.add_argument("output", help="directory for the .npy files and summary.csv")
    ap.add_argument("--lci", type=parse_int, help="LCI word for every packet, e.g. 0x22")
    ap.add_argument("--block-size", type=parse_int)
    ap.add_argument("--interval", type=parse_int, help="reference sample interval in blocks")
    ap.add_argument("--segment-size", type=parse_int, help="blocks per segment (64 for "
                    "encoders that use 64-block segments with 128-block intervals)")
    ap.add_argument("--samples", type=parse_int, help="expected samples per packet")
    ap.add_argument("--pattern", default="*.pkt", help="packet files without a manifest")
    ap.add_argument("--scheduler", help="address of a running scheduler, e.g. tcp://host:8786")
    ap.add_argument("--workers", type=int, default=2, help="local workers (default 2)")
    ap.add_argument("--threads", type=int, default=1, help="threads per local worker")
    ap.add_argument("--no-processes", action="store_true",
                    help="local workers as threads of this process")
    ap.add_argument("--batch", type=int, default=8, help="packets per task (default 8)")
    args = ap.parse_args(argv)

    have_params = args.lci is not None or (args.block_size and args.interval)
    if not have_params and not os.path.exists(os.path.join(args.archive, "manifest.csv")):
        ap.error("give --lci, or --block-size and --interval, or a manifest.csv")
    jobs = list_jobs(args.archive, args)
    if not jobs:
        print(f"no packets in {args.archive}", file=sys.stderr)
        return 1
    os.makedirs(args.output, exist_ok=True)
    out_dir = os.path.abspath(args.output)
    batches = [jobs[i:i + args.batch] for i in range(0, len(jobs), max(args.batch, 1))]

    start = time.perf_counter()
    client, cluster = connect(args)
    try:
        workers = len(client.scheduler_info()["workers"])
        ready = time.perf_counter()
        futures = client.map(decode_batch, batches, out_dir=out_dir, pure=False)
        rows = [row for batch in client.gather(futures) for row in batch]
        elapsed = time.perf_counter() - ready
    finally:
        client.close()
        if cluster is not None:
            cluster.close()

    with open(os.path.join(out_dir, "summary.csv"), "w", newline="") as f:
        w = csv.DictWriter(f, SUMMARY_FIELDS)
        w.writeheader()
        w.writerows(rows)
    good = [r for r in rows if r["status"] == "ok"]
    bad = [r for r in rows if r["status"] != "ok"]
    samples = sum(r["samples"] for r in good)
    packed = sum(r["bytes"] for r in good)
    ratio = f", ratio {2 * samples / packed:.2f}" if packed else ""
    print(f"{len(rows)} packets on {workers} workers in {elapsed:.2f} s "
          f"({samples / elapsed / 1e6:.1f} Msamples/s; cluster ready after "
          f"{ready - start:.2f} s): {len(good)} decoded, {len(bad)} failed; "
          f"{samples} samples from {packed} bytes{ratio}")
    for r in bad:
        print(f"  {r['file']}: {r['status']}: {r['error']}")
    print(f"samples and summary.csv in {out_dir}")
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())
