"""Tests of vorlix batch: many packet files or a file of Space Packets, decoded
on threads, with damage, gaps and skipped packets counted."""
import os
import re
import signal as signal_module
import subprocess
import time
import unittest

from support import (
    TOOL, ENV, run, u16le, from_u16le, signal, parse_npy, space_packet, parse_wav, run_on_terminal, ToolCase,
)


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


if __name__ == "__main__":
    unittest.main()
