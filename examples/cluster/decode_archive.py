#!/usr/bin/env python3
"""Decodes a directory of packet files on a dask.distributed cluster.

    decode_archive.py ARCHIVE OUTPUT [--lci 0x22] [--samples N] [--partial] [--scheduler ADDRESS]

Every packet file ARCHIVE/<path>.pkt becomes OUTPUT/<path>.npy (uint16
samples; sub-folders are kept, so day1/x.pkt and day2/x.pkt never meet), and
OUTPUT/summary.csv lists each packet: its status, samples, bytes, how it
ended, the range of its samples, and the error. A summary is printed at the
end.

Only the samples of complete blocks are written. A packet that is damaged
(its bits run out inside a block) or holds fewer samples than expected gets
the status "damaged" and no .npy file; with --partial its .npy holds the
samples of its complete blocks only. A packet that cannot be read or decoded
at all gets "error". "ok" says what the bits show, not that they are the
bits sent: a packet has no checksum, and a flipped bit can decode to wrong
samples that look sound (--samples catches some such flips).
Exit status: 0 when every packet is ok, 1 when any is damaged or failed, 2
for a usage error or an unusable manifest (nothing is decoded then).

A packet carries no parameters and no length. They come from the command
line (--lci or --block-size/--interval/--segment-size, and --samples, the
expected count per packet) or, per packet, from an optional
ARCHIVE/manifest.csv. Its header names some of: file, lci, block_size,
interval, segment_size, samples (in any case; "-" stands for "_"; a UTF-8
byte-order mark is fine); an unknown column is an error. A cell overrides the
command line for its file: an lci cell replaces the command line's
parameters altogether, a block_size, interval or segment_size cell the one
field; an empty cell leaves the command line's value. With a manifest, only
the files it lists are decoded.

Without --scheduler a LocalCluster is started on this machine, listening on
127.0.0.1 only. With --scheduler tcp://host:8786 the same code runs on an
existing cluster; then ARCHIVE and OUTPUT must be paths that every worker
sees (a shared file system), and every worker needs the vorlix package and
its library (installed, or through PYTHONPATH and VORLIX_LIBRARY).
"""

import argparse
import csv
import glob
import logging
import math
import os
import sys
import time

PARAM_FIELDS = ("lci", "block_size", "interval", "segment_size")
MANIFEST_FIELDS = ("file",) + PARAM_FIELDS + ("samples",)
SUMMARY_FIELDS = ("file", "status", "samples", "bytes", "end", "min", "max", "damaged_from",
                  "error")
# Packets per task unless --batch says otherwise: enough tasks for about
# four per worker thread, so that the load spreads, but no more, since every
# task costs the scheduler a few milliseconds.
TASKS_PER_THREAD = 4
MAX_AUTO_BATCH = 256


class Unusable(Exception):
    """An archive or manifest the run cannot start with."""


# ---- On the workers --------------------------------------------------------

def worker_address():
    try:
        from distributed import get_worker
        return get_worker().address
    except (ImportError, ValueError):
        return "this process"


def job_params(vorlix, cmd, row):
    """The parameters of one packet: its manifest cells over the command line."""
    if row.get("lci") is not None:
        base, fields = row["lci"], row  # the cell replaces the command line's parameters
    else:
        base = cmd.get("lci")
        fields = {k: row.get(k, cmd.get(k)) for k in PARAM_FIELDS[1:]}
    return vorlix.params(base, block_size=fields.get("block_size"),
                         interval=fields.get("interval"), segment_size=fields.get("segment_size"))


def decode_one(np, vorlix, job, out_dir, partial):
    name, path, cmd, row = job
    summary = dict.fromkeys(SUMMARY_FIELDS, "")
    summary["file"] = name
    target = os.path.join(out_dir, output_name(name))
    try:
        samples = decode_file(vorlix, path, cmd, row, partial, summary)
        if samples is not None:
            write(np, target, samples, summary)
            return summary
    except (OSError, ValueError, TypeError) as e:  # VorlixError is a ValueError
        summary.update(status="error", error=str(e))
    # No stale result of an earlier run may stand for this packet.
    try:
        os.remove(target)
    except FileNotFoundError:
        pass
    return summary


def decode_file(vorlix, path, cmd, row, partial, summary):
    """The samples to write (None for none), the summary filled in."""
    with open(path, "rb") as f:
        packet = f.read()
    summary["bytes"] = len(packet)
    params = job_params(vorlix, cmd, row)
    expected = row.get("samples", cmd.get("samples"))
    samples = None
    try:
        samples, rep = vorlix.decode(packet, params, samples=expected, report=True)
        summary["status"] = "ok"
    except vorlix.VorlixError as e:
        if e.status != vorlix.ERR_DAMAGED:
            raise
        rep = e.report
        summary.update(status="damaged", damaged_from=e.sample, error=e.message)
        if partial:
            samples, rep = vorlix.decode(packet, params, samples=expected, partial=True)
    summary.update(samples=rep.complete_samples, end=rep.end.name.lower())
    return samples


def write(np, target, samples, summary):
    """target.npy appears only when complete."""
    if samples.size:
        summary.update(min=int(samples.min()), max=int(samples.max()))
    os.makedirs(os.path.dirname(target), exist_ok=True)
    part = target + ".part"
    try:
        with open(part, "wb") as f:
            np.save(f, samples)
        os.replace(part, target)
    except OSError:
        if os.path.exists(part):
            os.remove(part)
        raise


def decode_batch(jobs, out_dir, partial):
    """Runs on a worker: decodes a few packets, writes their .npy files and
    returns (the worker's address, one summary row per packet). A bad packet
    fails alone, and a worker without the package fails its packets."""
    worker = worker_address()
    try:
        import numpy as np
        import vorlix
    except ImportError as e:
        return worker, [error_row(job, f"cannot import the vorlix package on {worker}: {e}")
                        for job in jobs]
    return worker, [decode_one(np, vorlix, job, out_dir, partial) for job in jobs]


# ---- On the client ----------------------------------------------------------

def output_name(name):
    return os.path.splitext(name)[0] + ".npy"


def error_row(job, message):
    row = dict.fromkeys(SUMMARY_FIELDS, "")
    row.update(file=job[0], status="error", error=message)
    return row


def parse_int(text):
    return int(text, 0) if text not in (None, "") else None


def read_manifest(path):
    """[(line, {column: cell})] of a manifest, columns matched without regard to case."""
    with open(path, newline="", encoding="utf-8-sig") as f:
        reader = csv.reader(f)
        header = next(reader, None)
        if not header:
            raise Unusable(f"{path}: no header line")
        columns = [h.strip().lower().replace("-", "_") for h in header]
        for i, column in enumerate(columns):
            if column not in MANIFEST_FIELDS:
                raise Unusable(f"{path}: unknown column {header[i].strip()!r}; the columns are "
                               + ", ".join(MANIFEST_FIELDS))
            if column in columns[:i]:
                raise Unusable(f"{path}: column {column!r} appears twice")
        if "file" not in columns:
            raise Unusable(f"{path}: no file column")
        rows = []
        for line, cells in enumerate(reader, start=2):
            if not any(c.strip() for c in cells):
                continue
            if len(cells) > len(columns):
                raise Unusable(f"{path}:{line}: {len(cells)} cells under {len(columns)} columns")
            rows.append((line, dict(zip(columns, (c.strip() for c in cells)))))
    return rows


def archive_path(archive, name, where):
    """The file name inside the archive; names that lead out of it are refused."""
    norm = os.path.normpath(name)
    if os.path.isabs(name) or norm == ".." or norm.startswith(".." + os.sep):
        raise Unusable(f"{where}: {name!r} lies outside the archive")
    return norm


def list_jobs(archive, args):
    """[(name in the archive, absolute path, command-line params, manifest cells)]"""
    cmd = {k: getattr(args, k) for k in PARAM_FIELDS + ("samples",)}
    manifest = os.path.join(archive, "manifest.csv")
    jobs = []
    if not os.path.exists(manifest):
        for f in sorted(glob.glob(os.path.join(archive, args.pattern), recursive=True)):
            if os.path.isfile(f):
                jobs.append((os.path.relpath(f, archive), os.path.abspath(f), cmd, {}))
    else:
        for line, rec in read_manifest(manifest):
            where = f"{manifest}:{line}"
            if not rec.get("file"):
                raise Unusable(f"{where}: no file name")
            name = archive_path(archive, rec["file"], where)
            cells = {}
            for k in PARAM_FIELDS + ("samples",):
                try:
                    value = parse_int(rec.get(k))
                except ValueError:
                    raise Unusable(f"{where}: {k} is not an integer: {rec[k]!r}") from None
                if value is not None:
                    cells[k] = value
            jobs.append((name, os.path.abspath(os.path.join(archive, name)), cmd, cells))
    # Every packet its own output file.
    seen = {}
    for name, _, cmd_params, cells in jobs:
        out = output_name(name)
        if out in seen:
            raise Unusable(f"{seen[out]} and {name} would both be written to {out}"
                           if seen[out] != name else f"{name} is listed twice")
        seen[out] = name
        if not has_params(cmd_params, cells):
            raise Unusable(f"{name}: no parameters; give --lci, or --block-size and "
                           "--interval, or lci cells in manifest.csv")
    return jobs


def has_params(cmd, cells):
    if cells.get("lci") is not None:
        return True
    merged = {k: cells.get(k, cmd.get(k)) for k in PARAM_FIELDS}
    return merged["lci"] is not None or (merged["block_size"] is not None
                                         and merged["interval"] is not None)


def connect(args):
    from dask.distributed import Client, LocalCluster
    if args.scheduler:
        return Client(args.scheduler), None
    # Thread workers talk in-process; process workers over TCP on 127.0.0.1.
    # Scheduler and workers serve HTTP even without a dashboard, on every
    # address unless told otherwise.
    where = {} if args.no_processes else {"host": "127.0.0.1"}
    cluster = LocalCluster(
        n_workers=args.workers, threads_per_worker=args.threads,
        processes=not args.no_processes, dashboard_address=None,
        scheduler_kwargs={"dashboard": False, "dashboard_address": "127.0.0.1:0"},
        worker_dashboard_address="127.0.0.1:0", silence_logs=logging.ERROR, **where)
    return Client(cluster), cluster


def positive(text):
    value = int(text, 0)
    if value < 1:
        raise argparse.ArgumentTypeError(f"must be 1 or more, not {value}")
    return value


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
    ap.add_argument("--partial", action="store_true",
                    help="write the complete blocks of a damaged packet (still status damaged)")
    ap.add_argument("--pattern", default="*.pkt",
                    help="packet files without a manifest (default *.pkt; ** for sub-folders)")
    ap.add_argument("--scheduler", help="address of a running scheduler, e.g. tcp://host:8786")
    ap.add_argument("--workers", type=positive, default=2, help="local workers (default 2)")
    ap.add_argument("--threads", type=positive, default=1, help="threads per local worker")
    ap.add_argument("--no-processes", action="store_true",
                    help="local workers as threads of this process")
    ap.add_argument("--batch", type=positive,
                    help=f"packets per task (default: about {TASKS_PER_THREAD} tasks per worker "
                         f"thread, at most {MAX_AUTO_BATCH} packets each)")
    ap.add_argument("--wait", type=float, default=60,
                    help="seconds to wait for a worker to join (default 60)")
    args = ap.parse_args(argv)

    try:
        jobs = list_jobs(args.archive, args)
    except (Unusable, OSError, UnicodeDecodeError, csv.Error) as e:
        print(f"decode_archive.py: {e}", file=sys.stderr)
        return 2
    if not jobs:
        print(f"no packets in {args.archive}", file=sys.stderr)
        return 1
    os.makedirs(args.output, exist_ok=True)
    out_dir = os.path.abspath(args.output)

    start = time.perf_counter()
    workers, rows, note = set(), [], ""
    try:
        client, cluster = connect(args)
    except OSError as e:
        rows = [error_row(job, f"cannot reach the scheduler: {e}") for job in jobs]
        client = cluster = None
    try:
        if client is not None:
            rows, note = run(client, jobs, out_dir, args, workers)
    finally:
        if client is not None:
            client.close()
        if cluster is not None:
            cluster.close()
    elapsed = time.perf_counter() - start

    with open(os.path.join(out_dir, "summary.csv"), "w", newline="") as f:
        w = csv.DictWriter(f, SUMMARY_FIELDS)
        w.writeheader()
        w.writerows(rows)
    good = [r for r in rows if r["status"] == "ok"]
    bad = [r for r in rows if r["status"] != "ok"]
    samples = sum(r["samples"] for r in good)
    packed = sum(r["bytes"] for r in good)
    ratio = f", ratio {2 * samples / packed:.2f}" if packed else ""
    ran = (f"on {len(workers)} workers ({', '.join(sorted(workers))})" if workers
           else "on no worker")
    print(f"{len(rows)} packets {ran} in {elapsed:.2f} s{note}: {len(good)} ok, "
          f"{sum(r['status'] == 'damaged' for r in bad)} damaged, "
          f"{sum(r['status'] == 'error' for r in bad)} failed; "
          f"{samples} samples from {packed} bytes{ratio}")
    for r in bad:
        print(f"  {r['file']}: {r['status']}: {r['error']}")
    print(f"samples and summary.csv in {out_dir}")
    return 1 if bad else 0


def run(client, jobs, out_dir, args, workers):
    """Summary rows of every job, in order; adds the workers that ran to workers."""
    from dask.distributed import wait
    try:
        client.wait_for_workers(1, timeout=args.wait)
    except TimeoutError:
        return [error_row(job, f"no worker joined within {args.wait:g} s") for job in jobs], ""
    threads = sum(w["nthreads"] for w in client.scheduler_info()["workers"].values())
    batch = args.batch or max(1, min(MAX_AUTO_BATCH,
                                     math.ceil(len(jobs) / (TASKS_PER_THREAD * threads))))
    batches = [jobs[i:i + batch] for i in range(0, len(jobs), batch)]
    started = time.perf_counter()
    futures = client.map(decode_batch, batches, out_dir=out_dir, partial=args.partial,
                         pure=False)
    wait(futures)
    # One gather for all, since every call to the client is a round trip;
    # one by one only when something went wrong.
    done = [f for f in futures if f.status == "finished"]
    try:
        results = dict(zip((f.key for f in done), client.gather(done)))
    except Exception:
        results = {}
    rows = []
    for future, batch_jobs in zip(futures, batches):
        try:
            worker, batch_rows = results[future.key] if future.key in results \
                else future.result()
            workers.add(worker)
        except Exception as e:  # the task, not a packet, failed
            batch_rows = [error_row(job, f"task failed: {e!r}") for job in batch_jobs]
        rows += batch_rows
    taken = time.perf_counter() - started
    return rows, (f" ({taken:.2f} s for {len(batches)} tasks of up to {batch} packets, "
                  f"{sum(r['samples'] or 0 for r in rows if r['status'] == 'ok') / taken / 1e6:.1f}"
                  " Msamples/s)")


if __name__ == "__main__":
    sys.exit(main())
