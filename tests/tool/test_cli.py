"""Tests of the vorlix command-line tool, run against the built binary.

VORLIX_TOOL names the binary. Packets come from the tool's own encoder and,
where installed, from libaec's `aec` tool as an independent peer.
"""
import json
import math
import os
import pty
import random
import re
import shutil
import signal as signal_module
import struct
import subprocess
import tempfile
import time
import unittest
import xml.etree.ElementTree as ET

TOOL = os.environ.get("VORLIX_TOOL", "vorlix")
AEC = shutil.which("aec")
BUNDLED = os.environ.get("VORLIX_BUNDLED_PACKET", "")


# In a sanitizer build a report must not hide behind an expected exit status.
ENV = dict(os.environ)
for _var in ("ASAN_OPTIONS", "UBSAN_OPTIONS", "TSAN_OPTIONS"):
    ENV[_var] = (ENV.get(_var, "") + ":exitcode=86").lstrip(":")
SANITIZER_WORDS = ("AddressSanitizer", "LeakSanitizer", "ThreadSanitizer", "runtime error:")


def run(args, stdin=b"", cwd=None):
    p = subprocess.run([TOOL] + args, input=stdin, capture_output=True, cwd=cwd, timeout=300, env=ENV)
    err = p.stderr.decode("utf-8", "replace")
    for word in SANITIZER_WORDS:
        if word in err:
            raise AssertionError("sanitizer report for %s:\n%s" % (args, err))
    return p.returncode, p.stdout, err


def u16le(samples):
    return struct.pack("<%dH" % len(samples), *samples)


def from_u16le(data):
    return list(struct.unpack("<%dH" % (len(data) // 2), data))


def signal(n, seed=1):
    """Slow wave with noise, a constant stretch and a burst: drives several options."""
    rnd = random.Random(seed)
    s = [int(30000 + 2000 * math.sin(i / 40.0)) + rnd.randint(-30, 30) for i in range(n)]
    for i in range(n // 4, n // 3):
        s[i] = s[n // 4]
    for i in range(n // 2, min(n, n // 2 + 64)):
        s[i] = rnd.randint(0, 65535)
    return s


def npy_bytes(descr, shape, payload, version=1):
    header = "{'descr': '%s', 'fortran_order': False, 'shape': %s, }" % (descr, shape)
    pre = 10 if version == 1 else 12
    header += " " * ((64 - (pre + len(header) + 1) % 64) % 64) + "\n"
    size = struct.pack("<H", len(header)) if version == 1 else struct.pack("<I", len(header))
    return b"\x93NUMPY" + bytes([version, 0]) + size + header.encode() + payload


def parse_npy(data):
    assert data[:6] == b"\x93NUMPY", data[:10]
    hlen = struct.unpack("<H", data[8:10])[0]
    header = data[10:10 + hlen].decode()
    assert "'<u2'" in header, header
    count = int(header.split("'shape': (")[1].split(",")[0])
    body = data[10 + hlen:]
    assert len(body) == 2 * count, (len(body), count)
    return from_u16le(body)


def wav_bytes(frames, channels=1, bits=16):
    """frames: list of tuples of signed ints (one per channel)."""
    if bits == 16:
        data = b"".join(struct.pack("<%dh" % channels, *f) for f in frames)
    else:
        data = bytes(len(frames) * channels)
    align = channels * bits // 8
    fmt = struct.pack("<HHIIHH", 1, channels, 8000, 8000 * align, align, bits)
    body = b"WAVE" + b"fmt " + struct.pack("<I", len(fmt)) + fmt
    body += b"LIST" + struct.pack("<I", 3) + b"abc\x00"  # odd chunk with its pad byte
    body += b"data" + struct.pack("<I", len(data)) + data
    return b"RIFF" + struct.pack("<I", len(body)) + body


def space_packet(apid, seq, data, secondary=b""):
    field = secondary + data
    return struct.pack(">HHH", apid & 0x7FF, 0xC000 | (seq & 0x3FFF), len(field) - 1) + field


class ToolCase(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="vorlix-tool-")

    def tearDown(self):
        shutil.rmtree(self.dir, ignore_errors=True)

    def path(self, name):
        return os.path.join(self.dir, name)

    def write(self, name, data):
        with open(self.path(name), "wb") as f:
            f.write(data)
        return self.path(name)

    def read(self, name):
        with open(self.path(name), "rb") as f:
            return f.read()

    def encode(self, samples, lci="0x12", extra=()):
        src = self.write("in-%d.raw" % len(samples), u16le(samples))
        rc, out, err = run(["encode", "--lci", lci, src] + list(extra))
        self.assertEqual(rc, 0, err)
        return out

    def assert_fails(self, args, status, message, stdin=b""):
        rc, out, err = run(args, stdin)
        self.assertEqual(rc, status, "%s: %s" % (args, err))
        self.assertIn(message, err)
        self.assertTrue(err.startswith("vorlix: "), err)
        return err

    def leftovers(self):
        return sorted(f for f in os.listdir(self.dir) if ".vorlix-" in f)


class GeneralTests(ToolCase):
    def test_help_of_every_command_is_complete(self):
        rc, out, _ = run(["--help"])
        self.assertEqual(rc, 0)
        for cmd in ("decode", "encode", "inspect", "batch"):
            self.assertIn(cmd, out.decode())
        options = {
            "decode": ["--lci", "--block-size", "--interval", "--segment-size", "--output", "--format",
                       "--samples", "--verbose", "--help", "Exit status"],
            "encode": ["--lci", "--format", "--channel", "--output", "--packet-samples", "--space-packets",
                       "--apid", "--verbose", "Exit status"],
            "inspect": ["--lci", "--samples", "--json", "--svg", "--output", "Exit status"],
            "batch": ["--lci", "--space-packets", "--secondary-header", "--apid", "--samples", "--total-samples",
                      "--jobs", "--output",
                      "--format", "--quiet", "Exit status"],
        }
        for cmd, words in options.items():
            with self.subTest(cmd=cmd):
                rc, out, err = run([cmd, "--help"])
                self.assertEqual(rc, 0, err)
                for w in words:
                    self.assertIn(w, out.decode())

    def test_version(self):
        rc, out, _ = run(["--version"])
        self.assertEqual(rc, 0)
        self.assertRegex(out.decode(), r"^vorlix \d+\.\d+\.\d+")

    def test_usage_errors_exit_2_with_one_message(self):
        pkt = self.write("p.bin", self.encode(signal(256)))
        cases = [
            ([], "no command"),
            (["frobnicate"], "unknown command"),
            (["--frob"], "unknown option"),
            (["decode", "--lci", "0x12", "--frob", pkt], "unknown option '--frob'"),
            (["decode", "--lci", "0x12", "-Z", pkt], "unknown option '-Z'"),
            (["decode", pkt, "--lci"], "needs a value"),
            (["decode", pkt], "no decoding parameters"),
            (["decode", "--lci", "0x10", pkt], "selects no block size"),
            (["decode", "--lci", "0x02", pkt], "selects no reference sample interval"),
            (["decode", "--block-size", "16", pkt], "no decoding parameters"),
            (["decode", "--lci", "12x", pkt], "is not a number"),
            (["decode", "--lci", "0x100000000", pkt], "larger than"),
            (["decode", "--lci", "0x12", "--samples", "0", pkt], "at least 1"),
            (["decode", "--lci", "0x12", "--samples", "40000", pkt], "larger than 32768"),
            (["decode", "--lci", "0x12", "--format", "tiff", pkt], "unknown format"),
            (["decode", "--lci", "0x12", pkt, pkt], "one packet file"),
            (["encode", "--lci", "0x12", "--packet-samples", "100", pkt], "multiple of the block size"),
            (["batch", "--lci", "0x12"], "no packet files"),
            (["batch", "--lci", "0x12", "--secondary-header", "2", pkt], "needs --space-packets"),
            (["batch", "--lci", "0x12", "--apid", "2", pkt], "needs --space-packets"),
            (["batch", "--lci", "0x12", "--total-samples", "0", pkt], "at least 1"),
            (["encode", "--lci", "0x12", "--apid", "2047", pkt], "larger than 2046"),
        ]
        for args, message in cases:
            with self.subTest(args=args):
                err = self.assert_fails(args, 2, message)
                self.assertIn("--help", err)
                self.assertEqual(len([l for l in err.splitlines() if l.startswith("vorlix:")]), 1, err)

    def test_library_banner_never_appears(self):
        pkt = self.write("p.bin", self.encode(signal(512)))
        for args in (["decode", "-v"], ["inspect"], ["batch"]):
            with self.subTest(args=args):
                rc, out, err = run(args + ["--lci", "0x12", pkt])
                self.assertEqual(rc, 0, err)
                self.assertNotIn(b"*****", out)
                self.assertNotIn("*****", err)
                self.assertNotIn(b"SET CCSDS", out)


class DecodeTests(ToolCase):
    def test_output_formats_round_trip(self):
        samples = signal(3008)
        pkt = self.write("p.bin", self.encode(samples))
        be = struct.pack(">%dH" % len(samples), *samples)
        csv = "".join("%d\n" % v for v in samples).encode()
        cases = [
            (["-f", "le"], "out.raw", lambda d: from_u16le(d)),
            (["-f", "be"], "out.raw", lambda d: list(struct.unpack(">%dH" % (len(d) // 2), d))),
            (["-f", "csv"], "out.raw", lambda d: [int(x) for x in d.split()]),
            ([], "out.csv", lambda d: [int(x) for x in d.split()]),
            ([], "out.npy", parse_npy),
            (["-f", "npy"], "out.bin", parse_npy),
            ([], "out.bin", lambda d: from_u16le(d)),
        ]
        for flags, name, parse in cases:
            with self.subTest(flags=flags, name=name):
                rc, _, err = run(["decode", "--lci", "0x12", pkt, "-o", self.path(name)] + flags)
                self.assertEqual(rc, 0, err)
                self.assertEqual(parse(self.read(name)), samples)
        rc, out, _ = run(["decode", "--lci", "0x12", "-f", "be", pkt])
        self.assertEqual(out, be)
        rc, out, _ = run(["decode", "--lci", "0x12", "-f", "csv", pkt])
        self.assertEqual(out, csv)

    def test_standard_input_and_parameter_forms_agree(self):
        samples = signal(1024)
        packet = self.encode(samples, lci="0x24")  # J 32, interval 64
        expected = u16le(samples)
        for args in (["--lci", "0x24"], ["--lci", "36"], ["--lci", "0xA4"], ["-l0x24"], ["--lci=0x24"],
                     ["--block-size", "32", "--interval", "64"], ["-b", "32", "-r", "64", "-s", "64"]):
            for stdin_arg in ([], ["-"]):
                with self.subTest(args=args, stdin=stdin_arg):
                    rc, out, err = run(["decode"] + args + stdin_arg, stdin=packet)
                    self.assertEqual(rc, 0, err)
                    self.assertEqual(out, expected)

    @unittest.skipUnless(AEC, "libaec's aec tool is not installed")
    def test_decodes_packets_of_the_peer_encoder(self):
        samples = signal(4000, seed=7)
        src = self.write("s.raw", u16le(samples))
        for j, jbit in ((8, 1), (16, 2), (32, 4), (64, 8)):
            for r, rbit in ((32, 0x10), (64, 0x20)):
                with self.subTest(j=j, r=r):
                    subprocess.run([AEC, "-n", "16", "-j", str(j), "-r", str(r), src, self.path("p.aec")],
                                   check=True, capture_output=True)
                    rc, out, err = run(["decode", "--lci", hex(jbit | rbit), "--samples", str(len(samples)),
                                        self.path("p.aec")])
                    self.assertEqual(rc, 0, err)
                    self.assertEqual(from_u16le(out), samples)

    @unittest.skipUnless(AEC, "libaec's aec tool is not installed")
    def test_samples_trims_a_final_run_that_fills_its_interval(self):
        # A constant tail coded as remainder-of-segment runs to the end of the
        # interval: the packet decodes to more samples than it holds.
        samples = [1000 + i % 37 for i in range(100)] + [5000] * 500
        src = self.write("s.raw", u16le(samples))
        subprocess.run([AEC, "-n", "16", "-j", "16", "-r", "32", src, self.path("p.aec")], check=True)
        rc, out, err = run(["decode", "--lci", "0x12", self.path("p.aec")])
        self.assertEqual(rc, 0, err)
        self.assertGreater(len(out) // 2, len(samples))
        self.assertEqual(from_u16le(out)[:600], samples)
        rc, out, err = run(["decode", "--lci", "0x12", "--samples", "600", self.path("p.aec")])
        self.assertEqual(rc, 0, err)
        self.assertEqual(from_u16le(out), samples)

    def test_samples_more_than_the_packet_holds_is_an_error(self):
        pkt = self.write("p.bin", self.encode(signal(512)))
        self.write("out.raw", b"OLD")
        err = self.assert_fails(["decode", "--lci", "0x12", "--samples", "1024", pkt, "-o", self.path("out.raw")],
                                1, "holds only 512 of the 1024 samples")
        self.assertIn("p.bin", err)
        self.assertEqual(self.read("out.raw"), b"OLD")

    def test_verbose_reports_parameters_and_decoder(self):
        pkt = self.write("p.bin", self.encode(signal(1024)))
        rc, out, err = run(["decode", "-v", "--lci", "0x92", pkt])
        self.assertEqual(rc, 0, err)
        self.assertEqual(len(out), 2048)
        for text in ("block size 16", "reference interval 32", "segment size 32", "compression mode 1",
                     "decoded 1024 samples", "64 blocks", "bits after the last block", "bits ran out"):
            self.assertIn(text, err)

    def test_bad_packets_exit_1_and_leave_the_output_alone(self):
        good = self.encode(signal(2048))
        os.mkdir(self.path("folder"))
        cases = [
            ("missing.bin", None, "No such file or directory"),
            ("folder", None, "Is a directory"),
            ("empty.bin", b"", "empty packet"),
            ("cut.bin", good[:len(good) // 2], "truncated or damaged packet"),
            ("zeros.bin", b"\x00\x00", "no complete block"),
        ]
        for name, data, message in cases:
            with self.subTest(name=name):
                if data is not None:
                    self.write(name, data)
                self.write("out.raw", b"OLD")
                err = self.assert_fails(["decode", "--lci", "0x12", self.path(name), "-o", self.path("out.raw")],
                                        1, message)
                self.assertIn(name, err)
                self.assertEqual(self.read("out.raw"), b"OLD")
                self.assertEqual(self.leftovers(), [])
        self.assert_fails(["decode", "--lci", "0x12"], 1, "(stdin): empty packet")

    def test_two_packets_in_one_file_are_noticed(self):
        packet = self.encode([7] * 100 + signal(32668))
        rc, out, err = run(["decode", "--lci", "0x12"], stdin=packet + packet)
        self.assertEqual(rc, 0, err)
        self.assertEqual(len(out), 65536)
        self.assertIn("warning: decoding stopped at 32768 samples with %d bytes unread" % len(packet), err)

    def test_refuses_to_read_a_terminal(self):
        master, slave = pty.openpty()
        p = subprocess.run([TOOL, "decode", "--lci", "0x12"], stdin=slave, capture_output=True, timeout=30, env=ENV)
        os.close(master)
        os.close(slave)
        self.assertEqual(p.returncode, 2)
        self.assertIn(b"refusing to read from a terminal", p.stderr)

    def test_writes_into_a_pipe_in_place(self):
        pkt = self.write("p.bin", self.encode(signal(256)))
        fifo = self.path("fifo")
        os.mkfifo(fifo)
        reader = subprocess.Popen(["cat", fifo], stdout=subprocess.PIPE)
        rc, _, err = run(["decode", "--lci", "0x12", pkt, "-o", fifo])
        data = reader.communicate(timeout=30)[0]
        self.assertEqual(rc, 0, err)
        self.assertEqual(from_u16le(data), signal(256))
        self.assertTrue(os.path.exists(fifo) and not os.path.isfile(fifo))


class EncodeTests(ToolCase):
    def test_input_formats_round_trip(self):
        samples = signal(2000, seed=3)
        pcm = [v - 32768 for v in samples]
        inputs = [
            ("s.raw", u16le(samples), []),
            ("s.bin", struct.pack(">%dH" % len(samples), *samples), ["-f", "be"]),
            ("s.csv", ("value\n" + "".join("%d,\n" % v for v in samples)).encode(), []),
            ("s.txt", " ".join(map(str, samples)).encode(), ["-f", "csv"]),
            ("s.npy", npy_bytes("<u2", "(%d,)" % len(samples), u16le(samples)), []),
            ("s.dat", npy_bytes(">u2", "(%d,)" % len(samples), struct.pack(">%dH" % len(samples), *samples)), []),
            ("s2.npy", npy_bytes("<u2", "(%d,)" % len(samples), u16le(samples), version=2), []),
            ("i4.npy", npy_bytes("<i4", "(%d,)" % len(samples), struct.pack("<%di" % len(samples), *samples)), []),
            ("s.wav", wav_bytes([(v,) for v in pcm]), []),
            ("s.pcm", wav_bytes([(v,) for v in pcm]), ["-f", "wav"]),
            ("st.wav", wav_bytes([(0, v) for v in pcm], channels=2), ["--channel", "1"]),
        ]
        for name, data, flags in inputs:
            with self.subTest(name=name):
                src = self.write(name, data)
                rc, _, err = run(["encode", "--lci", "0x12", src, "-o", self.path("p.bin")] + flags)
                self.assertEqual(rc, 0, err)
                rc, out, err = run(["decode", "--lci", "0x12", self.path("p.bin")])
                self.assertEqual(rc, 0, err)
                self.assertEqual(from_u16le(out), samples)

    def test_long_input_becomes_consecutive_space_packets(self):
        samples = signal(80005, seed=5)
        src = self.write("s.raw", u16le(samples))
        rc, _, err = run(["encode", "--lci", "0x22", "--apid", "0x123", src, "-o", self.path("s.sp"), "-v"])
        self.assertEqual(rc, 0, err)
        self.assertIn("3 packet(s)", err)
        # The last packet is padded to whole blocks; the note says what to keep.
        self.assertIn("hold 80005 samples but decode to 80016", err)
        self.assertIn("--total-samples 80005", err)
        stream = self.read("s.sp")
        pos, seqs = 0, []
        while pos < len(stream):
            w0, w1, length = struct.unpack(">HHH", stream[pos:pos + 6])
            self.assertEqual(w0 & 0x7FF, 0x123)
            self.assertEqual(w1 >> 14, 3)
            seqs.append(w1 & 0x3FFF)
            pos += 6 + length + 1
        self.assertEqual(pos, len(stream))
        self.assertEqual(seqs, [0, 1, 2])
        rc, out, err = run(["batch", "--lci", "0x22", "--space-packets", self.path("s.sp")])
        self.assertEqual(rc, 0, err)
        self.assertEqual(from_u16le(out)[:len(samples)], samples)
        self.assertEqual(len(out), 2 * 80016)
        for fmt, parse in (("le", from_u16le), ("csv", lambda d: [int(x) for x in d.split()]), ("npy", parse_npy)):
            with self.subTest(fmt=fmt):
                rc, out, err = run(["batch", "--lci", "0x22", "-S", "-t", "80005", "-f", fmt, self.path("s.sp")])
                self.assertEqual(rc, 0, err)
                self.assertEqual(parse(out), samples)

    @unittest.skipUnless(os.path.exists("/usr/share/sounds/alsa/Front_Center.wav"), "no alsa-utils recording")
    def test_a_real_recording_round_trips(self):
        wav = "/usr/share/sounds/alsa/Front_Center.wav"
        with open(wav, "rb") as f:
            data = f.read()
        at = data.find(b"data")
        size = struct.unpack("<I", data[at + 4:at + 8])[0]
        pcm = struct.unpack("<%dh" % (size // 2), data[at + 8:at + 8 + size])
        rc, stream, err = run(["encode", "--lci", "0x22", wav])
        self.assertEqual(rc, 0, err)
        rc, out, err = run(["batch", "--lci", "0x22", "-S", "-t", str(len(pcm))], stdin=stream)
        self.assertEqual(rc, 0, err)
        self.assertEqual(from_u16le(out), [v + 32768 for v in pcm])

    def test_count_off_the_block_size_is_noted_and_recoverable(self):
        samples = signal(1000)
        src = self.write("s.raw", u16le(samples))
        rc, packet, err = run(["encode", "--lci", "0x12", src])
        self.assertEqual(rc, 0, err)
        self.assertIn("holds 1000 samples but decodes to 1008", err)
        self.assertIn("--samples 1000", err)
        rc, out, err = run(["decode", "--lci", "0x12", "--samples", "1000"], stdin=packet)
        self.assertEqual(from_u16le(out), samples)

    @unittest.skipUnless(AEC, "libaec's aec tool is not installed")
    def test_peer_decoder_reads_our_packets(self):
        samples = signal(4096, seed=9)
        for lci, j, r in (("0x11", 8, 32), ("0x28", 64, 64)):
            with self.subTest(lci=lci):
                self.write("p.bin", self.encode(samples, lci=lci))
                subprocess.run([AEC, "-d", "-n", "16", "-j", str(j), "-r", str(r), self.path("p.bin"),
                                self.path("back.raw")], check=True, capture_output=True)
                self.assertEqual(from_u16le(self.read("back.raw"))[:len(samples)], samples)

    def test_bad_sample_files_exit_1_and_leave_no_output(self):
        rnd = random.Random(4)
        noise = [rnd.randint(0, 65535) for _ in range(40000)]
        cases = [
            ("odd.raw", b"\x01\x02\x03", [], "even number of bytes"),
            ("empty.raw", b"", [], "no samples"),
            ("big.csv", b"1\n2\n70000\n", [], "line 3"),
            ("neg.csv", b"1,-2\n", [], "not a sample value"),
            ("2d.npy", npy_bytes("<u2", "(2, 2)", u16le([1, 2, 3, 4])), [], "1-D array is needed"),
            ("float.npy", npy_bytes("<f4", "(1,)", b"\x00" * 4), [], "not supported"),
            ("neg.npy", npy_bytes("<i2", "(2,)", struct.pack("<2h", 5, -5)), [], "outside the 16-bit"),
            ("cut.npy", npy_bytes("<u2", "(4,)", u16le([1, 2, 3])), [], "announces 4 elements"),
            ("8bit.wav", wav_bytes([(0,)] * 4, bits=8), [], "16-bit PCM is needed"),
            ("stereo.wav", wav_bytes([(0, 0)] * 4, channels=2), [], "choose one with --channel"),
            ("chan.wav", wav_bytes([(0,)] * 4), ["--channel", "1"], "no channel 1"),
            ("cut.wav", wav_bytes([(0,)] * 100)[:-50], [], "'data' chunk announces"),
            ("noise.raw", u16le(noise), [],
             "more than a Space Packet carries"),
        ]
        for name, data, flags, message in cases:
            with self.subTest(name=name):
                src = self.write(name, data)
                self.write("out.bin", b"OLD")
                err = self.assert_fails(["encode", "--lci", "0x12", src, "-o", self.path("out.bin")] + flags,
                                        1, message)
                self.assertIn(name, err)
                self.assertEqual(self.read("out.bin"), b"OLD")
                self.assertEqual(self.leftovers(), [])


class InspectTests(ToolCase):
    def varied(self):
        rnd = random.Random(11)
        s = [20000] * 700                                        # zero-block runs
        s += [rnd.randint(0, 65535) for _ in range(64)]          # white noise
        s += [20000 + i // 8 for i in range(512)]                 # slow ramp
        s += [30000 + rnd.randint(-300, 300) for _ in range(800)]  # noise
        s += [0, 65535] * 32                                     # the ends of the range
        return s[:2048]

    def test_json_describes_every_block_and_sums_up(self):
        samples = self.varied()
        pkt = self.write("p.bin", self.encode(samples))
        rc, out, err = run(["inspect", "--json", "--lci", "0x12", pkt])
        self.assertEqual(rc, 0, err)
        doc = json.loads(out)
        blocks, summary = doc["blocks"], doc["summary"]
        self.assertEqual(doc["params"]["block_size"], 16)
        self.assertEqual(summary["samples"], len(samples))
        # The blocks tile the samples in order.
        pos = 0
        for b in blocks:
            self.assertEqual(b["first_sample"], pos)
            pos += b["samples"]
        self.assertEqual(pos, len(samples))
        # Reference samples stand at the start of every interval of 32 blocks.
        refs = [b["first_sample"] for b in blocks if b["reference"] is not None]
        self.assertEqual(refs, list(range(0, len(samples), 512)))
        self.assertEqual([b["reference"] for b in blocks if b["reference"] is not None],
                         [samples[i] for i in refs])
        kinds = {b["option"] for b in blocks}
        self.assertTrue({"zero", "split", "no_compression"} <= kinds, kinds)
        opts = summary["options"]
        self.assertEqual(sum(opts["k%d" % k] for k in range(14)), sum(b["option"] == "split" for b in blocks))
        self.assertEqual(opts["zero_blocks"], sum(b["run_blocks"] for b in blocks if b["option"] == "zero"))
        bits = sum(b["bits"] for b in blocks)
        self.assertEqual(summary["bits_used"], bits)
        self.assertEqual(summary["bits_left"], 8 * doc["bytes"] - bits)
        self.assertLess(summary["bits_left"], 8)
        self.assertTrue(summary["fill_zero"])
        self.assertEqual(summary["end"], "exhausted")
        self.assertIsNone(summary["problem"])
        self.assertAlmostEqual(summary["compression_ratio"], 2 * len(samples) / doc["bytes"], places=3)

    def test_text_report_lists_blocks_and_summary(self):
        samples = self.varied()
        pkt = self.write("p.bin", self.encode(samples))
        rc, out, err = run(["inspect", "--lci", "0x12", pkt])
        self.assertEqual(rc, 0, err)
        text = out.decode()
        doc = json.loads(run(["inspect", "--json", "--lci", "0x12", pkt])[1])
        rows = [l for l in text.splitlines() if re.match(r"^\s*\d+\s+\d+-\d+\s", l)]
        self.assertEqual(len(rows), len(doc["blocks"]))
        self.assertRegex(rows[0], r"^\s+0\s+0-\d+\s+")
        self.assertIn(str(samples[0]), rows[0])
        for word in ("options:", "zero blocks", "no compression", "bits/sample", "compression ratio",
                     "end: bits ran out", "zero fill", "status: sound"):
            self.assertIn(word, text)

    @unittest.skipUnless(AEC, "libaec's aec tool is not installed")
    def test_shows_remainder_of_segment_runs(self):
        samples = [1000 + i % 37 for i in range(100)] + [5000] * 500
        src = self.write("s.raw", u16le(samples))
        subprocess.run([AEC, "-n", "16", "-j", "16", "-r", "32", src, self.path("p.aec")], check=True)
        doc = json.loads(run(["inspect", "--json", "--lci", "0x12", self.path("p.aec")])[1])
        self.assertGreaterEqual(doc["summary"]["options"]["ros_runs"], 1)
        self.assertTrue(any(b["ros"] for b in doc["blocks"]))

    def test_damaged_packet_is_reported_with_status_1(self):
        packet = self.encode(signal(2048))
        pkt = self.write("cut.bin", packet[:len(packet) // 2])
        rc, out, err = run(["inspect", "--json", "--lci", "0x12", pkt])
        self.assertEqual(rc, 1)
        self.assertIn("cut.bin: truncated or damaged packet", err)
        doc = json.loads(out)
        self.assertIn("truncated", doc["summary"]["problem"])
        self.assertTrue(doc["blocks"][-1]["exhausted"])

    def svg_of(self, pkt, lci, name="p.svg"):
        rc, _, err = run(["inspect", "--lci", lci, pkt, "--svg", self.path(name), "-o", self.path("report.txt")])
        return rc, err, ET.parse(self.path(name)).getroot()

    def test_svg_draws_samples_and_an_option_strip(self):
        samples = self.varied()[:1536]  # few enough to be drawn point by point
        pkt = self.write("p.bin", self.encode(samples))
        rc, err, root = self.svg_of(pkt, "0x12")
        self.assertEqual(rc, 0, err)
        ns = "{http://www.w3.org/2000/svg}"
        self.assertEqual(root.tag, ns + "svg")
        line = root.find(ns + "polyline")
        points = line.get("points").split()
        self.assertEqual(len(points), len(samples))
        ys = [float(p.split(",")[1]) for p in points]
        # Higher samples are drawn higher up.
        hi, lo = samples.index(max(samples)), samples.index(min(samples))
        self.assertLess(ys[hi], ys[lo])
        doc = json.loads(run(["inspect", "--json", "--lci", "0x12", pkt])[1])
        strip = [r for r in root.iter(ns + "rect") if r.find(ns + "title") is not None]
        self.assertEqual(len(strip), len(doc["blocks"]))
        texts = " ".join(t.text or "" for t in root.iter(ns + "text"))
        for word in ("zero run", "no compression", "k="):
            self.assertIn(word, texts)
        self.assertNotIn("href", open(self.path("p.svg")).read())  # self-contained

    def test_svg_of_a_long_packet_keeps_spikes(self):
        samples = [30000] * 32768
        samples[20001] = 60000
        pkt = self.write("p.bin", self.encode(samples))
        rc, err, root = self.svg_of(pkt, "0x12")
        self.assertEqual(rc, 0, err)
        points = root.find("{http://www.w3.org/2000/svg}polyline").get("points").split()
        self.assertLess(len(points), 5000)
        ys = [float(p.split(",")[1]) for p in points]
        self.assertLess(min(ys), max(ys) - 100)

    def test_svg_marks_where_the_bits_ran_out(self):
        packet = self.encode(signal(2048))
        pkt = self.write("cut.bin", packet[:len(packet) // 2])
        rc, _, root = self.svg_of(pkt, "0x12")
        self.assertEqual(rc, 1)
        texts = " ".join(t.text or "" for t in root.iter("{http://www.w3.org/2000/svg}text"))
        self.assertIn("bits ran out here", texts)
        self.assertIn("truncated", texts)

    @unittest.skipUnless(BUNDLED and os.path.exists(BUNDLED), "bundled packet not found")
    def test_svg_of_the_bundled_packet(self):
        rc, err, root = self.svg_of(BUNDLED, "0x22")
        self.assertEqual(rc, 0, err)
        self.assertEqual(len(root.find("{http://www.w3.org/2000/svg}polyline").get("points").split()) > 100, True)


class BatchTests(ToolCase):
    def test_many_files_in_input_order_with_damage_counted(self):
        sets = [signal(512 + 64 * i, seed=i) for i in range(6)]
        names = []
        for i, s in enumerate(sets):
            names.append(self.write("p%d.bin" % i, self.encode(s)))
        packet2 = self.read("p2.bin")
        self.write("p2.bin", packet2[:len(packet2) // 2])            # truncated
        self.write("p4.bin", b"")                                     # empty
        names.insert(5, self.path("missing.bin"))                     # missing
        self.write("out.raw", b"OLD")
        rc, _, err = run(["batch", "--lci", "0x12", "-j", "3", "-o", self.path("out.raw")] + names)
        self.assertEqual(rc, 1, err)
        expected = sets[0] + sets[1] + sets[3] + sets[5]
        self.assertEqual(from_u16le(self.read("out.raw")), expected)
        self.assertIn("p2.bin: truncated or damaged packet", err)
        self.assertIn("p4.bin: empty packet", err)
        self.assertIn("missing.bin: No such file or directory", err)
        self.assertIn("7 packet(s), 3 damaged; %d samples" % len(expected), err)
        self.assertEqual(self.leftovers(), [])

    def test_thread_counts_give_the_same_output(self):
        sets = [signal(256 + 16 * (i % 9), seed=i) for i in range(150)]
        names = [self.write("p%03d.bin" % i, self.encode(s)) for i, s in enumerate(sets)]
        expected = u16le([v for s in sets for v in s])
        for jobs in ("1", "4", "16"):
            with self.subTest(jobs=jobs):
                rc, out, err = run(["batch", "--lci", "0x12", "-q", "-j", jobs] + names)
                self.assertEqual(rc, 0, err)
                self.assertEqual(err, "")
                self.assertEqual(out, expected)

    def space_stream(self, sets, secondary=b""):
        stream = b""
        for i, s in enumerate(sets):
            stream += space_packet(7, i, self.encode(s), secondary)
        return stream

    def test_space_packets_with_secondary_header(self):
        sets = [signal(1024, seed=i) for i in range(5)]
        stream = self.space_stream(sets, secondary=b"\xAA\xBB\xCC\xDD")
        self.write("s.sp", stream)
        rc, out, err = run(["batch", "--lci", "0x12", "-S", "-H", "4", self.path("s.sp")])
        self.assertEqual(rc, 0, err)
        self.assertEqual(from_u16le(out), [v for s in sets for v in s])
        self.assertIn("5 packet(s), 0 damaged", err)
        # The same from standard input, with --samples.
        rc, out, err = run(["batch", "--lci", "0x12", "-S", "-H", "4", "-n", "1024"], stdin=stream)
        self.assertEqual(rc, 0, err)
        self.assertEqual(from_u16le(out), [v for s in sets for v in s])

    def test_damaged_space_packets_never_stop_the_others(self):
        sets = [signal(1024, seed=i) for i in range(4)]
        good = [space_packet(7, i, self.encode(s)) for i, s in enumerate(sets)]
        bad_version = b"\x20" + good[1][1:]
        cut = good[3][:-10]  # the length field runs past the end of the file
        stream = good[0] + bad_version + good[2] + cut
        self.write("s.sp", stream)
        self.write("out.npy", b"OLD")
        rc, _, err = run(["batch", "--lci", "0x12", "-S", self.path("s.sp"), "-o", self.path("out.npy")])
        self.assertEqual(rc, 1, err)
        self.assertEqual(parse_npy(self.read("out.npy")), sets[0] + sets[2])
        self.assertIn("packet 1 (byte %d" % len(good[0]), err)
        self.assertIn("not a Space Packet", err)
        self.assertIn("packet 3", err)
        self.assertIn("length field announces", err)
        self.assertIn("4 packet(s), 2 damaged", err)

    def test_apid_selection_and_idle_packets(self):
        a, b = signal(512, seed=1), signal(512, seed=2)
        pa, pb = self.encode(a), self.encode(b)
        stream = (space_packet(7, 0, pa) + space_packet(9, 0, pb) + space_packet(0x7FF, 0, b"\x55" * 40) +
                  space_packet(7, 1, pb))
        rc, out, err = run(["batch", "--lci", "0x12", "-S", "--apid", "7"], stdin=stream)
        self.assertEqual(rc, 0, err)
        self.assertEqual(from_u16le(out), a + b)
        self.assertIn("2 packet(s), 0 damaged; 2 skipped", err)
        rc, out, err = run(["batch", "--lci", "0x12", "-S"], stdin=stream)
        self.assertEqual(rc, 0, err)
        self.assertEqual(from_u16le(out), a + b + b)
        self.assertIn("3 packet(s), 0 damaged; 1 skipped", err)
        # Packets keep their place in the file in messages.
        rc, out, err = run(["batch", "--lci", "0x12", "-S", "--apid", "7"], stdin=stream + space_packet(7, 2, b"\x00"))
        self.assertEqual(rc, 1)
        self.assertIn("packet 4 (byte %d, APID 7, sequence 2)" % (len(stream)), err)

    def test_space_packet_framing_errors(self):
        packet = self.encode(signal(512))
        cases = [
            (space_packet(1, 0, packet) + b"\x00\x01\x02", "too short for a packet header"),
            (space_packet(1, 0, packet, secondary=b"\x00" * 2), "holds no data after the"),
        ]
        for stream, message in cases:
            with self.subTest(message=message):
                args = ["batch", "--lci", "0x12", "-S"]
                if "holds no data" in message:
                    args += ["-H", str(len(packet) + 2)]
                rc, out, err = run(args, stdin=stream)
                self.assertEqual(rc, 1, err)
                self.assertIn(message, err)
        self.assert_fails(["batch", "--lci", "0x12", "-S"], 1, "(stdin): empty file")

    def test_samples_flags_short_packets_except_the_last_of_a_stream(self):
        sets = [signal(1024, seed=1), signal(512, seed=2), signal(1024, seed=3), signal(512, seed=4)]
        self.write("s.sp", self.space_stream(sets))
        rc, out, err = run(["batch", "--lci", "0x12", "-S", "-n", "1024", self.path("s.sp")])
        self.assertEqual(rc, 1, err)
        self.assertIn("packet 1", err)
        self.assertIn("holds only 512 of the 1024 samples", err)
        self.assertNotIn("packet 3", err)
        self.assertEqual(from_u16le(out), sets[0] + sets[2] + sets[3])

    def test_interrupted_batch_leaves_no_output(self):
        first = self.write("p0.bin", self.encode(signal(512)))
        slow = self.path("slow.bin")
        os.mkfifo(slow)  # opening it blocks until a writer comes: the batch stays busy
        self.write("out.raw", b"OLD")
        p = subprocess.Popen([TOOL, "batch", "--lci", "0x12", "-q", first, slow, "-o", self.path("out.raw")],
                             stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, env=ENV)
        for _ in range(400):
            if self.leftovers():
                break
            time.sleep(0.025)
        self.assertEqual(len(self.leftovers()), 1)
        p.send_signal(signal_module.SIGTERM)
        p.communicate(timeout=30)
        self.assertEqual(p.returncode, -signal_module.SIGTERM)
        self.assertEqual(self.leftovers(), [])
        self.assertEqual(self.read("out.raw"), b"OLD")

    def test_npy_to_a_pipe(self):
        sets = [signal(304, seed=i) for i in range(3)]
        names = [self.write("p%d.bin" % i, self.encode(s)) for i, s in enumerate(sets)]
        rc, out, err = run(["batch", "--lci", "0x12", "-q", "-f", "npy"] + names)
        self.assertEqual(rc, 0, err)
        self.assertEqual(parse_npy(out), [v for s in sets for v in s])

    def test_progress_bar_only_on_a_terminal(self):
        names = [self.write("p%d.bin" % i, self.encode(signal(512, seed=i))) for i in range(20)]
        args = [TOOL, "batch", "--lci", "0x12", "-o", self.path("out.raw")] + names
        rc, _, err = run(args[1:])
        self.assertNotIn("\r", err)
        self.assertIn("20 packet(s)", err)
        master, slave = pty.openpty()
        p = subprocess.Popen(args, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=slave, env=ENV)
        os.close(slave)
        chunks = b""
        while True:
            try:
                data = os.read(master, 4096)
            except OSError:
                break
            if not data:
                break
            chunks += data
        os.close(master)
        self.assertEqual(p.wait(timeout=60), 0)
        text = chunks.decode("utf-8", "replace")
        self.assertIn("20/20 packets", text)
        self.assertIn("\r", text)
        self.assertIn("20 packet(s), 0 damaged", text)


if __name__ == "__main__":
    unittest.main()
