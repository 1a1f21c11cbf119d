"""Runs decode_archive.py on small generated archives and checks every sample."""

import argparse
import csv
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
import unittest
import warnings

import numpy as np

import vorlix

HERE = os.path.dirname(os.path.abspath(__file__))
SCRIPT = os.path.join(HERE, "decode_archive.py")
EXAMPLES = os.path.dirname(HERE)
sys.path.insert(0, HERE)
import decode_archive  # noqa: E402


def series(n, seed):
    rng = np.random.default_rng(seed)
    t = np.arange(n)
    x = 25000 + 8000 * np.sin(t / (300 + 40 * seed)) + rng.normal(0, 20 + 30 * seed, n)
    x[n // 3: n // 3 + 700] = 65535  # a saturated stretch: zero-block runs
    return np.clip(np.rint(x), 0, 65535).astype(np.uint16)


def instrument():
    with open(os.path.join(EXAMPLES, "instrument.pkt"), "rb") as f:
        packet = f.read()
    return packet, np.fromfile(os.path.join(EXAMPLES, "instrument.u16"), dtype="<u2")


def listening(pid):
    """Addresses (host, port) on which pid and its descendants listen."""
    pids, todo = set(), [pid]
    while todo:
        p = todo.pop()
        pids.add(p)
        for task in os.listdir(f"/proc/{p}/task"):
            try:
                with open(f"/proc/{p}/task/{task}/children") as f:
                    todo += [int(c) for c in f.read().split()]
            except OSError:
                pass
    inodes = set()
    for p in pids:
        try:
            for fd in os.listdir(f"/proc/{p}/fd"):
                try:
                    m = re.match(r"socket:\[(\d+)\]", os.readlink(f"/proc/{p}/fd/{fd}"))
                except OSError:
                    continue
                if m:
                    inodes.add(m.group(1))
        except OSError:
            pass
    found = []
    for table, width in (("/proc/net/tcp", 8), ("/proc/net/tcp6", 32)):
        with open(table) as f:
            for line in f.readlines()[1:]:
                fields = line.split()
                if fields[3] != "0A" or fields[9] not in inodes:  # 0A: LISTEN
                    continue
                host, port = fields[1].split(":")
                raw = bytes.fromhex(host)
                # The kernel prints each 32-bit word in host (little-endian) order.
                words = b"".join(raw[i:i + 4][::-1] for i in range(0, len(raw), 4))
                found.append((".".join(map(str, words)) if width == 8 else words.hex(),
                              int(port, 16)))
    return found


class Archive(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="vorlix-archive-")
        self.archive = os.path.join(self.dir, "archive")
        self.out = os.path.join(self.dir, "out")
        os.mkdir(self.archive)

    def tearDown(self):
        shutil.rmtree(self.dir)

    def put(self, name, data):
        path = os.path.join(self.archive, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data)

    def write_manifest(self, rows, columns=("file", "lci", "segment_size", "samples"),
                       header=None, bom=False):
        with open(os.path.join(self.archive, "manifest.csv"), "w", newline="",
                  encoding="utf-8-sig" if bom else "utf-8") as f:
            w = csv.writer(f)
            w.writerow(header or columns)
            for row in rows:
                w.writerow([row.get(c, "") for c in columns])

    def run_example(self, *extra, env=None, workers=("--no-processes",)):
        r = subprocess.run([sys.executable, SCRIPT, self.archive, self.out, "--workers", "2",
                            *workers, *extra], capture_output=True, text=True, timeout=150,
                           env=env)
        summary = {}
        path = os.path.join(self.out, "summary.csv")
        if os.path.exists(path):
            with open(path, newline="") as f:
                summary = {row["file"]: row for row in csv.DictReader(f)}
        return r, summary

    def npy(self, name):
        path = os.path.join(self.out, os.path.splitext(name)[0] + ".npy")
        return np.load(path) if os.path.exists(path) else None


class DecodeArchive(Archive):
    def write_archive(self, count):
        """Packets of several sizes and parameter sets, listed in a manifest."""
        expected, rows = {}, []
        for i in range(count):
            n = (vorlix.MAX_SAMPLES, 20000, 777, 4096)[i % 4]
            lci = (0x22, 0x14, 0x48, 0x91)[i % 3]
            x = series(n, i)
            name = f"p{i:03d}.pkt"
            self.put(name, vorlix.encode(x, lci))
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

    def test_every_sample_on_process_workers(self):
        expected, rows = self.write_archive(22)
        self.write_manifest(rows)
        r, summary = self.run_example("--batch", "3", workers=())
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        # The workers that ran, by address; local ones on 127.0.0.1.
        m = re.search(rf"{len(expected)} packets on 2 workers \(([^)]*)\)", r.stdout)
        self.assertTrue(m, r.stdout)
        names = m.group(1).split(", ")
        self.assertEqual(len(set(names)), 2)
        for name in names:
            self.assertRegex(name, r"^tcp://127\.0\.0\.1:\d+$")
        self.assertEqual(set(summary), set(expected))
        for name, x in expected.items():
            with self.subTest(packet=name):
                y = self.npy(name)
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
        # Two packets in one file, without a count: no one packet holds them.
        with open(os.path.join(self.archive, "p000.pkt"), "rb") as f:
            self.put("glued.pkt", f.read() * 2)
        rows.append({"file": "glued.pkt", "lci": "0x22"})
        self.write_manifest(rows)
        # A result of an earlier run must not stand for a packet that fails now.
        os.makedirs(self.out)
        np.save(os.path.join(self.out, "p001.npy"), expected["p001.pkt"])
        for partial in (False, True):
            with self.subTest(partial=partial):
                r, summary = self.run_example(*(["--partial"] if partial else []))
                self.assertEqual(r.returncode, 1, r.stdout + r.stderr)
                self.assertEqual(summary["missing.pkt"]["status"], "error")
                self.assertEqual(summary["p000.pkt"]["status"], "error")
                self.assertIn("p000.pkt: error: decode: unusable decoding parameters: block_size 0 "
                              "is outside 1 to 64", r.stdout)
                self.assertIsNone(self.npy("p000.pkt"))
                self.assertEqual(summary["glued.pkt"]["status"], "error")
                self.assertIn("several packets in one buffer?", summary["glued.pkt"]["error"])
                self.assertIsNone(self.npy("glued.pkt"))
                row = summary["p001.pkt"]
                self.assertEqual(row["status"], "damaged")
                self.assertIn(f"sample {row['damaged_from']}", row["error"])
                # A packet has no checksum: the samples before the fault are not called good.
                self.assertIn("unverified (a packet has no checksum)", row["error"])
                y = self.npy("p001.pkt")
                if partial:
                    self.assertEqual(y.size, int(row["samples"]))
                    self.assertEqual(y.size, int(row["damaged_from"]))
                    np.testing.assert_array_equal(y, expected["p001.pkt"][:y.size])
                else:
                    self.assertIsNone(y)
                for name in ("p002.pkt", "p003.pkt"):
                    self.assertEqual(summary[name]["status"], "ok")
                    np.testing.assert_array_equal(self.npy(name), expected[name])
                self.assertIn(f"{len(expected) - 2} ok, 1 damaged, 3 failed", r.stdout)

    def test_an_output_that_cannot_be_written_fails_alone(self):
        x = series(3000, 4)
        self.put("sub/x.pkt", vorlix.encode(x, 0x22))
        self.put("y.pkt", vorlix.encode(x, 0x22))
        os.makedirs(self.out)
        with open(os.path.join(self.out, "sub"), "w") as f:  # a file where a folder must go
            f.write("in the way\n")
        r, summary = self.run_example("--lci", "0x22", "--samples", "3000", "--pattern",
                                      "**/*.pkt")
        self.assertEqual(r.returncode, 1, r.stdout + r.stderr)
        self.assertEqual(summary[os.path.join("sub", "x.pkt")]["status"], "error")
        self.assertEqual(summary["y.pkt"]["status"], "ok")
        np.testing.assert_array_equal(self.npy("y.pkt"), x)

    def test_command_line_parameters_without_manifest(self):
        x = series(5000, 7)
        for name in ("a.pkt", "b.pkt"):
            self.put(name, vorlix.encode(x, block_size=32, interval=16))
        r, summary = self.run_example("--block-size", "32", "--interval", "16",
                                      "--samples", "5000")
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        for name in ("a.pkt", "b.pkt"):
            np.testing.assert_array_equal(self.npy(name), x)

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
                                   "--host", "127.0.0.1", "--port", "0", "--no-dashboard",
                                   "--scheduler-file", info], **quiet)]
        try:
            address = self.wait_for_address(info)
            procs += [subprocess.Popen([sys.executable, "-m", "distributed.cli.dask_worker",
                                        "--nthreads", "1", "--no-dashboard", "--host",
                                        "127.0.0.1", "--scheduler-file", info], **quiet)
                      for _ in range(2)]
            from dask.distributed import Client
            with warnings.catch_warnings():
                warnings.simplefilter("ignore", DeprecationWarning)
                with Client(address, timeout=30) as client:
                    client.wait_for_workers(2, timeout=60)
                    addresses = sorted(client.scheduler_info()["workers"])
            # One packet per task: both workers get some.
            r, summary = self.run_example("--scheduler", address, "--batch", "1", workers=())
            self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
            self.assertIn(f"{len(expected)} packets on 2 workers ({', '.join(addresses)})",
                          r.stdout)
            for name, x in expected.items():
                np.testing.assert_array_equal(self.npy(name), x)
        finally:
            for p in reversed(procs):
                p.terminate()
            for p in reversed(procs):
                try:
                    p.wait(timeout=20)
                except subprocess.TimeoutExpired:
                    p.kill()
                    p.wait()


class EveryCut(Archive):
    """A packet cut at every length never ends up in a .npy as good data."""

    def test_every_length_of_a_packet(self):
        x = series(1000, 3)
        whole = vorlix.encode(x, 0x22)
        truth = np.concatenate([x, np.full(-x.size % 16, x[-1], np.uint16)])  # padded block
        instrument_packet, instrument_samples = instrument()
        cuts = {f"cut/{n:05d}.pkt": (whole[:n], truth) for n in range(len(whole))}
        # And the bundled packet, cut at a spread of lengths.
        for n in range(0, len(instrument_packet), 611):
            cuts[f"instrument/{n:05d}.pkt"] = (instrument_packet[:n], instrument_samples)
        for name, (data, _) in cuts.items():
            self.put(name, data)
        self.write_manifest([{"file": name, "samples": truth.size if name.startswith("cut")
                              else instrument_samples.size} for name in cuts],
                            columns=("file", "samples"))
        for extra in ([], ["--partial"]):
            with self.subTest(extra=extra):
                r, summary = self.run_example("--lci", "0x22", *extra)
                self.assertEqual(r.returncode, 1, r.stdout + r.stderr)
                for name, (_, samples) in cuts.items():
                    row, y = summary[name], self.npy(name)
                    self.assertEqual(row["status"], "damaged", name)
                    if extra:
                        self.assertEqual(y.size, int(row["samples"]), name)
                        self.assertTrue(np.array_equal(y, samples[:y.size]), name)
                    else:
                        self.assertIsNone(y, name)
        # Without an expected count: ok rows hold right samples, damaged ones none.
        os.remove(os.path.join(self.archive, "manifest.csv"))
        r, summary = self.run_example("--lci", "0x22", "--pattern", "**/*.pkt")
        self.assertEqual(r.returncode, 1, r.stdout + r.stderr)
        self.assertEqual(set(summary), set(cuts))
        for name, (_, samples) in cuts.items():
            row, y = summary[name], self.npy(name)
            if row["status"] == "ok":
                self.assertTrue(np.array_equal(y, samples[:y.size]), name)
                self.assertLess(y.size, samples.size)
            else:
                self.assertEqual(row["status"], "damaged", name)
                self.assertIsNone(y, name)


class Manifest(Archive):
    x22 = series(3000, 1)
    x14 = series(2500, 2)

    def write_two(self):
        self.put("a.pkt", vorlix.encode(self.x22, 0x22))
        self.put("b.pkt", vorlix.encode(self.x14, 0x14))

    def test_a_cell_overrides_the_command_line(self):
        self.write_two()
        p14 = vorlix.params(0x14)
        cases = [
            # name, columns, rows, command line
            ("lci cell over command-line keywords", ("file", "lci"),
             [{"file": "a.pkt", "lci": "0x22"}, {"file": "b.pkt", "lci": "0x14"}],
             ["--block-size", "8", "--interval", "3"]),
            ("lci cell over a command-line word", ("file", "lci"),
             [{"file": "a.pkt"}, {"file": "b.pkt", "lci": "0x14"}], ["--lci", "0x22"]),
            ("field cells over a command-line word", ("file", "block_size", "interval"),
             [{"file": "a.pkt"},
              {"file": "b.pkt", "block_size": p14.block_size, "interval": p14.interval}],
             ["--lci", "0x22"]),
            ("samples cell over --samples", ("file", "lci", "samples"),
             [{"file": "a.pkt", "lci": "0x22", "samples": 3000},
              {"file": "b.pkt", "lci": "0x14", "samples": 2500}], ["--samples", "100"]),
        ]
        for name, columns, rows, command in cases:
            with self.subTest(name):
                self.write_manifest(rows, columns)
                r, summary = self.run_example(*command)
                self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
                np.testing.assert_array_equal(self.npy("a.pkt")[:3000], self.x22)
                np.testing.assert_array_equal(self.npy("b.pkt")[:2500], self.x14)

    def test_headers(self):
        self.write_two()
        rows = [{"file": "a.pkt", "lci": "0x22", "samples": 3000},
                {"file": "b.pkt", "lci": "0x14", "samples": 2500}]
        columns = ("file", "lci", "samples")
        cases = [
            # name, header, byte-order mark, exit status, text of the error
            ("upper case", ["FILE", "LCI", "Samples"], False, 0, None),
            ("byte-order mark", ["File", "lci", "samples"], True, 0, None),
            ("spaces and dashes", [" file ", "LCI", "samples"], False, 0, None),
            ("unknown column", ["file", "lcii", "samples"], False, 2, "unknown column 'lcii'"),
            ("no file column", ["name", "lci", "samples"], False, 2, "unknown column 'name'"),
            ("column twice", ["file", "LCI", "lci"], False, 2, "'lci' appears twice"),
        ]
        for name, header, bom, status, text in cases:
            with self.subTest(name):
                shutil.rmtree(self.out, ignore_errors=True)
                self.write_manifest(rows, columns, header=header, bom=bom)
                r, summary = self.run_example()
                self.assertEqual(r.returncode, status, r.stdout + r.stderr)
                if text:
                    self.assertIn(text, r.stderr)
                    self.assertEqual(summary, {})
                else:
                    np.testing.assert_array_equal(self.npy("a.pkt"), self.x22)
                    np.testing.assert_array_equal(self.npy("b.pkt"), self.x14)

    def test_same_names_in_different_folders(self):
        self.put("day1/x.pkt", vorlix.encode(self.x22, 0x22))
        self.put("day2/x.pkt", vorlix.encode(self.x14, 0x22))
        for how in ("manifest", "pattern"):
            with self.subTest(how):
                if how == "manifest":
                    self.write_manifest([{"file": "day1/x.pkt"}, {"file": "day2/x.pkt"}],
                                        ("file",))
                    extra = []
                else:
                    os.remove(os.path.join(self.archive, "manifest.csv"))
                    extra = ["--pattern", "**/*.pkt"]
                r, summary = self.run_example("--lci", "0x22", *extra)
                self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
                self.assertEqual(set(summary), {os.path.join("day1", "x.pkt"),
                                                os.path.join("day2", "x.pkt")})
                np.testing.assert_array_equal(self.npy("day1/x.pkt")[:3000], self.x22)
                np.testing.assert_array_equal(self.npy("day2/x.pkt")[:2500], self.x14)

    def test_runs_that_cannot_start(self):
        self.write_two()
        self.put("a.bin", b"\0")
        cases = [
            # name, manifest rows (None: no manifest), command line, text of the error
            ("one output for two files", [{"file": "a.pkt"}, {"file": "a.bin"}],
             ["--lci", "0x22"], "would both be written to a.npy"),
            ("a file listed twice", [{"file": "a.pkt"}, {"file": "./a.pkt"}],
             ["--lci", "0x22"], "listed twice"),
            ("outside the archive", [{"file": "../a.pkt"}], ["--lci", "0x22"],
             "outside the archive"),
            ("no parameters", [{"file": "a.pkt"}], [], "no parameters"),
            ("batch of 0", None, ["--lci", "0x22", "--batch", "0"], "--batch"),
            ("negative batch", None, ["--lci", "0x22", "--batch", "-4"], "--batch"),
            ("no workers", None, ["--lci", "0x22", "--workers", "0"], "--workers"),
        ]
        for name, rows, command, text in cases:
            with self.subTest(name):
                manifest = os.path.join(self.archive, "manifest.csv")
                if rows is None:
                    if os.path.exists(manifest):
                        os.remove(manifest)
                else:
                    self.write_manifest(rows, ("file",))
                r, summary = self.run_example(*command)
                self.assertEqual(r.returncode, 2, r.stdout + r.stderr)
                self.assertIn(text, r.stderr)
                self.assertEqual(summary, {})


class Cluster(Archive):
    def test_workers_without_the_package(self):
        self.put("a.pkt", vorlix.encode(series(3000, 1), 0x22))
        self.put("b.pkt", vorlix.encode(series(3000, 2), 0x22))
        env = {k: v for k, v in os.environ.items() if k != "PYTHONPATH"}
        r, summary = self.run_example("--lci", "0x22", env=env, workers=())
        self.assertEqual(r.returncode, 1, r.stdout + r.stderr)
        self.assertEqual(set(summary), {"a.pkt", "b.pkt"})
        for row in summary.values():
            self.assertEqual(row["status"], "error")
            self.assertIn("cannot import the vorlix package", row["error"])

    def test_listens_on_127_0_0_1_only(self):
        for processes in (True, False):
            with self.subTest(processes=processes):
                args = argparse.Namespace(scheduler=None, workers=2, threads=1,
                                          no_processes=not processes)
                client, cluster = decode_archive.connect(args)
                try:
                    client.wait_for_workers(2, timeout=60)
                    found = listening(os.getpid())
                    self.assertTrue(found)
                    for host, port in found:
                        self.assertIn(host, ("127.0.0.1", "0" * 31 + "1"),
                                      f"port {port}")
                finally:
                    client.close()
                    cluster.close()


if __name__ == "__main__":
    unittest.main()
