"""Tests of vorlix inspect: text and JSON reports of packets, Space Packet files
and standard streams, and their SVG pictures."""
import json
import os
import random
import re
import subprocess
import unittest
import xml.etree.ElementTree as ET

from support import (
    AEC, BUNDLED, run, u16le, signal, space_packet, ToolCase, stream_signal, slurp, fmt_args, StreamCase,
)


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


if __name__ == "__main__":
    unittest.main()
