"""Runs decode_archive.py on a small generated archive and checks every sample."""

import csv
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time
import unittest
import warnings

import numpy as np

import vorlix

SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "decode_archive.py")


def series(n, seed):
    rng = np.random.default_rng(seed)
    t = np.arange(n)
    x = 25000 + 8000 * np.sin(t / (300 + 40 * seed)) + rng.normal(0, 20 + 30 * seed, n)
    x[n // 3: n // 3 + 700] = 65535  # a saturated stretch: zero-block runs
    return np.clip(np.rint(x), 0, 65535).astype(np.uint16)


class DecodeArchive(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="vorlix-archive-")
        self.archive = os.path.join(self.dir, "archive")
        os.mkdir(self.archive)

    def tearDown(self):
        shutil.rmtree(self.dir)

    def write_archive(self, count):
        """Packets of several sizes and parameter sets, listed in a manifest."""
        expected, rows = {}, []
        for i in range(count):
            n = (vorlix.MAX_SAMPLES, 20000, 777, 4096)[i % 4]
            lci = (0x22, 0x14, 0x48, 0x91)[i % 3]
            x = series(n, i)
            name = f"p{i:03d}.pkt"
            with open(os.path.join(self.archive, name), "wb") as f:
                f.write(vorlix.encode(x, lci))
            expected[name] = x
            rows.append({"file": name, "lci": hex(lci), "samples": n})
        if shutil.which("aec"):
            # One packet from an independent encoder, which counts 64-block
            # segments inside its 128-block intervals.
            x = series(6000, 99)
            raw = os.path.join(self.dir, "aec.raw")
            x.astype("<u2").tofile(raw)
            subprocess.run(["aec", "-n", "16", "-j", "16", "-r", "128", raw,
                            os.path.join(self.archive, "aec.pkt")], check=True)
            expected["aec.pkt"] = x
            rows.append({"file": "aec.pkt", "lci": "0x42", "segment_size": 64, "samples": 6000})
        return expected, rows

    def write_manifest(self, rows):
        with open(os.path.join(self.archive, "manifest.csv"), "w", newline="") as f:
            w = csv.DictWriter(f, ["file", "lci", "segment_size", "samples"])
            w.writeheader()
            w.writerows(rows)

    def run_example(self, *extra):
        out = os.path.join(self.dir, "out")
        r = subprocess.run([sys.executable, SCRIPT, self.archive, out, "--workers", "2", *extra],
                           capture_output=True, text=True, timeout=120)
        with open(os.path.join(out, "summary.csv"), newline="") as f:
            summary = {row["file"]: row for row in csv.DictReader(f)}
        return r, out, summary

    def test_every_sample_on_process_workers(self):
        expected, rows = self.write_archive(22)
        self.write_manifest(rows)
        r, out, summary = self.run_example("--batch", "3")
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        self.assertIn(f"{len(expected)} packets on 2 workers", r.stdout)
        self.assertEqual(set(summary), set(expected))
        for name, x in expected.items():
            with self.subTest(packet=name):
                y = np.load(os.path.join(out, name.replace(".pkt", ".npy")))
                self.assertEqual(y.dtype, np.uint16)
                np.testing.assert_array_equal(y, x)
                row = summary[name]
                self.assertEqual((row["status"], int(row["samples"]), row["end"]),
                                 ("ok", x.size, "capacity"))
                self.assertEqual((int(row["min"]), int(row["max"])), (x.min(), x.max()))

    def test_bad_packets_fail_alone(self):
        expected, rows = self.write_archive(4)
        with open(os.path.join(self.archive, "p001.pkt"), "r+b") as f:
            f.truncate(100)  # far too short for its 20000 samples
        rows.append({"file": "missing.pkt", "lci": "0x22", "samples": 10})
        rows[0]["lci"] = "0x40"  # selects no block size
        self.write_manifest(rows)
        r, out, summary = self.run_example("--no-processes")
        self.assertEqual(r.returncode, 1, r.stdout + r.stderr)
        self.assertEqual(summary["p001.pkt"]["status"], "short")
        self.assertEqual(summary["missing.pkt"]["status"], "error")
        self.assertEqual(summary["p000.pkt"]["status"], "error")
        self.assertIn(vorlix.strerror(vorlix.ERR_PARAMS), r.stdout)
        for name in ("p002.pkt", "p003.pkt"):
            self.assertEqual(summary[name]["status"], "ok")
            np.testing.assert_array_equal(np.load(os.path.join(out, name[:-4] + ".npy")),
                                          expected[name])

    def test_command_line_parameters_without_manifest(self):
        x = series(5000, 7)
        for name in ("a.pkt", "b.pkt"):
            with open(os.path.join(self.archive, name), "wb") as f:
                f.write(vorlix.encode(x, block_size=32, interval=16))
        r, out, summary = self.run_example("--no-processes", "--block-size", "32",
                                           "--interval", "16", "--samples", "5000")
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        for name in ("a", "b"):
            np.testing.assert_array_equal(np.load(os.path.join(out, name + ".npy")), x)


    @staticmethod
    def wait_for_address(info, seconds=60):
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            try:
                with open(info) as f:
                    return json.load(f)["address"]
            except (OSError, ValueError, KeyError):
                time.sleep(0.1)
        raise AssertionError("the scheduler did not start")

    def test_existing_cluster_by_address(self):
        # A scheduler and two workers started as on a cluster of machines.
        expected, rows = self.write_archive(5)
        self.write_manifest(rows)
        info = os.path.join(self.dir, "scheduler.json")
        quiet = dict(stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        procs = [subprocess.Popen([sys.executable, "-m", "distributed.cli.dask_scheduler",
                                   "--port", "0", "--no-dashboard", "--scheduler-file", info],
                                  **quiet)]
        try:
            address = self.wait_for_address(info)
            procs += [subprocess.Popen([sys.executable, "-m", "distributed.cli.dask_worker",
                                        "--nthreads", "1", "--no-dashboard",
                                        "--scheduler-file", info], **quiet)
                      for _ in range(2)]
            from dask.distributed import Client
            with warnings.catch_warnings():
                warnings.simplefilter("ignore", DeprecationWarning)
                with Client(address, timeout=30) as client:
                    client.wait_for_workers(2, timeout=60)
            r, out, summary = self.run_example("--scheduler", address)
            self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
            self.assertIn(f"{len(expected)} packets on 2 workers", r.stdout)
            for name, x in expected.items():
                np.testing.assert_array_equal(np.load(os.path.join(out, name[:-4] + ".npy")), x)
        finally:
            for p in reversed(procs):
                p.terminate()
            for p in reversed(procs):
                try:
                    p.wait(timeout=20)
                except subprocess.TimeoutExpired:
                    p.kill()
                    p.wait()


if __name__ == "__main__":
    unittest.main()
