"""Tests of vorlix decode: packets to samples in every format, the checks that
refuse a damaged or ambiguous packet, and damaged standard streams."""
import json
import math
import os
import pty
import random
import re
import struct
import subprocess
import unittest

from support import (
    TOOL, AEC, BUNDLED, ENV, run, u16le, from_u16le, signal, parse_npy, space_packet, parse_wav, ToolCase,
    unpack_values, stream_signal, slurp, fmt_args, StreamCase, walk_signal,
)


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
            whole_from = None  # the first cut that leaves every asked-for sample's bits
            cuts = range(0, len(stream), 3)
            for cut in cuts:
                src = self.write("cut.bin", stream[:cut])
                with self.subTest(fargs=fargs, cut=cut):
                    self.write("out.raw", b"OLD")
                    rc, _, err = run(["decode"] + fargs + ["-n", "600", src, "-o", self.path("out.raw")])
                    if whole_from is not None:
                        self.assertEqual(rc, 0, err)  # and at every longer cut
                    if rc == 0:
                        # The last block cut only after the 600th sample's bits:
                        # exactly the stream's samples.
                        self.assertEqual((unpack_values(self.read("out.raw"), bits, fargs), err), (values, ""))
                        self.assertGreater(cut, len(stream) - 40)
                        whole_from = cut if whole_from is None else whole_from
                        continue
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

    def test_verbose_says_how_the_decode_ended(self):
        values = walk_signal(16, 5000, seed=4)
        fargs = fmt_args(16, 16, 4)
        stream = slurp(self.encode_stream(values, fargs))
        cases = [  # decode options, stdin, the end -v names, exit status
            (["-n", "5000"], stream, "sample count reached", 0),
            (["-n", "100"], stream, "sample count reached", 0),
            (["-n", "6000"], stream, "bits ran out", 1),
            ([], stream, "bits ran out", 0),
            ([], stream[:len(stream) // 2], "bits ran out", 1),
            ([], stream + b"\x00\x07", "a code that no encoder writes", 1),
        ]
        for extra, data, end, status in cases:
            with self.subTest(extra=extra, bytes=len(data)):
                rc, _, err = run(["decode", "-v"] + fargs + extra, data)
                self.assertEqual(rc, status, err)
                self.assertIn("; ended: %s\n" % end, err)

    def test_what_follows_the_count_is_told_unless_it_is_zero_fill(self):
        # Bytes after the stream that a decode of the count reads into: a
        # warning whatever they decode to (a cut block among them); zero
        # bytes, however many, are fill.
        values = walk_signal(16, 5000, seed=4)
        fargs = fmt_args(16, 16, 4)
        stream = slurp(self.encode_stream(values, fargs))
        rnd = random.Random(5)
        for i in range(60):
            tail = rnd.randbytes(rnd.randint(1, 30))
            with self.subTest(tail=tail.hex()):
                rc, out, err = run(["decode"] + fargs + ["-n", "5000"], stream + tail)
                self.assertEqual((rc, unpack_values(out, 16, [])), (0, values), err)
                self.assertIn("warning: ", err)
                self.assertRegex(err, "(not zero fill|no encoder writes follows|holds more than)")
        for zeros in (1, 100, 3 << 20):
            with self.subTest(zeros=zeros):
                rc, out, err = run(["decode"] + fargs + ["-n", "5000"], stream + bytes(zeros))
                self.assertEqual((rc, err), (0, ""))
                self.assertEqual(unpack_values(out, 16, []), values)

    def test_a_last_block_stopped_after_the_count_reads_from_a_file(self):
        # libaec's stream of one 12-bit sample (-1): its only block stops
        # after the sample's bits. The count decides; more than it is a cut,
        # and so is the same stream from a pipe (it cannot be read again).
        fargs = fmt_args(12, 16, 64, ["--signed"])
        path = self.write("one.aec", bytes.fromhex("7fffc0"))
        out = self.path("one.raw")
        for count, want_rc, want in (("1", 0, b"\xff\xff"), ("2", 1, None)):
            with self.subTest(count=count):
                rc, _, err = run(["decode"] + fargs + ["-n", count, path, "-o", out, "--force"])
                self.assertEqual(rc, want_rc, err)
                if want is not None:
                    self.assertEqual((self.read("one.raw"), err), (want, ""))
                else:
                    self.assertIn("stream cut short", err)
        rc, _, err = run(["decode"] + fargs + ["-n", "1"], bytes.fromhex("7fffc0"))
        self.assertEqual(rc, 1)
        self.assertIn("stream cut short", err)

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


if __name__ == "__main__":
    unittest.main()
