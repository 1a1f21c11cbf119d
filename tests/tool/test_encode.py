"""Tests of vorlix encode: samples in every format to packets and Space
Packets, and standard streams of every width and flag, read back by the
tool and by libaec's aec."""
import os
import random
import struct
import subprocess
import unittest
import wave

from support import (
    TOOL, AEC, ENV, run, u16le, from_u16le, signal, npy_bytes, parse_npy, wav_bytes, pasted_command,
    ToolCase, AEC_FLAGS, storage_of, pack_values, unpack_values, stream_signal, slurp, fmt_args,
    parse_npy_any, StreamCase,
)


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

    def test_wav_files_of_a_kind_the_tool_cannot_take_exit_2_alike(self):
        # A sound WAV file that is not PCM, or not of the samples' width, is
        # refused as a wrong option is: status 2 and one line, on every road
        # that reads WAV; a damaged one stays an input error (status 1).
        files = [  # name, file, what it holds, its PCM width (None: not PCM)
            ("float.wav", wav_bytes([(0,)] * 32, bits=32, tag=3), "format 3 (IEEE float), not PCM", None),
            ("ext.wav", wav_bytes([(0,)] * 32, bits=32, tag=3, extensible=True), "format 3 (IEEE float), not PCM",
             None),
            ("mulaw.wav", wav_bytes([(0,)] * 32, bits=8, tag=7), "format 7 (mu-law), not PCM", None),
            ("8bit.wav", wav_bytes([(0,)] * 32, bits=8), "8-bit samples", 8),
            ("24bit.wav", wav_bytes([(0,)] * 32, bits=24), "24-bit samples", 24),
        ]
        roads = [  # the command's options, and the PCM width it takes
            (["--lci", "0x12"], 16), (["--lci", "0x12", "-S"], 16), (fmt_args(16, 16, 4), 16),
            (fmt_args(16, 16, 4) + ["-j", "2"], 16), (fmt_args(16, 16, 4) + ["--index", self.path("o.idx")], 16),
            (fmt_args(8, 16, 4, ["--signed"]), 8), (fmt_args(24, 16, 4), 24),
        ]
        for name, data, holds, pcm in files:
            src = self.write(name, data)
            for road, width in roads:
                if pcm == width:
                    continue  # a file this road takes
                for how, args, stdin in (("file", [src], b""), ("pipe", [], data)):
                    with self.subTest(name=name, road=road, how=how):
                        self.write("out.bin", b"OLD")
                        rc, _, err = run(["encode"] + road + args + ["-o", self.path("out.bin")], stdin)
                        self.assertEqual((rc, err), (2, "vorlix: %s: WAV holds %s; %d-bit PCM is needed\n"
                                                     % (src if args else "(stdin)", holds, width)))
                        self.assertEqual(self.read("out.bin"), b"OLD")
                        self.assertFalse(os.path.exists(self.path("o.idx")))
        # Samples of a width that no PCM has: refused before any reading
        # with -f wav, and once the file shows it is WAV otherwise.
        wav = self.write("s.wav", wav_bytes([(0,)] * 32))
        for extra in (["-f", "wav", wav], [wav], ["-f", "wav"]):
            with self.subTest(extra=extra):
                rc, _, err = run(["encode"] + fmt_args(12, 16, 4) + extra + ["-o", self.path("out.bin")],
                                 slurp(wav) if extra == ["-f", "wav"] else b"")
                self.assertEqual(rc, 2, err)
                self.assertIn("WAV holds PCM of 8, 16, 24 or 32 bits; these are 12-bit samples (use raw, csv or npy)",
                              err)
        # Damage is not a kind of file: still status 1.
        self.assert_fails(["encode", "--lci", "0x12", self.write("cut.wav", wav_bytes([(0,)] * 100)[:-50])], 1,
                          "'data' chunk announces")
        short = bytearray(wav_bytes([(0,)] * 8))
        short[20:22] = b"\xfe\xff"  # extensible, without the extension
        self.assert_fails(["encode", "--lci", "0x12", self.write("short.wav", bytes(short))], 1,
                          "too short for its sub-format")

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
            ("empty.raw", b"", fmt_args(8, 8, 4), "no samples"),
        ]
        for name, data, fargs, message in cases:
            with self.subTest(name=name):
                self.write("out.bin", b"OLD")
                err = self.assert_fails(["encode"] + fargs + [self.write(name, data), "-o", self.path("out.bin")], 1,
                                        message)
                self.assertIn(name, err)
                self.assertEqual(self.read("out.bin"), b"OLD")


if __name__ == "__main__":
    unittest.main()
