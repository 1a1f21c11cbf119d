"""Tests of the vorlix command-line tool, run against the built binary.

VORLIX_TOOL names the binary. Packets come from the tool's own encoder and,
where installed, from libaec's `aec` tool as an independent peer.
"""
import fcntl
import io
import json
import math
import os
import pty
import random
import re
import shlex
import shutil
import signal as signal_module
import stat
import struct
import subprocess
import tempfile
import termios
import time
import unittest
import wave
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


def space_packet(apid, seq, data, secondary=b"", flag=None, seq_flags=3):
    """A Space Packet; the secondary-header flag follows `secondary` unless given."""
    field = secondary + data
    flag = bool(secondary) if flag is None else flag
    word0 = (apid & 0x7FF) | (0x800 if flag else 0)
    return struct.pack(">HHH", word0, (seq_flags << 14) | (seq & 0x3FFF), len(field) - 1) + field


def parse_wav(data):
    """(channels, bits, rate, signed samples) of a WAV file."""
    with wave.open(io.BytesIO(data)) as w:
        frames = w.readframes(w.getnframes())
        return (w.getnchannels(), 8 * w.getsampwidth(), w.getframerate(),
                list(struct.unpack("<%dh" % (len(frames) // 2), frames)))


def run_on_terminal(args, columns, rows=24):
    """Runs the tool with standard error on a terminal of the given size; what it wrote there."""
    master, slave = pty.openpty()
    fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", rows, columns, 0, 0))
    env = dict(ENV)
    env.pop("COLUMNS", None)
    p = subprocess.Popen([TOOL] + args, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=slave, env=env)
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
    return p.wait(timeout=60), chunks.decode("utf-8", "replace")


def pasted_command(err):
    """The command a note tells the user to paste: its indented line, split as a shell would."""
    lines = [l.strip() for l in err.splitlines() if l.startswith("  vorlix ")]
    assert len(lines) == 1, err
    return shlex.split(lines[0])[1:]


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


# Where the peer tool's short flags stand: in every command that reads streams.
AEC_HELP = ["libaec's aec -n, -j, -r, -s, -m, -3, -N, -t and -p", "(-n is a\nsample count, -j threads", "docs/cli.md"]
STANDARD_OPTIONS = ["--bits", "--rsi", "--signed", "--msb", "--3byte", "--no-preprocess", "--restricted",
                    "--pad-rsi", "Packets, this library's own dialect"] + AEC_HELP


class GeneralTests(ToolCase):
    def test_help_of_every_command_is_complete(self):
        rc, out, _ = run(["--help"])
        self.assertEqual(rc, 0)
        for cmd in ("decode", "encode", "inspect", "batch", "index"):
            self.assertIn(cmd, out.decode())
        options = {
            "decode": ["--lci", "--block-size", "--interval", "--segment-size", "--output", "--force", "--format",
                       "--rate", "--samples", "--verbose", "--help", "--range", "--index", "--jobs",
                       "Exit status", "(LCI 0x4X)", "need\n                         -s 64"] + STANDARD_OPTIONS,
            "encode": ["--lci", "--format", "--channel", "--output", "--force", "--packet-samples",
                       "--space-packets", "--apid", "--verbose", "--index", "--stride", "--jobs",
                       "Exit status", "LCI 0x4X"] + STANDARD_OPTIONS,
            "inspect": ["--lci", "--samples", "--json", "--svg", "--output", "--force", "--space-packets",
                        "--secondary-header", "--apid", "Exit status", "--bits", "--rsi", "need -s 64"],
            "batch": ["--lci", "--space-packets", "--secondary-header", "--apid", "--samples", "--total-samples",
                      "--jobs", "--output", "--force", "--format", "--rate", "--quiet", "Exit status", "need -s 64"],
            "index": ["--bits", "--rsi", "--samples", "--stride", "--output", "--force", "Exit status"] + AEC_HELP,
        }
        for cmd, words in options.items():
            with self.subTest(cmd=cmd):
                rc, out, err = run([cmd, "--help"])
                self.assertEqual(rc, 0, err)
                for w in words:
                    self.assertIn(w, out.decode())
                self.assertFalse([l for l in out.decode().splitlines() if len(l) > 79])
                self.assertEqual(run(["help", cmd])[1], out)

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
            (["decode", "--lci", "-1", pkt], "'-1' is negative"),
            (["decode", "--lci", "0x12", "-n", "-5", pkt], "'-5' is negative"),
            (["decode", "--lci", "0x100000000", pkt], "larger than"),
            (["decode", "--lci", "0x12", "--samples", "0", pkt], "at least 1"),
            (["decode", "--lci", "0x12", "--samples", "40000", pkt], "larger than 32768"),
            (["decode", "--lci", "0x12", "--format", "tiff", pkt], "(use raw, le, be, csv, npy or wav)"),
            (["decode", "--lci", "0x12", pkt, pkt], "one packet file"),
            (["encode", "--lci", "0x12", "--packet-samples", "100", pkt], "multiple of the block size"),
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

    def test_short_options_cluster_as_getopt_allows(self):
        samples = signal(1024)
        pkt = self.write("p.bin", self.encode(samples))
        stream = self.write("s.sp", space_packet(3, 0, self.read("p.bin")))
        cases = [
            (["decode", "-l0x12", "-vn", "1000", pkt], samples[:1000]),
            (["decode", "-l", "0x12", "-vn1000", pkt], samples[:1000]),
            (["decode", "-vl0x12", pkt], samples),
            (["batch", "-l0x12", "-qS", stream], samples),
            (["batch", "-l0x12", "-Sqn1024", stream], samples),
            (["batch", "-qSj2", "-t1000", "-l0x12", stream], samples[:1000]),
        ]
        for args, expected in cases:
            with self.subTest(args=args):
                rc, out, err = run(args)
                self.assertEqual(rc, 0, err)
                self.assertEqual(from_u16le(out), expected)
        for args, message in ((["decode", "-l0x12", "-vZ", pkt], "unknown option '-Z'"),
                              (["decode", pkt, "-l0x12", "-vn"], "option '-n' needs a value")):
            with self.subTest(args=args):
                self.assert_fails(args, 2, message)

    def test_lci_words_with_bits_above_bit_7_are_refused(self):
        # The library reads the low byte only; the tool refuses what cannot
        # have been meant rather than decode as 0x22.
        pkt = self.write("p.bin", self.encode(signal(512), lci="0x22"))
        for lci in ("0x122", "0xffff22", "0x100", "290", "0x80000022"):
            for cmd in (["decode"], ["inspect"], ["batch"], ["encode"]):
                with self.subTest(lci=lci, cmd=cmd):
                    self.assert_fails(cmd + ["--lci", lci, pkt], 2, "an LCI word has 8 bits")
        rc, out, err = run(["decode", "--lci", "0xA2", pkt])  # bit 7 is the compression-mode flag
        self.assertEqual(rc, 0, err)

    def test_empty_output_names_are_usage_errors(self):
        pkt = self.write("p.bin", self.encode(signal(256)))
        src = self.write("s.raw", u16le(signal(256)))
        for args in (["decode", "-l0x12", pkt, "-o", ""], ["decode", "-l0x12", pkt, "--output="],
                     ["batch", "-l0x12", pkt, "--output", ""], ["encode", "-l0x12", src, "-o", ""],
                     ["inspect", "-l0x12", pkt, "-o", ""], ["inspect", "-l0x12", pkt, "--svg="],
                     ["decode", "-l0x12", ""]):
            with self.subTest(args=args):
                rc, out, err = run(args)
                self.assertEqual(rc, 2, err)
                self.assertEqual(out, b"")

    def test_a_closed_pipe_ends_the_tool_quietly_by_sigpipe(self):
        samples = signal(32768, seed=3)
        pkt = self.write("p.bin", self.encode(samples))
        self.write("s.sp", b"".join(space_packet(1, i, self.read("p.bin")) for i in range(4)))
        cases = [
            ["decode", "-l0x12", "-f", "csv", pkt],
            ["batch", "-l0x12", "-S", "-f", "csv", self.path("s.sp")],
            ["inspect", "-l0x12", pkt],
            ["inspect", "-l0x12", pkt, "--svg", self.path("p.svg")],
        ]
        for args in cases:
            with self.subTest(args=args):
                p = subprocess.Popen([TOOL] + args, stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=ENV)
                self.assertTrue(p.stdout.read(16))
                p.stdout.close()  # as 'head' does
                err = p.stderr.read().decode()
                self.assertEqual(p.wait(timeout=60), -signal_module.SIGPIPE, err)
                self.assertEqual(err, "")
                self.assertEqual(self.leftovers(), [])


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
                     "decoded 1024 samples", "64 blocks", "bits after the last complete block", "bits ran out"):
            self.assertIn(text, err)
        # Bits left after the last block are named as zero fill, or as not zero.
        fill = int(re.search(r"(\d+) bits after the last complete block", err).group(1))
        self.assertGreater(fill, 0, err)
        self.assertIn("%d bits after the last complete block (zero fill)" % fill, err)
        rc, out, err = run(["decode", "-v", "--lci", "0x92", "-n", "1000"], stdin=self.read("p.bin") + b"\xff")
        self.assertEqual(rc, 0, err)
        self.assertIn("(not zero)", err)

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

    @unittest.skipUnless(AEC, "libaec's aec tool is not installed")
    def test_packet_of_64_block_segments_at_a_128_block_interval_is_ambiguous(self):
        # Flat stretches give remainder-of-segment runs early in an interval,
        # which end at block 64 for the peer and at block 128 for an LCI word.
        rnd = random.Random(3)
        samples = [1000 if (i // 2048) % 2 == 0 else int(30000 + 2000 * math.sin(i / 40)) + rnd.randint(-30, 30)
                   for i in range(32768)]
        src = self.write("s.be", struct.pack(">32768H", *samples))
        peer = self.path("peer.aec")
        subprocess.run([AEC, "-n", "16", "-j", "16", "-r", "128", "-m", src, peer], check=True, capture_output=True)
        own = self.write("own.pkt", self.encode(signal(32768), lci="0x42"))
        for cmd in (["decode"], ["inspect"], ["batch", "-q"]):
            for name in (peer, own):
                with self.subTest(cmd=cmd, packet=name):
                    self.write("out.raw", b"OLD")
                    out = ["-o", self.path("out.raw")] if cmd[0] != "inspect" else []
                    rc, _, err = run(cmd + ["--lci", "0x42", name] + out)
                    self.assertEqual(rc, 1, err)
                    self.assertIn("ambiguous packet: it decodes cleanly both with segments as long as the 128-block "
                                  "interval", err)
                    self.assertIn("give --segment-size 128 or --segment-size 64 to choose", err)
                    self.assertEqual(self.read("out.raw"), b"OLD")
        # The segment size given decides, silently, with exit status 0.
        for cmd in (["decode"], ["batch", "-q"]):
            with self.subTest(cmd=cmd):
                rc, out, err = run(cmd + ["--lci", "0x42", "-s", "64", peer])
                self.assertEqual((rc, err), (0, ""))
                self.assertEqual(from_u16le(out), samples)
                rc, out, err = run(cmd + ["--lci", "0x42", "-s", "128", own])
                self.assertEqual((rc, err), (0, ""))
                self.assertEqual(from_u16le(out), signal(32768))
        rc, out, err = run(["inspect", "--lci", "0x42", "-s", "64", peer])
        self.assertEqual(rc, 0, err)
        self.assertIn("status: sound", out.decode())
        # With the count the peer's packet is short of it: the hint, and no
        # Space Packet talk for six bytes that merely read as a header.
        rc, _, err = run(["decode", "--lci", "0x42", "-n", "32768", peer])
        self.assertEqual(rc, 1, err)
        self.assertIn("it decodes cleanly with --segment-size 64", err)
        self.assertNotIn("Space Packet", err)

    def test_raw_samples_are_not_a_packet(self):
        # A file of samples decodes to noise until the capacity, with most of
        # its bytes unread: not one packet.
        raw = os.path.join(os.path.dirname(BUNDLED), "instrument.u16") if BUNDLED else ""
        data = slurp(raw) if os.path.exists(raw) else u16le(signal(32768))
        src = self.write("samples.u16", data)
        for cmd in (["decode"], ["batch", "-q"]):
            with self.subTest(cmd=cmd):
                self.write("out.raw", b"OLD")
                rc, _, err = run(cmd + ["--lci", "0x22", src, "-o", self.path("out.raw")])
                self.assertEqual(rc, 1, err)
                self.assertRegex(err, r"decoding stopped at \d+ samples with \d+ bytes unread")
                self.assertNotIn("warning", err)
                self.assertNotIn("Space Packet", err)
                self.assertEqual(self.read("out.raw"), b"OLD")
        # A count asked for: its first N samples, with a warning.
        rc, out, err = run(["decode", "--lci", "0x22", "-n", "100", src])
        self.assertEqual(rc, 0, err)
        self.assertEqual(len(out), 200)
        self.assertIn("warning: decoding stopped at 100 samples", err)
        self.assertIn("the first 100 samples are written", err)
        self.assertNotIn("vorlix batch", err)

    def test_two_packets_in_one_file_are_noticed(self):
        packet = self.encode([7] * 100 + signal(32668))
        # Without a count the file is not one packet: refused, nothing written.
        rc, out, err = run(["decode", "--lci", "0x12"], stdin=packet + packet)
        self.assertEqual(rc, 1, err)
        self.assertEqual(out, b"")
        self.assertIn("decoding stopped at 32768 samples with %d bytes unread" % len(packet), err)
        self.assertNotIn("warning", err)
        # With one the user asked for the first N samples: a warning.
        rc, out, err = run(["decode", "--lci", "0x12", "-n", "32768"], stdin=packet + packet)
        self.assertEqual(rc, 0, err)
        self.assertEqual(len(out), 65536)
        self.assertIn("warning: decoding stopped at 32768 samples with %d bytes unread" % len(packet), err)
        self.assertIn("the first 32768 samples are written", err)

    def test_refuses_to_read_a_terminal(self):
        for cmd, message in ((["decode"], b"refusing to read from a terminal"),
                             (["inspect"], b"refusing to read from a terminal"),
                             (["encode"], b"refusing to read from a terminal"),
                             (["batch", "-S"], b"refusing to read from a terminal"),
                             (["batch"], b"standard input is a terminal")):
            with self.subTest(cmd=cmd):
                master, slave = pty.openpty()
                p = subprocess.run([TOOL] + cmd + ["--lci", "0x12"], stdin=slave, capture_output=True, timeout=30,
                                   env=ENV)
                os.close(master)
                os.close(slave)
                self.assertEqual(p.returncode, 2, p.stderr)
                self.assertIn(message, p.stderr)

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

    def test_a_file_of_space_packets_is_not_decoded_as_one_packet(self):
        # Read as a bare packet, the header shifts every bit: the decoder sees
        # noise that may even end cleanly. The tool must notice either way.
        rnd = random.Random(8)
        for case in range(12):
            n = rnd.randint(64, 32768)
            lci = rnd.choice(["0x11", "0x12", "0x22", "0x24", "0x28"])
            samples = [max(0, min(65535, v + rnd.randint(-40, 40))) for v in signal(n, seed=case)]
            with self.subTest(case=case, n=n, lci=lci):
                packet = self.encode(samples, lci=lci)
                for name, data in (("one.sp", space_packet(0, 0, packet)),
                                   ("three.sp", b"".join(space_packet(4, i, packet) for i in range(3)))):
                    self.write("out.raw", b"OLD")
                    err = self.assert_fails(["decode", "--lci", lci, self.write(name, data),
                                             "-o", self.path("out.raw")], 1, "Space Packet")
                    self.assertIn("vorlix batch --space-packets", err)
                    self.assertEqual(self.read("out.raw"), b"OLD")
                # The bare packet itself still decodes.
                rc, out, err = run(["decode", "--lci", lci, "--samples", str(n)], stdin=packet)
                self.assertEqual(rc, 0, err)
                self.assertEqual(from_u16le(out), samples)

    def test_a_cut_packet_never_yields_a_wrong_sample(self):
        # Every length of a real packet, with and without --samples: either an
        # error, or samples that are the packet's own.
        samples = signal(384, seed=12)
        packet = self.encode(samples)
        for cut in range(1, len(packet)):
            src = self.write("cut.bin", packet[:cut])
            with self.subTest(cut=cut):
                rc, out, err = run(["decode", "--lci", "0x12", src])
                got = from_u16le(out)
                if rc == 0:
                    self.assertEqual(got, samples[:len(got)], err)
                    self.assertEqual(len(got) % 16, 0)
                else:
                    self.assertEqual((rc, out), (1, b""), err)
                rc, out, err = run(["decode", "--lci", "0x12", "--samples", "384", src])
                self.assertEqual((rc, out), (1, b""), err)

    def _ros_packets(self):
        """A packet coded with 64-block segments at a 128-block interval, and its samples."""
        samples = [1000 + i % 37 for i in range(100)] + [5000] * 3000 + [1000 + i % 37 for i in range(996)]
        packets = [("ours", self.encode(samples, lci="0x42", extra=["--segment-size", "64"]))]
        if AEC:
            src = self.write("ros.raw", u16le(samples))
            subprocess.run([AEC, "-n", "16", "-j", "16", "-r", "128", src, self.path("ros.aec")], check=True,
                           capture_output=True)
            packets.append(("libaec", self.read("ros.aec")))
        return samples, packets

    def test_a_128_block_interval_failure_suggests_64_block_segments(self):
        samples, packets = self._ros_packets()
        for who, packet in packets:
            pkt = self.write(who + ".bin", packet)
            for cmd in (["decode"], ["decode", "-n", str(len(samples))], ["inspect"], ["batch"]):
                with self.subTest(who=who, cmd=cmd):
                    err = self.assert_fails(cmd + ["--lci", "0x42", pkt, "-o", os.devnull], 1,
                                            "decodes cleanly with --segment-size 64")
            rc, out, err = run(["decode", "--lci", "0x42", "--segment-size", "64", "-n", str(len(samples)), pkt])
            self.assertEqual(rc, 0, err)
            self.assertEqual(from_u16le(out), samples)
        # A packet of the interval's own segments that is merely cut gets no such hint.
        cut = self.encode(samples, lci="0x42")[:-30]
        err = self.assert_fails(["decode", "--lci", "0x42"], 1, "truncated", stdin=cut)
        self.assertNotIn("--segment-size 64", err)

    def test_wav_output_is_16_bit_pcm_offset_back(self):
        samples = [0, 1, 32767, 32768, 65535] + signal(1019)
        pkt = self.write("p.bin", self.encode(samples))
        cases = [(["-o", self.path("a.wav")], "a.wav", 8000),
                 (["-o", self.path("a.WAV"), "--rate", "44100"], "a.WAV", 44100),
                 (["-f", "wav", "-o", self.path("a.bin"), "--rate=1"], "a.bin", 1)]
        for flags, name, rate in cases:
            with self.subTest(flags=flags):
                rc, _, err = run(["decode", "--lci", "0x12", "-n", str(len(samples)), pkt] + flags)
                self.assertEqual(rc, 0, err)
                self.assertEqual(parse_wav(self.read(name)), (1, 16, rate, [v - 32768 for v in samples]))
                # And back: encode reads its own WAV to the same samples.
                rc, packet, err = run(["encode", "--lci", "0x12", "-f", "wav", self.path(name)])
                self.assertEqual(rc, 0, err)
                rc, out, err = run(["decode", "--lci", "0x12", "-n", str(len(samples))], stdin=packet)
                self.assertEqual(from_u16le(out), samples)
        for flags, message in ((["--rate", "8000"], "--rate applies to WAV output only"),
                               (["-f", "wav", "--rate", "0"], "at least 1"),
                               (["-f", "wav", "--rate", "0x80000000"], "larger than")):
            with self.subTest(flags=flags):
                self.assert_fails(["decode", "--lci", "0x12", pkt, "-o", os.devnull] + flags, 2, message)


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
            # A field left empty is a sample missing, not one to skip.
            ("gap.csv", b"1,,2\n", [], "line 1: field 2 is empty"),
            ("gap2.csv", b"5;6\n7;;8\n", [], "line 2: field 2 is empty"),
            ("lead.csv", b"1\n2\n,3\n", [], "line 3: field 1 is empty"),
            ("tail.csv", b"1,2,,\n", [], "line 1: field 3 is empty"),
            ("2d.npy", npy_bytes("<u2", "(2, 2)", u16le([1, 2, 3, 4])), [], "1-D array is needed"),
            ("float.npy", npy_bytes("<f4", "(1,)", b"\x00" * 4), [], "not supported"),
            ("neg.npy", npy_bytes("<i2", "(2,)", struct.pack("<2h", 5, -5)), [], "outside the 16-bit"),
            ("cut.npy", npy_bytes("<u2", "(4,)", u16le([1, 2, 3])), [], "announces 4 elements"),
            ("8bit.wav", wav_bytes([(0,)] * 4, bits=8), [], "16-bit PCM is needed"),
            ("stereo.wav", wav_bytes([(0, 0)] * 4, channels=2), [], "choose one with --channel"),
            ("chan.wav", wav_bytes([(0,)] * 4), ["--channel", "1"], "WAV has one channel"),
            ("chan2.wav", wav_bytes([(0, 0)] * 4, channels=2), ["--channel", "2"], "no channel 2"),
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

    def test_csv_with_a_byte_order_mark_or_a_comma_ending_each_line(self):
        samples = signal(64)
        for name, text in (("bom.csv", "\ufeff" + "\n".join(map(str, samples))),
                           ("bomhead.csv", "\ufeffvalue\n" + "\n".join(map(str, samples))),
                           ("trail.csv", "".join("%d,\n" % v for v in samples))):
            with self.subTest(name=name):
                src = self.write(name, text.encode("utf-8"))
                rc, packet, err = run(["encode", "--lci", "0x12", src])
                self.assertEqual(rc, 0, err)
                rc, out, err = run(["decode", "--lci", "0x12", "-n", "64"], stdin=packet)
                self.assertEqual(from_u16le(out), samples)

    def test_notes_give_commands_that_paste_as_they_stand(self):
        samples = signal(70005, seed=6)
        src = self.write("s.raw", u16le(samples))
        cases = [
            (samples[:1000], ["--lci", "0x12"], "one.bin"),
            (samples, ["--lci", "0x22"], "stream.sp"),
            (samples, ["-b", "16", "-r", "32", "-s", "16"], "my stream.sp"),
            (samples, ["--lci", "0x12", "-p", "1008"], "short.sp"),
        ]
        for data, params, name in cases:
            with self.subTest(params=params, name=name):
                src = self.write("in.raw", u16le(data))
                rc, _, err = run(["encode"] + params + [src, "-o", self.path(name)])
                self.assertEqual(rc, 0, err)
                rc, out, err2 = run(pasted_command(err), cwd=self.dir)
                self.assertEqual(rc, 0, err2)
                self.assertEqual(from_u16le(out), data)
        # Standard output redirected to a file: the note names that file.
        with open(self.path("redirected.bin"), "wb") as f:
            p = subprocess.run([TOOL, "encode", "-l0x12", self.write("in.raw", u16le(samples[:1000]))], stdout=f,
                               stderr=subprocess.PIPE, env=ENV, cwd=self.dir)
        err = p.stderr.decode()
        self.assertIn("redirected.bin", err)
        rc, out, _ = run(pasted_command(err), cwd=self.dir)
        self.assertEqual(from_u16le(out), samples[:1000])

    def test_odd_block_sizes_and_channels(self):
        samples = signal(40000, seed=2)
        src = self.write("s.raw", u16le(samples))
        # Without --packet-samples, packets hold the most whole blocks that fit.
        rc, _, err = run(["encode", "-b", "7", "-r", "64", src, "-o", self.path("s.sp"), "-v"])
        self.assertEqual(rc, 0, err)
        self.assertIn("2 packet(s) of up to 32767 samples", err)
        rc, out, err = run(["batch", "-b", "7", "-r", "64", "-S", "-t", "40000", self.path("s.sp")])
        self.assertEqual((rc, from_u16le(out)), (0, samples), err)
        err = self.assert_fails(["encode", "-b", "7", "-r", "64", "-p", "1000", src], 2, "--packet-samples must be")
        self.assertIn("multiple of the block size 7", err)
        mono = self.write("mono.wav", wav_bytes([(v - 32768,) for v in samples[:100]]))
        for path, message in ((mono, "WAV has one channel"), (src, "le samples have one channel")):
            with self.subTest(path=path):
                self.assert_fails(["encode", "-l0x12", "-c", "0", path, "-o", os.devnull], 1, message)

    def test_warnings_for_text_input_and_the_128_block_interval(self):
        text = b"".join(b"%d\n" % v for v in signal(300))
        text += b"\n" * (len(text) % 2)  # raw samples need an even count of bytes
        for args, stdin, message, present in [
            (["-l0x12"], text, "looks like text", True),
            (["-l0x12", self.write("vals.dat", text)], b"", "looks like text", True),
            (["-l0x12", "-f", "csv"], text, "looks like text", False),
            (["-l0x12", self.write("vals.csv", text)], b"", "looks like text", False),
            (["-l0x12"], u16le(signal(300)), "looks like text", False),
            (["-l0x42"], u16le(signal(300)), "need --segment-size 64", True),
            (["-l0x42", "-s", "64"], u16le(signal(300)), "need --segment-size 64", False),
            (["-l0x22"], u16le(signal(300)), "need --segment-size 64", False),
            (["-l0x12", "-a", "5"], u16le(signal(300)), "add --space-packets", True),
            (["-l0x12", "-a", "5", "-S"], u16le(signal(300)), "add --space-packets", False),
        ]:
            with self.subTest(args=args, message=message):
                rc, _, err = run(["encode"] + args + ["-o", os.devnull], stdin=stdin)
                self.assertEqual(rc, 0, err)
                self.assertEqual(message in err, present, err)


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

    def test_summary_counts_the_complete_blocks_only(self):
        packet = self.encode(self.varied())
        for cut in (len(packet), len(packet) // 2, len(packet) // 3 + 1):
            with self.subTest(cut=cut):
                rc, out, err = run(["inspect", "--json", "--lci", "0x12"], stdin=packet[:cut])
                doc = json.loads(out)
                complete = [b for b in doc["blocks"] if not b["exhausted"]]
                summary = doc["summary"]
                self.assertEqual(summary["samples"], sum(b["samples"] for b in complete))
                self.assertEqual(summary["bits_used"], sum(b["bits"] for b in complete))
                self.assertEqual(summary["bits_used"] + summary["bits_left"], 8 * cut)
                self.assertEqual(summary["blocks"], sum(max(b["run_blocks"], 1) for b in complete))
                self.assertEqual(summary["references"], sum(b["reference"] is not None for b in complete))
                for b in doc["blocks"]:
                    self.assertEqual(b["k"] is None, b["option"] != "split", b)
                if cut < len(packet):
                    self.assertEqual(rc, 1)
                    self.assertEqual(summary["cut_sample"], summary["samples"])
                else:
                    self.assertEqual(rc, 0, err)
                    self.assertIsNone(summary["cut_sample"])

    def test_an_empty_file_still_gets_a_report(self):
        for flags in (["--json"], []):
            with self.subTest(flags=flags):
                rc, out, err = run(["inspect", "--lci", "0x12", self.write("empty.bin", b"")] + flags)
                self.assertEqual(rc, 1)
                self.assertIn("empty.bin: empty packet", err)
                text = out.decode()
                if flags:
                    self.assertEqual(json.loads(text)["summary"]["problem"], "empty packet")
                else:
                    self.assertIn("status: empty packet", text)

    def test_space_packet_streams_get_a_report_per_packet(self):
        sets = [signal(512, seed=i) for i in range(4)]
        packets = [self.encode(s) for s in sets]
        stream = (space_packet(7, 0, packets[0]) + space_packet(9, 0, packets[1]) +
                  space_packet(7, 2, packets[2][:len(packets[2]) // 2]) + space_packet(7, 3, packets[3]) +
                  space_packet(0x7FF, 0, b"\x55" * 9) + b"\x00\x01")
        src = self.write("s.sp", stream)
        rc, out, err = run(["inspect", "-l0x12", "-S", "--json", src])
        self.assertEqual(rc, 1, err)
        doc = json.loads(out)
        self.assertEqual([d["packet"]["apid"] for d in doc], [7, 9, 7, 7, None])
        self.assertEqual([d["summary"]["samples"] for d in doc[:2] + doc[3:4]], [512, 512, 512])
        self.assertIn("truncated", doc[2]["summary"]["problem"])
        self.assertIn("expected 1, found 2", doc[2]["packet"]["sequence_gap"])
        self.assertIsNone(doc[3]["packet"]["sequence_gap"])
        self.assertIn("too short for a packet header", doc[4]["summary"]["problem"])
        self.assertIn("4 packet(s), 1 damaged; 1 sequence gap(s); 1 skipped", err)
        rc, out, err = run(["inspect", "-l0x12", "-S", "-a", "9", src])
        text = out.decode()
        self.assertEqual(text.count("status: sound"), 1, text)
        self.assertIn("s.sp: packet 1 (byte %d, APID 9, sequence 0)" % (6 + len(packets[0])), text)
        self.assertIn("stream summary: 1 packet(s), 0 damaged; 4 skipped", text)
        self.assert_fails(["inspect", "-l0x12", "-S", "--svg", self.path("x.svg"), src], 2, "--space-packets")
        err = self.assert_fails(["inspect", "-l0x12", "-S", "-a", "5", src], 1, "no packet of APID 5")
        self.assertIn("APIDs 7, 9", err)

    def test_svg_alone_on_standard_output(self):
        pkt = self.write("p.bin", self.encode(self.varied()))
        rc, out, err = run(["inspect", "-l0x12", pkt, "--svg", "-"])
        self.assertEqual(rc, 0, err)
        self.assertEqual(ET.fromstring(out).tag, "{http://www.w3.org/2000/svg}svg")
        rc, out, err = run(["inspect", "-l0x12", pkt, "--svg", "-", "-o", self.path("r.txt")])
        self.assertEqual(rc, 0, err)
        ET.fromstring(out)
        self.assertIn(b"status: sound", self.read("r.txt"))
        self.assert_fails(["inspect", "-l0x12", pkt, "--svg", "-", "-o", "-"], 2, "both write to standard output")
        self.assert_fails(["inspect", "-l0x12", pkt, "--svg", self.path("x"), "-o", self.path("x")], 2,
                          "the same file")

    def test_svg_axis_labels_and_legend_stay_readable(self):
        # Values at the foot of the range put the axis across 0; many options
        # and a remainder-of-segment run fill the legend's first row.
        rnd = random.Random(5)
        samples = [rnd.randint(0, 3 << (i // 200)) for i in range(2800)] + [0] * 1200
        pkt = self.write("p.bin", self.encode(samples))
        rc, err, root = self.svg_of(pkt, "0x12")
        self.assertEqual(rc, 0, err)
        ns = "{http://www.w3.org/2000/svg}"
        width = float(root.get("width"))
        texts = list(root.iter(ns + "text"))
        labels = [t.text for t in texts if t.get("text-anchor") == "end" and float(t.get("x")) < 70]
        self.assertNotIn("-0", labels)
        self.assertFalse([l for l in labels if l.startswith("-")], labels)
        note = [t for t in texts if t.text and t.text.startswith("dashed")]
        self.assertEqual(len(note), 1)
        for t in texts:
            if t.get("text-anchor") in (None, "start") and t.text:
                # About 7 pixels a character at 12 pixels (bold titles: 15).
                size = float(t.get("font-size", 12))
                self.assertLess(float(t.get("x")) + 0.6 * size * len(t.text), width, t.text)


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
        rc, text = run_on_terminal(args[1:], 80)
        self.assertEqual(rc, 0)
        self.assertIn("20/20 packets", text)
        self.assertIn("\r", text)
        self.assertIn("20 packet(s), 0 damaged", text)

    def test_a_file_holding_more_than_one_packet_is_damaged(self):
        first, second = signal(32768, seed=1), signal(32768, seed=2)
        p1, p2 = self.encode(first), self.encode(second)
        good = self.write("good.bin", p1)
        stream = b"".join(space_packet(0, i, p) for i, p in enumerate((p1, p2, p1)))
        cases = [
            ("two.bin", p1 + p2, "bytes unread (several packets in one file?)", False),
            ("stream.sp", stream, "give --space-packets", True),
            ("one.sp", space_packet(0, 0, p1), "give --space-packets", True),
            ("tail.bin", p1 + b"\x5a" * 40, "40 bytes unread", False),
        ]
        for name, data, message, hint in cases:
            with self.subTest(name=name):
                rc, out, err = run(["batch", "-l0x12", good, self.write(name, data), good])
                self.assertEqual(rc, 1, err)
                self.assertEqual(from_u16le(out), first + first)
                self.assertIn(name + ": ", err)
                self.assertIn(message, err)
                self.assertEqual("Space Packet" in err, hint, err)
                self.assertIn("3 packet(s), 1 damaged", err)
        # With --samples, a packet holding more than asked for is damaged too.
        rc, out, err = run(["batch", "-l0x12", "-n", "1024", self.path("two.bin")])
        self.assertEqual(rc, 1, err)
        self.assertIn("holds more than the 1024 samples expected", err)

    def test_nothing_decoded_leaves_an_existing_output_as_it_was(self):
        packet = self.encode(signal(2048))
        cut = self.write("cut.pkt", packet[:len(packet) // 2])
        stream = self.write("s.sp", space_packet(7, 0, packet))
        for args in ([cut], [self.path("missing.pkt")], ["-S", "-a", "9", stream], ["-f", "npy", cut]):
            with self.subTest(args=args):
                self.write("keep.raw", b"precious\n")
                rc, _, err = run(["batch", "-q", "--lci", "0x12", "-o", self.path("keep.raw")] + args)
                self.assertEqual(rc, 1, err)
                self.assertEqual(self.read("keep.raw"), b"precious\n")
                self.assertEqual(self.leftovers(), [])

    def test_a_packet_shorter_than_those_before_it_is_named(self):
        # A flipped bit can leave a packet that decodes cleanly to fewer
        # samples; a shorter packet before the last one of its APID is named.
        full, short = signal(4096, seed=1), signal(2560, seed=2)
        stream = self.write("s.sp", b"".join(space_packet(apid, seq, self.encode(s)) for apid, seq, s in (
            (7, 0, full), (7, 1, short), (8, 0, short), (7, 2, full), (7, 3, short))))
        rc, out, err = run(["batch", "--lci", "0x12", "-S", stream])
        self.assertEqual(rc, 0, err)
        self.assertEqual(from_u16le(out), full + short + short + full + short)
        warnings = [l for l in err.splitlines() if "warning" in l]
        self.assertEqual(len(warnings), 1, err)
        self.assertIn("packet 1 (byte", warnings[0])
        self.assertIn("2560 samples, fewer than the 4096 of a packet before it of its APID", warnings[0])
        self.assertIn("'--samples 4096' checks every packet's count", warnings[0])
        self.assertIn("5 packet(s), 0 damaged", err)
        # With the count, the short packet is damage; the last one may be short.
        rc, out, err = run(["batch", "--lci", "0x12", "-S", "-a", "7", "-n", "4096", stream])
        self.assertEqual(rc, 1, err)
        self.assertIn("holds only 2560 of the 4096 samples expected", err)
        self.assertNotIn("warning", err)
        self.assertIn("4 packet(s), 1 damaged; 1 skipped", err)

    def test_samples_is_the_count_every_packet_holds(self):
        # batch checks each packet against N (more is damage too); decode
        # keeps the first N of its one packet and warns.
        sets = [signal(1024, seed=i) for i in range(3)]
        stream = self.write("s.sp", self.space_stream(sets))
        rc, out, err = run(["batch", "--lci", "0x12", "-S", "-n", "1000", stream])
        self.assertEqual((rc, out), (1, b""), err)
        self.assertEqual(err.count("holds more than the 1000 samples expected"), 3, err)
        self.assertIn("3 packet(s), 3 damaged", err)
        rc, out, err = run(["batch", "--lci", "0x12", "-S", "-n", "1024", stream])
        self.assertEqual(rc, 0, err)
        self.assertEqual(from_u16le(out), [v for s in sets for v in s])
        rc, out, err = run(["decode", "--lci", "0x12", "-n", "1000"], stdin=self.encode(sets[0]))
        self.assertEqual((rc, from_u16le(out)), (0, sets[0][:1000]), err)
        self.assertIn("warning", err)

    def test_secondary_header_flags_that_disagree_are_told_once(self):
        sets = [signal(512, seed=i) for i in range(5)]
        packets = [self.encode(s) for s in sets]
        flagged = b"".join(space_packet(7, i, p, secondary=b"\xAA\xBB\xCC") for i, p in enumerate(packets))
        clear = b"".join(space_packet(7, i, p) for i, p in enumerate(packets))
        mixed = b"".join(space_packet(7, i, p, secondary=b"\xAA\xBB\xCC" if i % 2 else b"")
                         for i, p in enumerate(packets))
        everything = [v for s in sets for v in s]
        cases = [
            (flagged, [], 1, [], "5 packet(s) have the secondary-header flag set, but no --secondary-header"),
            (flagged, ["-H", "3"], 0, everything, None),
            (clear, ["-H", "3"], 0, everything, "5 packet(s) have the secondary-header flag clear"),
            (mixed, ["-H", "3"], 0, everything, "3 packet(s) have the secondary-header flag clear"),
            (mixed, [], 1, sets[0] + sets[2] + sets[4], "2 packet(s) have the secondary-header flag set"),
        ]
        for stream, flags, status, expected, warning in cases:
            with self.subTest(flags=flags, warning=warning):
                rc, out, err = run(["batch", "-l0x12", "-S"] + flags, stdin=stream)
                self.assertEqual(rc, status, err)
                self.assertEqual(from_u16le(out), expected)
                warnings = [l for l in err.splitlines() if "warning" in l]
                self.assertEqual(len(warnings), 1 if warning else 0, err)
                if warning:
                    self.assertIn(warning, warnings[0])
                self.assertNotIn("(byte", err)  # no message per packet

    def test_sequence_gaps_are_reported_and_counted_not_damage(self):
        pk = self.encode(signal(256))
        layout = [(7, 0), (7, 1), (7, 4), (9, 16383), (7, 5), (9, 0), (7, 3), (0x7FF, 9), (9, 1)]
        stream = b"".join(space_packet(a, s, pk if a != 0x7FF else b"\x00" * 8) for a, s in layout)
        rc, out, err = run(["batch", "-l0x12", "-S"], stdin=stream)
        self.assertEqual(rc, 0, err)
        self.assertEqual(len(out), 2 * 256 * 8)
        gaps = [l for l in err.splitlines() if "sequence gap:" in l]
        self.assertEqual(len(gaps), 2, err)
        self.assertIn("packet 2 (byte %d, APID 7, sequence 4): sequence gap: expected 2, found 4 (2 packet(s) "
                      "missing)" % (2 * (6 + len(pk))), gaps[0])
        self.assertIn("APID 7, sequence 3): sequence gap: expected 6, found 3 (repeated or out of order)", gaps[1])
        self.assertIn("8 packet(s), 0 damaged; 2 sequence gap(s); 1 skipped", err)
        rc, out, err = run(["batch", "-l0x12", "-S", "-a", "9"], stdin=stream)
        self.assertNotIn("sequence gap:", err)  # 16383 wraps to 0

    def test_an_apid_without_packets_is_told_and_fails(self):
        pk = self.encode(signal(256))
        stream = space_packet(7, 0, pk) + space_packet(9, 0, pk) + space_packet(0x7FF, 0, b"\x00" * 4)
        for stdin, flags, message in ((stream, ["-a", "5"], "no packet of APID 5 (the stream holds APIDs 7, 9)"),
                                      (space_packet(0x7FF, 0, b"\x00" * 4), [], "no packet was decoded"),
                                      (space_packet(0x7FF, 0, b"\x00" * 4), ["-a", "1"], "only idle")):
            with self.subTest(flags=flags):
                rc, out, err = run(["batch", "-l0x12", "-S"] + flags, stdin=stdin)
                self.assertEqual((rc, out), (1, b""), err)
                self.assertIn(message, err)
                self.assertIn("no packet was decoded", err)

    def test_standard_input_is_one_packet_without_space_packets(self):
        samples = signal(2048)
        packet = self.encode(samples)
        for args in (["batch", "-l0x12"], ["batch", "-l0x12", "-"]):
            with self.subTest(args=args):
                rc, out, err = run(args, stdin=packet)
                self.assertEqual(rc, 0, err)
                self.assertEqual(from_u16le(out), samples)
                self.assertIn("1 packet(s), 0 damaged", err)

    def test_total_samples_beyond_the_output_is_an_error(self):
        samples = signal(1000)
        packet = self.encode(samples)
        rc, out, err = run(["batch", "-l0x12", "-t", "2000"], stdin=packet)
        self.assertEqual(rc, 1, err)
        self.assertIn("--total-samples 2000: the packets decoded hold only 1008 samples", err)
        rc, out, err = run(["batch", "-l0x12", "-t", "1000", "-j", "0"], stdin=packet)
        self.assertEqual((rc, from_u16le(out)), (0, samples), err)

    def test_summary_names_trailing_bytes_and_counts_every_byte_in(self):
        pk = self.encode(signal(256))
        stream = space_packet(7, 0, pk[:20]) + space_packet(7, 1, pk[:30]) + b"\x07\x01\x02"
        rc, out, err = run(["batch", "-l0x12", "-S"], stdin=stream)
        self.assertEqual(rc, 1, err)
        self.assertIn("(stdin): byte %d: the last 3 byte(s) are too short for a packet header" % (len(stream) - 3),
                      err)
        self.assertNotIn("APID 0", err)
        self.assertIn("2 packet(s), 2 damaged; 3 trailing byte(s) too short for a header; 0 samples; %d B in"
                      % len(stream), err)
        files = [self.write("a.bin", pk[:20]), self.write("b.bin", b"\xff" * 7)]
        rc, out, err = run(["batch", "-l0x12"] + files)
        self.assertIn("2 packet(s), 2 damaged; 0 samples; 27 B in", err)

    def test_wav_output_from_a_stream(self):
        sets = [signal(1024, seed=i) for i in range(3)]
        stream = self.space_stream(sets)
        expected = [v - 32768 for s in sets for v in s]
        rc, out, err = run(["batch", "-l0x12", "-S", "-f", "wav", "--rate", "16000"], stdin=stream)
        self.assertEqual(rc, 0, err)
        self.assertEqual(parse_wav(out), (1, 16, 16000, expected))
        rc, _, err = run(["batch", "-l0x12", "-S", "-o", self.path("o.wav"), "-t", "2000"], stdin=stream)
        self.assertEqual(rc, 0, err)
        self.assertEqual(parse_wav(self.read("o.wav")), (1, 16, 8000, expected[:2000]))

    def test_a_cut_packet_is_damaged_at_every_length(self):
        # Every cut of a real packet, as files of one batch: the verdict and
        # the samples are those of 'decode', whose own samples are checked.
        samples = signal(384, seed=12)
        packet = self.encode(samples)
        names = [self.write("c%04d.bin" % n, packet[:n]) for n in range(1, len(packet) + 1)]
        rc, out, err = run(["batch", "-l0x12", "-n", "384"] + names)
        self.assertEqual(rc, 1)
        self.assertEqual(from_u16le(out), samples)
        self.assertIn("%d packet(s), %d damaged" % (len(names), len(names) - 1), err)
        expected, damaged = b"", []
        for name in names:
            drc, dout, _ = run(["decode", "-l0x12", name])
            got = from_u16le(dout)
            self.assertEqual(got, samples[:len(got)])
            expected += dout
            if drc:
                damaged.append(os.path.basename(name))
        rc, out, err = run(["batch", "-l0x12", "-j", "4"] + names)
        self.assertEqual(out, expected)
        self.assertEqual(sorted(re.findall(r"(c\d{4}\.bin): ", err)), damaged)

    def test_progress_bar_fits_the_terminal(self):
        names = [self.write("p%d.bin" % i, self.encode(signal(512, seed=i))) for i in range(150)]
        for columns in (8, 20, 40, 80, 200):
            with self.subTest(columns=columns):
                rc, text = run_on_terminal(["batch", "-l0x12", "-j", "1", "-o", os.devnull] + names, columns)
                self.assertEqual(rc, 0, text)
                frames = [f.replace("\x1b[K", "") for f in text.split("\r")]
                bars = [f for f in frames if "%" in f and "packet(s)" not in f]
                self.assertTrue(bars, text)
                for f in bars:
                    self.assertLess(len(f), columns, repr(f))
                self.assertIn("100%", bars[-1])
                if columns >= 40:
                    self.assertIn("150/150 packets", bars[-1])
                    self.assertEqual(len({len(f) for f in bars}), 1, bars)  # the bar never changes length



# ---- standard streams ------------------------------------------------------

AEC_FLAGS = {"--signed": "-s", "--msb": "-m", "--3byte": "-3", "--no-preprocess": "-N", "--restricted": "-t",
             "--pad-rsi": "-p"}


def storage_of(bits, flags):
    if bits <= 8:
        return 1
    if bits <= 16:
        return 2
    return 3 if bits <= 24 and "--3byte" in flags else 4


def value_range(bits, flags):
    if "--signed" in flags:
        return -(1 << (bits - 1)), (1 << (bits - 1)) - 1
    return 0, (1 << bits) - 1


def pack_values(values, bits, flags):
    """Samples as a standard stream's storage holds them: sign-extended, in the byte order of --msb."""
    size = storage_of(bits, flags)
    order = "big" if "--msb" in flags else "little"
    return b"".join((v & ((1 << (8 * size)) - 1)).to_bytes(size, order) for v in values)


def unpack_values(data, bits, flags):
    size = storage_of(bits, flags)
    order = "big" if "--msb" in flags else "little"
    return [int.from_bytes(data[i:i + size], order, signed="--signed" in flags) for i in range(0, len(data), size)]


def stream_signal(bits, flags, n, seed=1):
    """A slow wave with noise, a flat stretch (zero-block runs), a burst of noise and the ends of the range."""
    lo, hi = value_range(bits, flags)
    rnd = random.Random(seed * 101 + bits)
    span = hi - lo
    noise = max(1, span >> 6)
    s = [min(hi, max(lo, lo + span // 2 + int(span / 3 * math.sin(i / 45.0)) + rnd.randint(-noise, noise)))
         for i in range(n)]
    for i in range(n // 4, n // 3):
        s[i] = s[n // 4]
    for i in range(n // 2, min(n, n // 2 + 40)):
        s[i] = rnd.randint(lo, hi)
    s[-3:] = [lo, hi, lo][:len(s[-3:])]
    return s


def slurp(path):
    with open(path, "rb") as f:
        return f.read()


def fmt_args(bits, block, rsi, flags=()):
    return ["--bits", str(bits), "--block-size", str(block), "--rsi", str(rsi)] + list(flags)


def parse_npy_any(data):
    """(descr, values) of a 1-D .npy file of integers."""
    assert data[:6] == b"\x93NUMPY", data[:10]
    hlen = struct.unpack("<H", data[8:10])[0]
    header = data[10:10 + hlen].decode()
    descr = header.split("'descr': '")[1].split("'")[0]
    count = int(header.split("'shape': (")[1].split(",")[0])
    codes = {"u1": "B", "i1": "b", "u2": "H", "i2": "h", "u4": "I", "i4": "i"}
    body = data[10 + hlen:]
    assert len(body) == int(descr[2]) * count, (len(body), count, descr)
    return descr, list(struct.unpack("<%d%s" % (count, codes[descr[1:]]), body))


class StreamCase(ToolCase):
    def encode_stream(self, values, fargs, name="s.bin"):
        bits = int(fargs[fargs.index("--bits") + 1])
        src = self.write("in.raw", pack_values(values, bits, fargs))
        rc, _, err = run(["encode"] + fargs + [src, "-o", self.path(name)])
        self.assertEqual(rc, 0, err)
        return self.path(name)


class StreamCodecTests(StreamCase):
    # Widths from 1 to 32 with every flag, counts that end inside a block and
    # inside an interval.
    FORMATS = [
        (1, 8, 4, []), (2, 16, 3, ["--restricted"]), (3, 8, 5, ["--restricted", "--no-preprocess"]),
        (4, 64, 2, ["--signed"]), (8, 8, 1, []), (8, 32, 128, ["--signed"]), (12, 16, 64, []),
        (12, 32, 4096, ["--signed", "--no-preprocess"]), (14, 8, 7, ["--pad-rsi"]), (16, 16, 32, ["--msb"]),
        (16, 64, 128, ["--signed", "--pad-rsi"]), (17, 16, 2, ["--3byte"]), (20, 8, 64, ["--signed"]),
        (24, 32, 128, ["--signed", "--msb", "--3byte"]), (24, 16, 9, []), (31, 8, 3, ["--no-preprocess"]),
        (32, 16, 32, ["--signed", "--msb"]), (32, 64, 1, ["--no-preprocess", "--pad-rsi"]),
    ]

    def test_round_trips_at_every_width_and_flag_set(self):
        for bits, block, rsi, flags in self.FORMATS:
            fargs = fmt_args(bits, block, rsi, flags)
            values = stream_signal(bits, flags, 3001)
            with self.subTest(fargs=fargs):
                stream = self.encode_stream(values, fargs)
                rc, out, err = run(["decode"] + fargs + ["--samples", str(len(values)), stream])
                self.assertEqual(rc, 0, err)
                self.assertEqual(unpack_values(out, bits, flags), values)
                self.assertEqual(err, "")
                # Without a count: every complete block, the coded samples first.
                rc, out, err = run(["decode"] + fargs + [stream])
                self.assertEqual(rc, 0, err)
                got = unpack_values(out, bits, flags)
                self.assertGreaterEqual(len(got), len(values))
                self.assertEqual(got[:len(values)], values)
                self.assertIn("note: no --samples given: decoded the %d samples" % len(got), err)
                # Standard input, a pipe, and the short options clustered.
                rc, out, err = run(["decode"] + fargs + ["-vn", "1000"], stdin=slurp(stream))
                self.assertEqual(rc, 0, err)
                self.assertEqual(unpack_values(out, bits, flags), values[:1000])
                self.assertIn("%d-bit" % bits, err)

    def test_output_formats_follow_width_and_signedness(self):
        cases = [  # bits, flags, npy type, WAV sample width (0: refused)
            (1, [], "|u1", 0), (8, [], "|u1", 1), (8, ["--signed"], "|i1", 1), (12, [], "<u2", 0),
            (12, ["--signed"], "<i2", 0), (16, [], "<u2", 2), (16, ["--signed", "--msb"], "<i2", 2),
            (20, ["--signed"], "<i4", 0), (24, ["--3byte", "--signed"], "<i4", 3), (24, [], "<u4", 3),
            (32, ["--signed"], "<i4", 4), (32, [], "<u4", 4),
        ]
        for bits, flags, descr, wav_width in cases:
            fargs = fmt_args(bits, 16, 32, flags)
            values = stream_signal(bits, flags, 777, seed=2)
            n = ["-n", str(len(values))]
            with self.subTest(fargs=fargs):
                stream = self.encode_stream(values, fargs)
                size = storage_of(bits, flags)
                for fmt_flags, order in (([], "big" if "--msb" in flags else "little"), (["-f", "raw"], None),
                                         (["-f", "le"], "little"), (["-f", "be"], "big")):
                    rc, out, err = run(["decode"] + fargs + n + fmt_flags + [stream])
                    self.assertEqual(rc, 0, err)
                    self.assertEqual(len(out), size * len(values))
                    order = order or ("big" if "--msb" in flags else "little")
                    self.assertEqual([int.from_bytes(out[i:i + size], order, signed="--signed" in flags)
                                      for i in range(0, len(out), size)], values)
                rc, out, err = run(["decode"] + fargs + n + ["-f", "csv", stream])
                self.assertEqual([int(x) for x in out.split()], values)
                rc, _, err = run(["decode"] + fargs + n + [stream, "-o", self.path("v.npy")])
                self.assertEqual(rc, 0, err)
                self.assertEqual(parse_npy_any(self.read("v.npy")), (descr, values))
                # Each output reads back through encode to the same stream's samples.
                for name in ("v.npy", "v.csv"):
                    run(["decode"] + fargs + n + [stream, "-o", self.path(name)])
                    again = self.path("again.bin")
                    rc, _, err = run(["encode"] + fargs + [self.path(name), "-o", again])
                    self.assertEqual(rc, 0, err)
                    rc, out, _ = run(["decode"] + fargs + n + [again])
                    self.assertEqual(unpack_values(out, bits, flags), values)
                if wav_width:
                    rc, _, err = run(["decode"] + fargs + n + [stream, "-o", self.path("v.wav")])
                    self.assertEqual(rc, 0, err)
                    with wave.open(self.path("v.wav")) as w:
                        self.assertEqual((w.getnchannels(), w.getsampwidth(), w.getnframes()),
                                         (1, wav_width, len(values)))
                        pcm = w.readframes(len(values))
                    pcm_values = [int.from_bytes(pcm[i:i + wav_width], "little", signed=wav_width > 1)
                                  for i in range(0, len(pcm), wav_width)]
                    # 8-bit PCM is unsigned, wider PCM signed: the other kind moves by half the range.
                    shift = 0 if ("--signed" in flags) == (bits > 8) else (1 << (bits - 1))
                    self.assertEqual(pcm_values, [v - shift if bits > 8 else v + shift for v in values])
                    rc, _, err = run(["encode"] + fargs + [self.path("v.wav"), "-o", self.path("w.bin")])
                    self.assertEqual(rc, 0, err)
                    rc, out, _ = run(["decode"] + fargs + n + [self.path("w.bin")])
                    self.assertEqual(unpack_values(out, bits, flags), values)
                else:
                    self.assert_fails(["decode"] + fargs + n + [stream, "-o", self.path("v.wav")], 2,
                                      "WAV holds PCM of 8, 16, 24 or 32 bits")

    def test_encode_notes_a_count_that_a_decode_without_one_would_miss(self):
        # 1000 samples end inside a block; a constant tail ends in a zero run
        # to the end of its segment. The note's command gives them back.
        tail = [5] * 3000
        cases = [(stream_signal(12, [], 1000), fmt_args(12, 16, 64), "one.bin"),
                 ([7] * 50 + tail, fmt_args(8, 64, 128, ["--signed"]), "my stream.bin")]
        for values, fargs, name in cases:
            with self.subTest(fargs=fargs):
                bits = int(fargs[1])
                rc, _, err = run(["encode"] + fargs + [self.write("in.raw", pack_values(values, bits, fargs)),
                                                       "-o", self.path(name)])
                self.assertEqual(rc, 0, err)
                self.assertIn("note: the stream holds %d samples but decodes to" % len(values), err)
                rc, out, err2 = run(pasted_command(err), cwd=self.dir)
                self.assertEqual(rc, 0, err2)
                self.assertEqual(unpack_values(out, bits, fargs), values)
        # A count of whole blocks decodes as it is: no note.
        rc, _, err = run(["encode"] + fmt_args(12, 16, 64) +
                         [self.write("in.raw", pack_values(stream_signal(12, [], 1024), 12, [])), "-o", os.devnull])
        self.assertEqual((rc, err), (0, ""))

    @unittest.skipUnless(AEC, "libaec's aec tool is not installed")
    def test_interchange_with_the_peer_tool_both_ways(self):
        # Signed samples at full storage width only: the peer reads and writes
        # narrower signed samples as bare n-bit fields. Padded intervals where
        # the peer reads its own streams back.
        cases = [
            (1, 8, 4, []), (2, 16, 3, ["--restricted"]), (4, 8, 8, ["--restricted", "--no-preprocess"]),
            (8, 8, 1, []), (8, 16, 32, ["--signed"]), (12, 16, 64, []), (12, 32, 4096, ["--no-preprocess"]),
            (14, 8, 2, []), (16, 32, 128, ["--signed", "--msb"]), (16, 32, 128, ["--pad-rsi"]),
            (17, 16, 2, ["--3byte"]), (24, 64, 3, ["--3byte", "--signed", "--msb"]), (24, 32, 128, []),
            (28, 8, 32, ["--msb"]), (32, 16, 32, ["--signed"]), (32, 64, 5, ["--no-preprocess"]),
        ]
        for bits, block, rsi, flags in cases:
            self.check_with_peer(bits, block, rsi, flags, stream_signal(bits, flags, 2501, seed=4))

    @unittest.skipUnless(AEC, "libaec's aec tool is not installed")
    def test_peer_streams_of_signed_units_and_the_restricted_flag(self):
        # The peer codes narrow signed samples without the preprocessor from
        # their units, sign extension included (n 30: -1 as 0xFFFFFFFF); we
        # read them (the peer decodes ours to bare n-bit fields). It takes
        # --restricted above 8 bits without effect, as GRIB2 masks 24, 28 and
        # 30 carry it: both ways, and our stream is the one without the flag.
        for bits, block, rsi, flags in [(30, 16, 64, ["--signed", "--no-preprocess"]),
                                        (13, 64, 4096, ["--signed", "--no-preprocess", "--msb"])]:
            # Large positive values (their k) and a few small negative ones.
            values = [-1 - i % 3 if i % 37 == 0 else (i * 7919) % (1 << (bits - 2)) for i in range(2501)]
            self.check_with_peer(bits, block, rsi, flags, values, both_ways=False)
        for bits, block, rsi, flags in [(16, 32, 128, ["--restricted"]),
                                        (24, 32, 128, ["--restricted", "--msb", "--3byte"])]:
            self.check_with_peer(bits, block, rsi, flags, stream_signal(bits, flags, 2501, seed=6))
            plain = [f for f in fmt_args(bits, block, rsi, flags) if f != "--restricted"]
            rc, _, err = run(["encode"] + plain + [self.path("v.raw"), "-o", self.path("plain.bin")])
            self.assertEqual(rc, 0, err)
            self.assertEqual(slurp(self.path("plain.bin")), slurp(self.path("ours.bin")))

    def check_with_peer(self, bits, block, rsi, flags, values, both_ways=True):
        """The peer's stream through our decoder; ours (no larger) through the peer's."""
        fargs = fmt_args(bits, block, rsi, flags)
        peer = [AEC, "-n", str(bits), "-j", str(block), "-r", str(rsi)] + [AEC_FLAGS[f] for f in flags]
        raw = pack_values(values, bits, flags)
        src = self.write("v.raw", raw)
        with self.subTest(fargs=fargs):
            # Their stream, our decoder.
            subprocess.run(peer + [src, self.path("theirs.bin")], check=True, capture_output=True)
            rc, out, err = run(["decode"] + fargs + ["-n", str(len(values)), self.path("theirs.bin")])
            self.assertEqual(rc, 0, err)
            self.assertEqual(out, raw)
            if not both_ways:
                return
            # Our stream, their decoder (which decodes every block to the end).
            rc, _, err = run(["encode"] + fargs + [src, "-o", self.path("ours.bin")])
            self.assertEqual(rc, 0, err)
            subprocess.run(peer + ["-d", self.path("ours.bin"), self.path("back.raw")], check=True,
                           capture_output=True)
            self.assertEqual(self.read("back.raw")[:len(raw)], raw)
            self.assertLessEqual(os.path.getsize(self.path("ours.bin")), os.path.getsize(self.path("theirs.bin")))


class StreamDamageTests(StreamCase):
    def test_a_cut_stream_never_yields_a_wrong_sample(self):
        # Every cut of a real stream, with and without --samples: the output
        # is always the stream's own first samples, and a count that the bits
        # do not reach is an error naming where the damage begins.
        for fargs in (fmt_args(12, 16, 8), fmt_args(8, 8, 3, ["--signed", "--pad-rsi"])):
            bits = int(fargs[1])
            values = stream_signal(bits, fargs, 600, seed=5)
            stream = slurp(self.encode_stream(values, fargs))
            told = 0
            cuts = range(0, len(stream), 3)
            for cut in cuts:
                src = self.write("cut.bin", stream[:cut])
                with self.subTest(fargs=fargs, cut=cut):
                    self.write("out.raw", b"OLD")
                    rc, _, err = run(["decode"] + fargs + ["-n", "600", src, "-o", self.path("out.raw")])
                    self.assertEqual(rc, 1, err)
                    m = re.search(r"stream cut short: its bits run out in the block at sample (\d+), before the 600", err)
                    self.assertTrue(m, err)
                    at = int(m.group(1))
                    if at:
                        self.assertIn("the output holds the %d samples before it" % at, err)
                        self.assertEqual(unpack_values(self.read("out.raw"), bits, fargs), values[:at])
                    else:
                        self.assertIn("nothing was written", err)
                        self.assertEqual(self.read("out.raw"), b"OLD")
                    rc, out, err = run(["decode"] + fargs + [src])
                    got = unpack_values(out, bits, fargs)
                    self.assertEqual(got, values[:len(got)], err)
                    # A sound end only where the bits after the cut's last
                    # complete block are zero fill: every complete block out.
                    _, doc, _ = run(["inspect", "--json"] + fargs + [src])
                    summary = json.loads(doc)["summary"]
                    sound = summary["fill_zero"] and summary["samples"] > 0
                    self.assertEqual((rc, len(got)), (0 if sound else 1, summary["samples"]), err)
                    if rc == 1:
                        told += 1
                        self.assertRegex(err, r"(its bits run out inside the block at sample %d|"
                                              r"no complete block|empty stream)" % len(got))
                    self.assertEqual(self.leftovers(), [])
            # Only a cut at the end of a block, or in zero bits, passes for a
            # shorter sound stream.
            self.assertGreater(told, 0.8 * len(cuts))
            # A count far beyond what the bits can hold: told at once, no memory asked for it.
            rc, out, err = run(["decode"] + fargs + ["-n", str(1 << 40)], stdin=stream)
            self.assertEqual(rc, 1, err)
            self.assertIn("before the %d samples asked for" % (1 << 40), err)
            got = unpack_values(out, bits, fargs)
            self.assertEqual(got[:600], values)

    def test_codes_no_encoder_writes_are_named_with_their_sample(self):
        # Two blocks of 8-bit samples without compression, then a split-sample
        # block whose first value needs more than 8 bits.
        bits = "111" + "00000001" * 8 + "111" + "00000010" * 8 + "001" + "0" * 300 + "1"
        bits += "0" * (-len(bits) % 8)
        stream = self.write("bad.bin", int(bits, 2).to_bytes(len(bits) // 8, "big"))
        fargs = fmt_args(8, 8, 4, ["--no-preprocess"])
        for extra in (["-n", "24"], []):
            with self.subTest(extra=extra):
                rc, out, err = run(["decode"] + fargs + extra + [stream])
                self.assertEqual(rc, 1, err)
                self.assertIn("the block at sample 16 holds a code that no encoder writes", err)
                self.assertIn("the output holds the 16 samples before it", err)
                self.assertEqual(list(out), [1] * 8 + [2] * 8)
        # A count that ends before the fault: fine, but the fault is told.
        rc, out, err = run(["decode"] + fargs + ["-n", "16", stream])
        self.assertEqual((rc, list(out)), (0, [1] * 8 + [2] * 8), err)
        self.assertIn("warning: a code that no encoder writes follows the 16 samples", err)
        rc, out, err = run(["inspect", "--json"] + fargs + [stream])
        self.assertEqual(rc, 1)
        summary = json.loads(out)["summary"]
        self.assertEqual((summary["damage_sample"], summary["end"]), (16, "invalid"))

    def test_samples_outside_the_n_bit_range_are_named(self):
        cases = [
            ("big.raw", pack_values([1, 2, 4095, 4096, 3], 12, []), fmt_args(12, 8, 4),
             "sample 3 is 4096, outside the 12-bit sample range 0 to 4095"),
            ("field.raw", pack_values([5, 4095], 16, []), fmt_args(12, 8, 4, ["--signed"]),
             "sample 1 is 4095, outside the 12-bit signed sample range -2048 to 2047 (as a bare 12-bit field it "
             "would be -1"),
            ("neg.csv", b"1\n-1\n", fmt_args(8, 8, 4), "line 2: '-1' is not a sample value from 0 to 255"),
            ("wide.csv", b"value\n0\n-8\n8\n", fmt_args(4, 8, 4, ["--signed"]),
             "line 4: sample 2 is 8, not a sample value from -8 to 7"),
            ("wide.npy", npy_bytes("<i4", "(3,)", struct.pack("<3i", 7, -1, 70000)), fmt_args(17, 8, 4),
             ".npy element 1 is -1, outside the 17-bit sample range 0 to 131071"),
            ("odd.raw", b"\x01\x02\x03\x04", fmt_args(20, 8, 4, ["--3byte"]), "a multiple of 3 bytes, the file has 4"),
            ("pcm.wav", wav_bytes([(1,)] * 8), fmt_args(24, 8, 4, ["--signed"]), "24-bit PCM is needed"),
            ("empty.raw", b"", fmt_args(8, 8, 4), "no samples"),
        ]
        for name, data, fargs, message in cases:
            with self.subTest(name=name):
                self.write("out.bin", b"OLD")
                err = self.assert_fails(["encode"] + fargs + [self.write(name, data), "-o", self.path("out.bin")], 1,
                                        message)
                self.assertIn(name, err)
                self.assertEqual(self.read("out.bin"), b"OLD")

    def test_bad_options_are_usage_errors(self):
        stream = self.encode_stream(stream_signal(8, [], 100), fmt_args(8, 8, 4))
        good = fmt_args(8, 8, 4)
        cases = [
            (["decode", "--bits", "0", "-b", "8", "--rsi", "4"], "--bits 0: samples have 1 to 32 bits"),
            (["decode", "--bits", "33", "-b", "8", "--rsi", "4"], "--bits 33"),
            (["encode", "--bits", "8", "-b", "7", "--rsi", "4"], "hold 8, 16, 32 or 64 samples"),
            (["inspect", "--bits", "8", "-b", "128", "--rsi", "4"], "hold 8, 16, 32 or 64 samples"),
            (["decode", "--bits", "8", "-b", "8", "--rsi", "0"], "--rsi 0: a reference sample interval holds 1 to 4096"),
            (["decode", "--bits", "8", "-b", "8", "--rsi", "4097"], "1 to 4096 blocks"),
            (["decode", "--bits", "5", "-b", "8", "--rsi", "4", "--restricted"], "for 1 to 4 bits per sample, not 5"),
            (["encode", "--bits", "16", "-b", "8", "--rsi", "4", "--3byte"], "--3byte stores 17- to 24-bit samples"),
            (["decode", "--bits", "25", "-b", "8", "--rsi", "4", "--3byte"], "these have 25 bits"),
            (["decode", "--signed"], "needs --bits N, --block-size J and --rsi R; missing: --bits, --block-size, --rsi"),
            (["decode", "--bits", "12", "--rsi", "4"], "missing: --block-size"),
            (["decode", "--lci", "0x12"] + good, "--lci belongs to packets"),
            (["decode", "--interval", "32"] + good, "--interval belongs to packets"),
            (["encode", "-p", "64"] + good, "--packet-samples belongs to packets"),
            (["encode", "-S"] + good, "--space-packets belongs to packets"),
            (["inspect", "-S"] + good, "--space-packets belongs to packets"),
            (["decode", "--samples", "0"] + good, "--samples must be at least 1"),
            (["decode", "--samples", "x"] + good, "is not a number"),
            (["decode", "-f", "tiff"] + good, "unknown format"),
            (["encode", "-f", "tiff"] + good, "unknown format"),
            (["decode", "--rate", "100"] + good, "--rate applies to WAV output only"),
            (["decode", "--bits=12", "-b", "16", "--rsi", "8", "-o", self.path("x.wav")], "these are 12-bit samples"),
            (["decode", "--msb=1"] + good, "takes no value"),
            (["batch"] + good, "batch decodes packets; decode a standard stream"),
        ]
        for args, message in cases:
            with self.subTest(args=args):
                self.write("out.bin", b"OLD")
                err = self.assert_fails(args + [stream, "-o", self.path("out.bin")] if "-o" not in args else
                                        args + [stream], 2, message)
                self.assertIn("--help", err)
                self.assertEqual(len([l for l in err.splitlines() if l.startswith("vorlix:")]), 1, err)
                self.assertEqual(self.read("out.bin"), b"OLD")
        for cmd in (["decode"], ["encode"], ["inspect"]):
            with self.subTest(cmd=cmd):
                rc, out, err = run(cmd + good + [stream, "-o", ""])
                self.assertEqual((rc, out), (2, b""), err)

    def test_habits_of_the_peer_tool_are_refused_with_the_form_to_use(self):
        # aec's short flags mean other things here: where one most likely
        # means what it means there, the command stops before it reads or
        # writes anything, naming the form to use.
        values = stream_signal(16, [], 3000, seed=3)
        stream = self.encode_stream(values, fmt_args(16, 16, 64))
        out = self.path("out.raw")
        refused = [
            (["decode", "--bits", "16", "-n", "16", "-b", "16", "--rsi", "64", stream],
             "-n 16 with --bits 16: did you mean --bits? -n is a sample count here"),
            (["inspect", "--bits", "8", "-n8", "-b", "16", "--rsi", "64", stream], "--samples 8 asks for 8 samples"),
            (["index", "-n", "12", "--bits", "12", "-b", "16", "--rsi", "64", stream], "did you mean --bits?"),
            (["decode", "-n", "16", "-b", "16", "--rsi", "64", stream],
             "-n is a sample count here (aec's -n, bits per sample, is --bits here)"),
            # aec's block size is the thread count here; its interval and
            # signedness are packet options, the first taking a value.
            (["decode", "-n", "16", "-j", "16", "-r", "64", stream, out], "-j is the number of threads here"),
            (["encode", "--bits", "16", "-j", "16", "--rsi", "64", stream], "(aec's -j, the block size, is -b"),
            (["decode", "--bits", "16", "-b", "16", "-r", "64", stream],
             "--interval belongs to packets; -r is its short form here (aec's -r, the reference sample interval, "
             "is --rsi here)"),
            (["decode", "--bits", "16", "-s", "-b", "16", "--rsi", "64", stream], "(aec's -s, signed samples, is --signed"),
            (["encode", "--bits", "16", "-b", "16", "--rsi", "64", "-p", stream],
             "(aec's -p, intervals padded to bytes, is --pad-rsi here)"),
            (["encode", "--bits", "16", "-n", "16", "-b", "16", "--rsi", "64", stream], "unknown option '-n' (aec's -n"),
            (["decode", "-d", "--bits", "16", "-b", "16", "--rsi", "64", stream], "is the command 'vorlix decode' here"),
            (["decode", "--bits", "16", "-m", "-b", "16", "--rsi", "64", stream], "(aec's -m, samples MSB first, is --msb"),
            (["encode", "--bits", "24", "-3", "-b", "16", "--rsi", "64", stream], "is --3byte here"),
            (["encode", "--bits", "16", "-N", "-b", "16", "--rsi", "64", stream], "is --no-preprocess here"),
            (["encode", "--bits", "4", "-t", "-b", "16", "--rsi", "64", stream], "is --restricted here"),
            (["encode", "--bits", "16", "-b", "65536", "--rsi", "64", stream], "(aec's -b, its buffer size, has no"),
            # SOURCE DEST: the output is named by -o here.
            (["decode", "--bits", "16", "-b", "16", "--rsi", "64", stream, out],
             "decode takes one stream file; name the output with -o FILE"),
            (["encode", "--bits", "16", "-b", "16", "--rsi", "64", stream, out], "(aec's SOURCE DEST is SOURCE -o DEST"),
        ]
        for args, message in refused:
            with self.subTest(args=args):
                self.write("out.raw", b"OLD")
                err = self.assert_fails(args, 2, message)
                self.assertEqual(len([l for l in err.splitlines() if l.startswith("vorlix:")]), 1, err)
                self.assertEqual(self.read("out.raw"), b"OLD")
        # A genuine count still goes through: by its long form whatever it
        # is, by -n when it is not the width; threads with a block size.
        taken = [
            (["--samples", "16"], values[:16]), (["-n", "12"], values[:12]), (["-n", "3000"], values),
            (["-n", "3000", "-j", "2"], values),
        ]
        for extra, want in taken:
            with self.subTest(extra=extra):
                rc, got, err = run(["decode"] + fmt_args(16, 16, 64) + extra + [stream])
                self.assertEqual(rc, 0, err)
                self.assertEqual(unpack_values(got, 16, []), want)
                self.assertNotIn("aec", err)
        # A packet's few samples by -n are decoded, with a word on aec's -n
        # beside the warning of the data left.
        pkt = self.write("p.bin", self.encode(signal(512)))
        for extra, hint in ((["-n", "16"], True), (["--samples", "16"], False), (["-n", "100"], False)):
            with self.subTest(extra=extra):
                rc, got, err = run(["decode", "--lci", "0x12"] + extra + [pkt])
                self.assertEqual(rc, 0, err)
                self.assertIn("warning: decoding stopped at", err)
                self.assertEqual("(aec's -n, bits per sample, is --bits here)" in err, hint, err)

    def test_a_closed_pipe_ends_quietly(self):
        values = stream_signal(16, [], 200000, seed=6)
        stream = self.encode_stream(values, fmt_args(16, 16, 32))
        for args in (["decode", "-f", "csv", "-n", "200000"], ["inspect"], ["inspect", "--json"]):
            with self.subTest(args=args):
                p = subprocess.Popen([TOOL] + args + fmt_args(16, 16, 32) + [stream], stdout=subprocess.PIPE,
                                     stderr=subprocess.PIPE, env=ENV)
                self.assertTrue(p.stdout.read(16))
                p.stdout.close()
                err = p.stderr.read().decode()
                self.assertEqual(p.wait(timeout=60), -signal_module.SIGPIPE, err)
                self.assertEqual(err, "")


class StreamInspectTests(StreamCase):
    def test_json_walks_every_block_and_adds_up(self):
        cases = [(fmt_args(12, 16, 8), 3001), (fmt_args(8, 8, 3, ["--pad-rsi", "--signed"]), 1000),
                 (fmt_args(3, 32, 128, ["--restricted"]), 5000), (fmt_args(32, 64, 2, ["--no-preprocess"]), 700)]
        for fargs, count in cases:
            bits = int(fargs[1])
            values = stream_signal(bits, fargs, count, seed=7)
            stream = self.encode_stream(values, fargs)
            size = os.path.getsize(stream)
            for extra, expect_samples in ((["-n", str(count)], count), ([], None)):
                with self.subTest(fargs=fargs, extra=extra):
                    rc, out, err = run(["inspect", "--json"] + fargs + extra + [stream])
                    self.assertEqual(rc, 0, err)
                    doc = json.loads(out)
                    blocks, summary = doc["blocks"], doc["summary"]
                    self.assertEqual(doc["format"]["bits_per_sample"], bits)
                    self.assertEqual(summary["samples"], expect_samples or sum(b["samples"] for b in blocks))
                    self.assertEqual(summary["samples"], sum(b["samples"] for b in blocks))
                    self.assertEqual(summary["bits_used"], sum(b["bits"] + b["pad_bits"] for b in blocks))
                    self.assertEqual(summary["pad_bits"], sum(b["pad_bits"] for b in blocks))
                    self.assertEqual(summary["bits_used"] + summary["bits_left"], 8 * size)
                    self.assertTrue(summary["fill_zero"])
                    self.assertIsNone(summary["problem"])
                    at = 0
                    for b in blocks:  # each block starts where the one before ended, after its padding
                        self.assertEqual(b["bit_offset"], at + b["pad_bits"])
                        at = b["bit_offset"] + b["bits"]
                        self.assertEqual(b["k"] is None, b["option"] != "split")
                    self.assertEqual(summary["references"], sum(b["reference"] is not None for b in blocks))
                    self.assertEqual(summary["intervals"], blocks[-1]["interval"] + 1)
                    # The first reference sample is the first sample.
                    if "--no-preprocess" not in fargs:
                        self.assertEqual(blocks[0]["reference"], values[0])
                    self.assertEqual(summary["blocks"], sum(max(b["run_blocks"], 1) for b in blocks))
                    if "--no-preprocess" not in fargs:  # the flat stretch
                        self.assertGreater(sum(1 for b in blocks if b["option"] == "zero"), 0)
            if "--pad-rsi" in fargs:
                self.assertGreater(summary["pad_bits"], 0)

    def test_text_report_and_damage(self):
        fargs = fmt_args(12, 16, 8)
        values = stream_signal(12, [], 2000, seed=8)
        data = slurp(self.encode_stream(values, fargs))
        rc, out, err = run(["inspect"] + fargs + ["-n", "2000"], stdin=data)
        self.assertEqual(rc, 0, err)
        text = out.decode()
        self.assertIn("(stdin): %d bytes; 12-bit unsigned samples (2 bytes, LSB first); blocks of 16; 8 block(s) an "
                      "interval; preprocessor" % len(data), text)
        self.assertRegex(text, r"\n\s+0  0-15\s+0  split-sample k=\d+\s+\d+\s+0  %d\n" % values[0])
        for word in ("zero run", "rest of segment", "summary (complete blocks)", "2000 samples", "status: sound"):
            self.assertIn(word, text)
        cut = data[:len(data) // 2]
        for extra in (["-n", "2000"], []):
            with self.subTest(extra=extra):
                rc, out, err = run(["inspect"] + fargs + extra, stdin=cut)
                self.assertEqual(rc, 1)
                self.assertIn("status: ", out.decode())
                self.assertRegex(err, r"bits run out (in|inside) the block at sample \d+")
        rc, out, err = run(["inspect"] + fargs + ["-n", "1000"], stdin=data + b"\xff")
        self.assertEqual(rc, 0, err)
        self.assertIn("warning: the bits after the 1000 samples are not zero fill", err)

    def test_header_names_byte_order_only_for_wider_samples(self):
        for bits, storage in ((8, "1 byte)"), (3, "1 byte)"), (9, "2 bytes, LSB first)")):
            with self.subTest(bits=bits):
                fargs = fmt_args(bits, 16, 8)
                data = slurp(self.encode_stream(stream_signal(bits, [], 256), fargs))
                rc, out, err = run(["inspect"] + fargs + ["-n", "256"], stdin=data)
                self.assertEqual(rc, 0, err)
                self.assertIn("-bit unsigned samples (%s; blocks of 16" % storage, out.decode())

    def test_svg_of_short_long_and_cut_streams(self):
        ns = "{http://www.w3.org/2000/svg}"
        fargs = fmt_args(16, 16, 32, ["--signed"])
        short = stream_signal(16, fargs, 1500, seed=9)
        long_values = [0] * 400000
        long_values[300001] = 30000
        for values, name in ((short, "short.bin"), (long_values, "long.bin")):
            with self.subTest(name=name):
                stream = self.encode_stream(values, fargs, name)
                rc, out, err = run(["inspect"] + fargs + ["-n", str(len(values)), stream, "--svg", "-"])
                self.assertEqual(rc, 0, err)
                root = ET.fromstring(out)
                points = root.find(ns + "polyline").get("points").split()
                ys = [float(p.split(",")[1]) for p in points]
                strip = [r for r in root.iter(ns + "rect") if r.find(ns + "title") is not None]
                if values is short:
                    self.assertEqual(len(points), len(values))
                    hi, lo = values.index(max(values)), values.index(min(values))
                    self.assertLess(ys[hi], ys[lo])
                    doc = json.loads(run(["inspect", "--json"] + fargs + ["-n", str(len(values)), stream])[1])
                    self.assertEqual(len(strip), len(doc["blocks"]))
                else:
                    self.assertLess(len(points), 5000)
                    self.assertLess(min(ys), max(ys) - 100)  # the single spike survives
                    self.assertLess(len(strip), 2100)
                labels = [t.text for t in root.iter(ns + "text") if t.get("text-anchor") == "end"]
                self.assertTrue(any(l.startswith("-") for l in labels if l and l[0] in "-0123456789") or
                                values is long_values)
        data = self.read("short.bin")
        rc, out, err = run(["inspect"] + fargs + ["-n", "1500", "--svg", "-"], stdin=data[:len(data) // 3])
        self.assertEqual(rc, 1)
        texts = " ".join(t.text or "" for t in ET.fromstring(out).iter(ns + "text"))
        self.assertIn("bits ran out here", texts)
        self.assertIn("stream cut short", texts)

def walk_signal(bits, n, seed=1):
    """A random walk within the unsigned n-bit range, quick to make in bulk."""
    rnd = random.Random(seed)
    hi, v, out = (1 << bits) - 1, 1 << (bits - 1), []
    for _ in range(n):
        v = min(hi, max(0, v + rnd.randint(-40, 40)))
        out.append(v)
    return out


class IndexedStreamCase(StreamCase):
    """A stream of 20000 16-bit samples and its index, with spans of 192 samples."""

    def setUp(self):
        super().setUp()
        # Small intervals, so that a short stream has many spans.
        self.fargs = fmt_args(16, 16, 4)
        self.values = walk_signal(16, 20000, seed=7)
        self.raw = pack_values(self.values, 16, [])
        self.stream = self.path("s.bin")
        rc, _, err = run(["encode"] + self.fargs + ["--index", self.path("s.idx"), "--stride", "3",
                                                    self.write("s.raw", self.raw), "-o", self.stream])
        self.assertEqual(rc, 0, err)

    def decode(self, extra, stdin=b"", name="out.raw"):
        self.write(name, b"OLD")
        rc, _, err = run(["decode"] + self.fargs + extra + ["-o", self.path(name)], stdin)
        return rc, self.read(name), err


class StreamLargeTests(IndexedStreamCase):
    """Ranges through an index, the index command, -j, and streams read and written in pieces."""

    def test_ranges_equal_the_whole_decode(self):
        n, span = len(self.values), 16 * 4 * 3
        ranges = [(0, 1), (n - 1, 1), (0, n), (span - 1, 2), (span, span), (span // 2, 5 * span + 7),
                  (n - n % span, n % span), (n - 100, 100), (12345, 1)]
        for first, count in ranges:
            want = self.raw[2 * first:2 * (first + count)]
            r = "%d:%d" % (first, count)
            for how, extra, stdin in (("index", ["--index", self.path("s.idx"), self.stream], b""),
                                      ("built", [self.stream], b""),
                                      ("pipe", ["--index", self.path("s.idx")], slurp(self.stream)),
                                      ("threads", ["-j", "3", "--index", self.path("s.idx"), self.stream], b"")):
                with self.subTest(range=r, how=how):
                    rc, out, err = self.decode(["--range", r] + extra, stdin)
                    self.assertEqual((rc, err), (0, ""))
                    self.assertEqual(out, want)
        # Other formats: padded intervals, a width whose samples take 3 bytes, 1-bit samples.
        for bits, block, rsi, flags in ((12, 8, 3, ["--pad-rsi", "--signed"]), (20, 16, 2, ["--3byte", "--msb"]),
                                        (1, 8, 1, [])):
            fargs = fmt_args(bits, block, rsi, flags)
            values = stream_signal(bits, flags, 3001, seed=8)
            with self.subTest(fargs=fargs):
                stream = self.encode_stream(values, fargs, "f.bin")
                size = storage_of(bits, flags)
                for first, count in ((0, 3001), (block * rsi - 1, 2), (1000, 1001), (3000, 1)):
                    rc, out, err = run(["decode"] + fargs + ["--range", "%d:%d" % (first, count), "-n", "3001",
                                                             stream])
                    self.assertEqual(rc, 0, err)
                    self.assertEqual(unpack_values(out, bits, flags), values[first:first + count])

    def test_the_index_command_writes_the_encoders_index(self):
        rc, out, err = run(["index"] + self.fargs + ["--stride", "3", self.stream])
        self.assertEqual(rc, 0, err)
        self.assertEqual(out, self.read("s.idx"))
        # From a pipe, with the count, every interval an entry: another index, the same samples.
        rc, out, err = run(["index"] + self.fargs + ["-n", str(len(self.values)), "--stride", "1", "-v",
                                                     "-o", self.path("one.idx")], slurp(self.stream))
        self.assertEqual(rc, 0, err)
        self.assertIn("20000 samples in 313 interval(s); 313 entries of 1 interval(s)", err)
        rc, out, err = self.decode(["--range", "777:3000", "--index", self.path("one.idx"), self.stream])
        self.assertEqual((rc, out), (0, self.raw[2 * 777:2 * 3777]), err)
        # An index of version 1 begins with its magic and version; it is small.
        self.assertEqual(self.read("s.idx")[8:12], b"\x01\x00\x00\x00")
        self.assertLess(len(self.read("one.idx")), 64 + 313 * 6 + 4 + 1)
        # No index of a damaged stream, nor to a terminal's place of an output.
        self.write("x.idx", b"OLD")
        err = self.assert_fails(["index"] + self.fargs + ["-n", "20000", self.write("cut.bin", slurp(self.stream)[:5000]),
                                                         "-o", self.path("x.idx")], 1, "no index written")
        self.assertEqual(self.read("x.idx"), b"OLD")
        self.assert_fails(["index", "--lci", "0x12", self.stream], 2, "an index is of a standard stream")

    def test_threads_give_the_same_output(self):
        # Enough samples for several spans of the index built in a first pass.
        values = walk_signal(16, 300000, seed=9)
        raw = pack_values(values, 16, [])
        fargs = fmt_args(16, 32, 16)
        src = self.write("big.raw", raw)
        rc, one, err = run(["encode"] + fargs + [src, "--index", self.path("one.idx")])
        self.assertEqual(rc, 0, err)
        for jobs in ("2", "5", "0"):
            with self.subTest(jobs=jobs):
                rc, out, err = run(["encode", "-j", jobs] + fargs + [src, "--index", self.path("j.idx")])
                self.assertEqual((rc, err), (0, ""))
                self.assertEqual(out, one)
                self.assertEqual(self.read("j.idx"), self.read("one.idx"))
                stream = self.write("big.bin", one)
                for extra in (["-n", "300000"], ["--index", self.path("one.idx")], []):
                    rc, out, err = run(["decode", "-j", jobs] + fargs + extra + [stream])
                    self.assertEqual(rc, 0, err)
                    self.assertEqual(out[:len(raw)], raw)
        # Counts that a decode without one would miss: the same note on threads.
        for values, fa in ((stream_signal(12, [], 1000), fmt_args(12, 16, 64)),
                           ([7] * 50 + [5] * 3000, fmt_args(8, 64, 128, ["--signed"])),
                           (walk_signal(16, 70001), fmt_args(16, 8, 3, ["--pad-rsi"]))):
            src = self.write("n.raw", pack_values(values, int(fa[1]), fa))
            with self.subTest(fargs=fa):
                results = [run(["encode"] + j + fa + [src, "-o", self.path("n.bin")]) for j in ([], ["-j", "4"])]
                self.assertEqual(results[0], results[1])
                self.assertIn("note: the stream holds %d samples but decodes to" % len(values), results[0][2])
        # Cut streams on threads: what one thread gives, status and samples.
        for cut in (1, 1000, len(one) // 3, len(one) - 1):
            stream = self.write("cut.bin", one[:cut])
            for extra in (["-n", "300000"], []):
                with self.subTest(cut=cut, extra=extra):
                    rc1, out1, err1 = run(["decode"] + fargs + extra + [stream])
                    rcj, outj, errj = run(["decode", "-j", "4"] + fargs + extra + [stream])
                    self.assertEqual((rcj, outj, errj), (rc1, out1, err1))
                    self.assertEqual(out1, raw[:len(out1)])

    def test_bad_ranges_and_indexes_are_refused(self):
        # Another stream of the same format and length: same samples at the
        # start, other ones after sample 5000.
        other = self.values[:5000] + walk_signal(16, 15000, seed=11)
        rc, _, err = run(["encode"] + self.fargs + ["--index", self.path("o.idx"), "--stride", "3",
                                                    self.write("o.raw", pack_values(other, 16, [])),
                                                    "-o", self.path("o.bin")])
        self.assertEqual(rc, 0, err)
        idx = self.read("s.idx")
        flipped = bytearray(idx)
        flipped[70] ^= 1
        self.write("flipped.idx", bytes(flipped))
        self.write("short.idx", idx[:-1])
        self.write("cut.bin", slurp(self.stream)[:len(slurp(self.stream)) // 2])
        usage = [
            (["--range", "5"], "give FIRST:COUNT"),
            (["--range", "5:0"], "give FIRST:COUNT"),
            (["--range", "-1:5"], "give FIRST:COUNT"),
            (["--range", "18446744073709551615:2"], "give FIRST:COUNT"),
            (["--stride", "2", "--range", "0:1"], "--stride sets the entries of an index that is written"),
            (["-j", "x"], "is not a number"),
        ]
        for extra, message in usage:
            with self.subTest(extra=extra):
                self.write("out.raw", b"OLD")
                self.assert_fails(["decode"] + self.fargs + extra + [self.stream, "-o", self.path("out.raw")], 2,
                                  message)
                self.assertEqual(self.read("out.raw"), b"OLD")
        for cmd, extra, message in (("decode", ["--range", "0:1"], "--range applies to standard streams"),
                                    ("decode", ["-j", "2"], "--jobs applies to standard streams"),
                                    ("encode", ["--index", "x.idx"], "--index applies to standard streams")):
            self.assert_fails([cmd, "--lci", "0x12"] + extra + [self.stream], 2, message)
        self.assert_fails(["encode"] + self.fargs + ["--range", "0:1", self.path("s.raw")], 2, "--range selects samples")
        for extra in (["--index", "-"], ["--index", self.path("x.bin"), "-o", self.path("x.bin")]):
            self.assert_fails(["encode"] + self.fargs + extra + [self.path("s.raw")], 2,
                              "--index and -o name the same file")
        failing = [
            (["--range", "19999:2", self.stream], "--range 19999:2 passes the end of the stream, whose index holds 20000"),
            (["--range", "20000:1", "--index", self.path("s.idx"), self.stream], "passes the end"),
            (["-n", "20001", "-j", "2", "--index", self.path("s.idx"), self.stream], "--samples 20001 passes the end"),
            (["--range", "6000:10", "--index", self.path("o.idx"), self.stream], "does not belong to this stream"),
            (["--range", "0:20000", "--index", self.path("o.idx"), self.stream], "does not belong to this stream"),
            (["-j", "3", "--index", self.path("o.idx"), self.stream], "does not belong to this stream"),
            (["--range", "0:10", "--index", self.path("flipped.idx"), self.stream], "not a stream index"),
            (["--range", "0:10", "--index", self.path("short.idx"), self.stream], "not a stream index"),
            (["--range", "0:10", "--index", self.path("s.raw"), self.stream], "not a stream index"),
            (["--range", "0:10", "--index", self.path("missing.idx"), self.stream], "missing.idx"),
            (["--range", "15000:10", "--index", self.path("s.idx"), self.path("cut.bin")], "shorter than its index"),
            (["--range", "15000:10", self.path("cut.bin")], "cannot index the stream"),
        ]
        for extra, message in failing:
            with self.subTest(extra=extra):
                rc, out, err = self.decode(extra)
                self.assertEqual(rc, 1, err)
                self.assertIn(message, err)
                self.assertEqual(self.leftovers(), [])
                # Never a wrong sample: the output is left alone, or holds
                # the stream's own samples from the range's start.
                if out != b"OLD":
                    m = re.search(r"--range (\d+):", " ".join(extra))
                    first = int(m.group(1)) if m else 0
                    self.assertEqual(out, self.raw[2 * first:2 * first + len(out)])
                    self.assertIn("the output holds the %d samples before it" % (len(out) // 2), err)
        # The index of another format names that format.
        self.assert_fails(["decode"] + fmt_args(16, 16, 8) + ["--range", "0:1", "--index", self.path("s.idx"),
                                                              self.stream], 1,
                          "the index is of a stream of another format (--bits 16 --block-size 16 --rsi 4)")

    def test_pieces_pipes_and_headers(self):
        # A stream from a pipe into a pipe, as .npy without a count (held
        # until the end) and as WAV into a file (its header mended).
        rc, out, err = run(["decode", "-f", "npy"] + self.fargs, slurp(self.stream))
        self.assertEqual(rc, 0, err)
        self.assertEqual(parse_npy_any(out), ("<u2", self.values))
        rc, _, err = run(["decode"] + self.fargs + [self.stream, "-o", self.path("v.wav")])
        self.assertEqual(rc, 0, err)
        with wave.open(self.path("v.wav")) as w:
            self.assertEqual(w.getnframes(), len(self.values))
        # Samples from a pipe give the same stream; an out-of-range sample far
        # into the input is named where it stands, and nothing is written.
        big = walk_signal(12, 700000, seed=12)
        raw = pack_values(big, 12, [])
        fargs = fmt_args(12, 16, 64)
        rc, from_file, err = run(["encode"] + fargs + [self.write("b.raw", raw)])
        self.assertEqual(rc, 0, err)
        rc, from_pipe, err = run(["encode"] + fargs, raw)
        self.assertEqual((rc, from_pipe), (0, from_file), err)
        bad = bytearray(raw)
        bad[2 * 654321:2 * 654322] = (4096).to_bytes(2, "little")
        for name, data, message in (("bad.raw", bytes(bad), "sample 654321 is 4096, outside the 12-bit sample range"),
                                    ("odd.raw", raw + b"\x01", "an even number of bytes, the file has %d" % (len(raw) + 1))):
            with self.subTest(name=name):
                self.write("out.bin", b"OLD")
                self.assert_fails(["encode"] + fargs + [self.write(name, data), "-o", self.path("out.bin")], 1, message)
                self.assertEqual(self.read("out.bin"), b"OLD")
                self.assertEqual(self.leftovers(), [])


    def test_encode_stages_end_cleanly_whatever_stops_them(self):
        # The samples are read, coded and decoded back on stages of their own.
        # Intervals of 1 MiB (the encoder holds one back) across pieces of a
        # fraction of that: the stream from a pipe is the threads' own, and
        # decodes back.
        raw = random.Random(13).randbytes(4 * 3000017)
        fargs = fmt_args(32, 64, 4096)
        src = self.write("big.raw", raw)
        rc, piped, err = run(["encode", "-v"] + fargs, raw)
        self.assertEqual(rc, 0, err)
        self.assertIn("3000017 samples", err)
        rc, threads, err = run(["encode", "-j", "3"] + fargs + [src])
        self.assertEqual((rc, piped), (0, threads), err)
        rc, back, err = run(["decode", "-n", "3000017"] + fargs, piped)
        self.assertEqual((rc, back), (0, raw), err)
        # Samples in 3 bytes are coded from 4-byte copies, except with an
        # index: the same stream every way, and the index of 'vorlix index'.
        for flags in (["--3byte", "--msb", "--signed"], ["--3byte"]):
            fa = fmt_args(20, 16, 64, flags)
            values = walk_signal(20, 400003, seed=15)
            values = [v - (1 << 19) for v in values] if "--signed" in flags else values
            src3 = self.write("w.raw", pack_values(values, 20, flags))
            with self.subTest(flags=flags):
                outs = [run(["encode"] + extra + fa + [src3])
                        for extra in ([], ["-j", "2"], ["--index", self.path("w.idx")])]
                self.assertEqual([o[:2] for o in outs], [(0, outs[0][1])] * 3, outs[0][2])
                rc, idx, err = run(["index"] + fa + ["-n", str(len(values))], outs[0][1])
                self.assertEqual((rc, idx), (0, self.read("w.idx")), err)
                rc, back, err = run(["decode", "-n", str(len(values))] + fa, outs[0][1])
                self.assertEqual((rc, unpack_values(back, 20, flags)), (0, values), err)
        # A reader that leaves: the tool ends by the signal, silently.
        p = subprocess.Popen([TOOL, "encode"] + fargs + [src], stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=ENV)
        self.assertTrue(p.stdout.read(16))
        p.stdout.close()
        err = p.stderr.read().decode()
        self.assertEqual((p.wait(timeout=60), err), (-signal_module.SIGPIPE, ""))
        # A full device: the write fails, named, on whichever stage wrote.
        if os.path.exists("/dev/full"):
            self.assert_fails(["encode"] + fargs + [src, "-o", "/dev/full"], 1, "/dev/full: No space left on device")
        # A sample outside the range in the last piece: the reader's failure
        # stops the others; a file is left alone, a pipe has a stream that
        # stops short.
        bad = pack_values(walk_signal(12, 2000000, seed=14), 12, [])
        bad = bad[:-2] + (5000).to_bytes(2, "little")
        for out in (["-o", self.path("out.bin")], []):
            with self.subTest(out=out):
                self.write("out.bin", b"OLD")
                err = self.assert_fails(["encode"] + fmt_args(12, 16, 128) + out, 1,
                                        "(stdin): sample 1999999 is 5000, outside the 12-bit sample range", bad)
                self.assertEqual(self.read("out.bin"), b"OLD")
                self.assertEqual(self.leftovers(), [])


def index_span_bytes(index):
    """The stream bytes of each span of a serialised index: (first, last) byte, inclusive."""
    w, entries = index[36], struct.unpack_from("<Q", index, 56)[0]
    spans, at = [], 0
    for e in range(entries):
        length = int.from_bytes(index[64 + e * (w + 4):64 + e * (w + 4) + w], "little")
        spans.append((at // 8, (at + length - 1) // 8))
        at += length
    return spans


class StreamVerifyTests(IndexedStreamCase):
    """A flipped bit: without an index the samples before the damage are unverified, and said to be;
    with one, every road writes only the spans that pass their sums and names the span that fails."""

    SPAN = 16 * 4 * 3  # samples: J 16, 4-block intervals, 3 intervals a span

    # (byte, bit, what a decode without an index finds). The format has no
    # checksum: wrong samples come before the code that shows the damage,
    # before a cut, or with no sign at all.
    FLIPS = [
        (0, 6, "code"),      # the first reference sample: wrong from sample 1, told at sample 2736
        (291, 3, "silent"),  # 64 wrong samples, and the stream decodes without an error
        (582, 0, "code"),
        (1261, 0, "cut"),    # wrong from sample 1409, and the bits run out at sample 19872
    ]

    def setUp(self):
        super().setUp()
        self.spans = index_span_bytes(self.read("s.idx"))

    def flipped(self, byte, bit):
        data = bytearray(slurp(self.stream))
        data[byte] ^= 1 << bit
        return self.write("f.bin", bytes(data)), bytes(data)

    def test_without_an_index_the_samples_before_damage_are_unverified(self):
        n = str(len(self.values))
        for byte, bit, kind in self.FLIPS:
            path, data = self.flipped(byte, bit)
            for road, extra, stdin in (("file", ["-n", n, path], b""), ("pipe", ["-n", n], data),
                                       ("threads", ["-j", "3", "-n", n, path], b""),
                                       ("to the end", ["-v", path], b"")):
                with self.subTest(byte=byte, bit=bit, road=road):
                    rc, out, err = self.decode(extra, stdin)
                    # What the tool cannot know: wrong samples pass as decoded ones.
                    self.assertNotEqual(out, self.raw[:len(out)])
                    # Without a count, the bits of the cut one end soundly.
                    if kind == "silent" or (kind == "cut" and road == "to the end"):
                        self.assertEqual(rc, 0, err)
                        if road == "to the end":
                            self.assertIn("unverified: the format has no checksum", err)
                        continue
                    self.assertEqual(rc, 1, err)
                    held = len(out) // 2
                    self.assertIn("the output holds the %d samples before it" % held, err)
                    if kind == "cut":
                        self.assertIn("exact if the stream was only cut short, unverified if it is damaged", err)
                    else:
                        self.assertIn("holds a code that no encoder writes", err)
                        self.assertIn("samples before it, unverified: the format has no checksum", err)
                    self.assertNotIn("verified by the index", err)

    def test_an_index_verifies_every_road(self):
        n = len(self.values)
        for byte, bit, kind in self.FLIPS:
            path, data = self.flipped(byte, bit)
            # The first span whose sum covers the flipped byte (a byte where
            # two spans meet counts in both).
            e = next(i for i, (_, last) in enumerate(self.spans) if last >= byte)
            first, last = e * self.SPAN, min(n, (e + 1) * self.SPAN) - 1
            idx = ["--index", self.path("s.idx")]
            roads = [("one thread", idx + [path], b"", 0), ("count", idx + ["-n", str(n), path], b"", 0),
                     ("pipe", idx, data, 0), ("threads", ["-j", "3"] + idx + [path], b"", 0),
                     ("threads from a pipe", ["-j", "3"] + idx, data, 0),
                     ("range", ["--range", "%d:%d" % (max(0, first - 5), 300)] + idx + [path], b"",
                      max(0, first - 5)),
                     ("range from a pipe", ["--range", "%d:%d" % (max(0, first - 5), 300)] + idx, data,
                      max(0, first - 5))]
            for road, extra, stdin, start in roads:
                with self.subTest(byte=byte, bit=bit, kind=kind, road=road):
                    rc, out, err = self.decode(["-v"] + extra, stdin)
                    self.assertEqual(rc, 1, err)
                    verified = first - start
                    self.assertIn("verified %d samples against the index" % verified, err)
                    if verified:
                        self.assertEqual(out, self.raw[2 * start:2 * first])
                        self.assertIn("the output holds the %d samples before it, each span verified by the "
                                      "index's sums" % verified, err)
                    else:
                        self.assertEqual(out, b"OLD")
                        self.assertIn("nothing was written", err)
                    which = "span %d (samples %d to %d)" % (e, first, last)
                    if stdin and first == start:
                        # Nothing verified yet, and the stream's length unknown.
                        self.assertIn(which + " disagrees with the index", err)
                        self.assertIn("the stream is damaged there, or the index is of another stream", err)
                    else:
                        self.assertIn("the stream is damaged in " + which, err)
                    self.assertNotIn("does not belong", err)
                    self.assertEqual(self.leftovers(), [])
            # A range that ends before the span, or starts after it, is sound.
            for r in (("0:%d" % first) if first else None, "%d:%d" % (last + 1, n - last - 1)):
                if r and not r.endswith(":0"):
                    with self.subTest(byte=byte, bit=bit, range=r):
                        rc, out, err = self.decode(["--range", r] + idx + [path])
                        self.assertEqual((rc, err), (0, ""))
                        a, c = map(int, r.split(":"))
                        self.assertEqual(out, self.raw[2 * a:2 * (a + c)])

    def test_a_sound_stream_is_verified_whole(self):
        idx = ["--index", self.path("s.idx")]
        for road, extra, stdin in (("file", idx + [self.stream], b""), ("pipe", idx, slurp(self.stream)),
                                   ("count", idx + ["-n", "20000", self.stream], b""),
                                   ("threads", ["-j", "2"] + idx + [self.stream], b"")):
            with self.subTest(road=road):
                rc, out, err = self.decode(["-v"] + extra, stdin)
                self.assertEqual(rc, 0, err)
                self.assertEqual(out, self.raw)
                self.assertIn("verified 20000 samples against the index", err)
        # Fewer samples than the index holds: verified, and the rest told.
        rc, out, err = self.decode(idx + ["-n", "1000", self.stream])
        self.assertEqual((rc, out), (0, self.raw[:2000]), err)
        self.assertIn("warning: the stream holds more than the 1000 samples asked for (its index holds 20000)", err)
        # Bits after the stream from a pipe are seen once it has been read.
        rc, out, err = self.decode(idx + ["-n", "20000"], slurp(self.stream) + b"\x00\x07")
        self.assertEqual((rc, out), (0, self.raw), err)
        self.assertIn("warning: the bits after the 20000 samples are not zero fill", err)
        rc, out, err = self.decode(idx + ["-n", "20000"], slurp(self.stream) + b"\x00\x00")
        self.assertEqual((rc, out, err), (0, self.raw, ""))

    def test_a_cut_stream_with_its_index(self):
        data = slurp(self.stream)
        for cut in (len(data) // 2, len(data) - 1):
            # The first span whose bytes pass the cut.
            e = next(i for i, (_, last) in enumerate(self.spans) if last >= cut)
            for road, extra, stdin in (("file", [self.write("c.bin", data[:cut])], b""), ("pipe", [], data[:cut])):
                with self.subTest(cut=cut, road=road):
                    rc, out, err = self.decode(["--index", self.path("s.idx")] + extra, stdin)
                    self.assertEqual(rc, 1, err)
                    self.assertIn("the stream is shorter than its index", err)
                    self.assertIn("span %d (samples %d to" % (e, e * self.SPAN), err)
                    self.assertEqual(out, self.raw[:2 * e * self.SPAN])


class OutputTests(ToolCase):
    """Files written by every command: replaced whole, with their mode, owner and protection kept."""

    def commands(self):
        pkt = self.write("p.bin", self.encode(signal(512)))
        src = self.write("s.raw", u16le(signal(512)))
        std = fmt_args(16, 16, 32)
        stream = self.write("s.bin", run(["encode"] + std + [src])[1])
        return [["decode", "-l0x12", pkt], ["encode", "-l0x12", src], ["inspect", "-l0x12", pkt],
                ["batch", "-q", "-l0x12", pkt], ["inspect", "-l0x12", pkt, "-o", os.devnull, "--svg"],
                ["decode"] + std + ["-n", "512", stream], ["encode"] + std + [src], ["inspect"] + std + [stream],
                ["inspect"] + std + [stream, "-o", os.devnull, "--svg"]]

    def test_a_replaced_file_keeps_its_mode_and_owner(self):
        for cmd in self.commands():
            with self.subTest(cmd=cmd):
                out = self.write("out", b"OLD")
                os.chmod(out, 0o640)
                if os.geteuid() == 0:
                    os.chown(out, 65534, 65534)
                rc, _, err = run(cmd + ([] if cmd[-1] == "--svg" else ["-o"]) + [out])
                self.assertEqual(rc, 0, err)
                st = os.stat(out)
                self.assertEqual(stat.S_IMODE(st.st_mode), 0o640)
                if os.geteuid() == 0:
                    self.assertEqual((st.st_uid, st.st_gid), (65534, 65534))
                self.assertNotEqual(self.read("out"), b"OLD")
                os.unlink(out)
                rc, _, err = run(cmd + ([] if cmd[-1] == "--svg" else ["-o"]) + [out])
                self.assertEqual(stat.S_IMODE(os.stat(out).st_mode), 0o666 & ~self.umask())

    def umask(self):
        mask = os.umask(0)
        os.umask(mask)
        return mask

    def test_a_read_only_file_is_replaced_only_with_force(self):
        for cmd in self.commands():
            with self.subTest(cmd=cmd):
                out = self.write("out", b"OLD")
                os.chmod(out, 0o444)
                opt = [] if cmd[-1] == "--svg" else ["-o"]
                err = self.assert_fails(cmd + opt + [out], 1, "read-only; not replaced (--force replaces it)")
                self.assertIn("out", err)
                self.assertEqual(self.read("out"), b"OLD")
                rc, _, err = run(cmd[:1] + ["--force"] + cmd[1:] + opt + [out])
                self.assertEqual(rc, 0, err)
                self.assertNotEqual(self.read("out"), b"OLD")
                self.assertEqual(stat.S_IMODE(os.stat(out).st_mode), 0o444)
                os.chmod(out, 0o644)
                os.unlink(out)
                self.assertEqual(self.leftovers(), [])

    def test_a_folder_that_takes_no_file_is_named(self):
        for cmd in self.commands():
            with self.subTest(cmd=cmd):
                missing = os.path.join(self.dir, "no-such-folder")
                opt = [] if cmd[-1] == "--svg" else ["-o"]
                err = self.assert_fails(cmd + opt + [os.path.join(missing, "x")], 1,
                                        "cannot create a temporary file in the folder '%s/'" % missing)
                self.assertIn("No such file or directory", err)


if __name__ == "__main__":
    unittest.main()
