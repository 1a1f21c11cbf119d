"""Tests of the vorlix tool as a whole: help and version, usage errors and the
parsing of options in every command (packets and standard streams, and the
habits of libaec's aec that are refused), and a closed pipe on standard
output."""
import signal as signal_module
import subprocess
import unittest

from support import (
    TOOL, ENV, run, u16le, from_u16le, signal, space_packet, unpack_values, stream_signal, fmt_args,
    StreamCase,
)


# Where the peer tool's short flags stand: in every command that reads streams.
AEC_HELP = ["libaec's aec -n, -j, -r, -s, -m, -3, -N, -t and -p", "(-n is a\nsample count, -j threads", "docs/cli.md"]
STANDARD_OPTIONS = ["--bits", "--rsi", "--signed", "--msb", "--3byte", "--no-preprocess", "--restricted",
                    "--pad-rsi", "Packets, this library's own dialect"] + AEC_HELP


class GeneralTests(StreamCase):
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
            (["encode", "--bits=12", "-b", "16", "--rsi", "8", "-f", "wav"], "these are 12-bit samples"),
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


if __name__ == "__main__":
    unittest.main()
