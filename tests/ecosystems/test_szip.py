"""The szip mapping, checked on each szip library here: what it compresses
decodes through libaec (the `aec` command, a black box) at the standard
parameters that szip_model derives, and what libaec codes at those
parameters it decompresses. Then HDF5's own chunks read the same way, and the
error contract our library keeps where Debian's crashes or passes damage."""

import ctypes
import os
import shutil
import subprocess
import tempfile
import unittest

import numpy as np

import sides
from szip_model import (ALLOW_K13, CHIP, EC, LSB, MSB, NN, OK, OUTBUFF_FULL, PARAM_ERROR, RAW,
                        STREAM_ERROR, Mapping, decode_with_peer, encode_with_peer)


class SzParams(ctypes.Structure):
    _fields_ = [(n, ctypes.c_int) for n in
                ("options_mask", "bits_per_pixel", "pixels_per_block", "pixels_per_scanline")]


class Szip:
    """One szip library, loaded by its file."""

    def __init__(self, path):
        self.lib = ctypes.CDLL(path)
        for name in ("SZ_BufftoBuffCompress", "SZ_BufftoBuffDecompress"):
            f = getattr(self.lib, name)
            f.argtypes = [ctypes.c_void_p, ctypes.POINTER(ctypes.c_size_t), ctypes.c_void_p,
                          ctypes.c_size_t, ctypes.POINTER(SzParams)]
            f.restype = ctypes.c_int
        self.lib.SZ_encoder_enabled.restype = ctypes.c_int

    def _call(self, f, data, capacity, params):
        src = ctypes.create_string_buffer(bytes(data), max(len(data), 1))
        dst = ctypes.create_string_buffer(max(capacity, 1))
        size = ctypes.c_size_t(capacity)
        p = SzParams(*params)
        rc = f(dst, ctypes.byref(size), src, len(data), ctypes.byref(p))
        return rc, dst.raw[:size.value] if rc == OK else b""

    def compress(self, data, params, capacity=None):
        return self._call(self.lib.SZ_BufftoBuffCompress, data,
                          2 * len(data) + 1024 if capacity is None else capacity, params)

    def decompress(self, stream, params, size):
        return self._call(self.lib.SZ_BufftoBuffDecompress, stream, size, params)


def pixels(bpp, count, seed):
    """count pixels of bpp bits: a slow walk with the extremes in it."""
    rng = np.random.default_rng(seed)
    if bpp == 64:
        return np.cumsum(rng.normal(size=count)).astype("<f8").tobytes()
    if bpp == 32:
        return (np.cumsum(rng.normal(size=count)) * 3.7 + 280).astype("<f4").tobytes()
    top = (1 << bpp) - 1
    walk = np.cumsum(rng.integers(-3, 4, count)) + (top + 1) // 2
    x = np.clip(walk, 0, top).astype(np.uint64)
    x[:2] = [0, top]
    dt = {1: "u1", 2: "u2", 4: "u4"}[Mapping(0, bpp, 8, 8).pixel_bytes]
    return x.astype(dt).tobytes()


def to_msb(data, bpp):
    width = Mapping(0, bpp, 8, 8).pixel_bytes
    return np.frombuffer(data, np.uint8).reshape(-1, width)[:, ::-1].tobytes()


# options_mask, bits per pixel, pixels per block, pixels per scanline, pixels:
# what each call shows.
CALLS = [
    (NN | LSB, 16, 16, 512, 32768),      # the 64 x 512 chunk: J 16, RSI 32
    (NN | MSB, 16, 16, 512, 4096),       # MSB-first samples
    (NN, 16, 16, 300, 2100),             # scanlines end in a block: the last sample repeats
    (EC, 16, 8, 300, 2100),              # ... or zeros follow, without the preprocessor
    (NN, 16, 16, 2048, 5000),            # the data end inside a scanline
    (EC, 16, 32, 2048, 5000),
    (NN, 16, 8, 8 * 4096, 40000),        # an interval of 4096 blocks
    (NN, 8, 8, 21, 840),
    (EC, 8, 16, 100, 999),
    (NN, 1, 8, 64, 640),
    (NN, 4, 16, 64, 1000),
    (NN, 12, 16, 256, 1000),
    (NN, 24, 32, 1000, 3000),            # 17..31 bits: four bytes a pixel, never three
    (EC | MSB, 24, 16, 64, 1000),
    (NN, 31, 64, 4096, 10000),
    (NN, 32, 16, 300, 2100),             # 32 bits: four byte planes of 8-bit samples
    (EC, 32, 8, 300, 2100),
    (NN | MSB, 32, 32, 100, 1100),       # byte planes in memory order, MSB or not
    (NN, 64, 16, 300, 3000),             # 64 bits: eight byte planes
    (EC, 64, 32, 64, 320),
    (NN | RAW | CHIP | ALLOW_K13, 16, 16, 256, 1024),   # these bits change nothing
    (NN | EC, 16, 16, 256, 1024),        # NN wins over EC
    (NN | LSB | MSB, 16, 16, 256, 1024),  # MSB wins over LSB
    (0, 16, 16, 256, 1024),              # neither: EC, LSB
]


class Mapped:
    """Mixed into a test case per side."""
    side = None

    @classmethod
    def setUpClass(cls):
        sides.require(cls.side)
        cls.sz = Szip(sides.library_path(cls.side))

    def data(self, mask, bpp, count, seed):
        data = pixels(bpp, count, seed)
        return to_msb(data, bpp) if mask & MSB and bpp not in (32, 64) else data

    def test_streams_decode_through_the_peer(self):
        for i, (mask, bpp, ppb, pps, count) in enumerate(CALLS):
            params = (mask, bpp, ppb, pps)
            with self.subTest(params=params, pixels=count):
                data = self.data(mask, bpp, count, i)
                rc, stream = self.sz.compress(data, params)
                self.assertEqual(rc, OK)
                m = Mapping(*params)
                self.assertEqual(decode_with_peer(stream, m, len(data)), data, m)

    def test_peer_streams_decompress(self):
        for i, (mask, bpp, ppb, pps, count) in enumerate(CALLS):
            params = (mask, bpp, ppb, pps)
            with self.subTest(params=params, pixels=count):
                data = self.data(mask, bpp, count, i)
                rc, back = self.sz.decompress(encode_with_peer(data, Mapping(*params)), params,
                                              len(data))
                self.assertEqual(rc, OK)
                self.assertEqual(back, data)


class DebianMapped(Mapped, unittest.TestCase):
    side = "debian"

    def test_stream_is_the_padded_samples(self):
        """Debian's libsz codes with libaec's own encoder: its stream is byte
        for byte libaec's stream of the padded samples, which shows the padding
        rules exactly (ours may code the same samples differently)."""
        for i, (mask, bpp, ppb, pps, count) in enumerate(CALLS):
            params = (mask, bpp, ppb, pps)
            with self.subTest(params=params, pixels=count):
                data = self.data(mask, bpp, count, i)
                self.assertEqual(self.sz.compress(data, params)[1],
                                 encode_with_peer(data, Mapping(*params)))


class OursMapped(Mapped, unittest.TestCase):
    side = "ours"


class OtherBlockSizes(unittest.TestCase):
    """Block sizes that the standard does not have but szip callers may ask
    for (HDF5 stores every even one up to 32): the `aec` command decodes
    them but does not encode them, so Debian's libsz is the peer here, both
    ways. Ours takes every even size up to 64 (Debian's up to 1024)."""

    SIZES = range(2, 66, 2)

    @classmethod
    def setUpClass(cls):
        sides.require("debian", "ours")
        cls.debian = Szip(sides.library_path("debian"))
        cls.ours = Szip(sides.library_path("ours"))

    def test_each_reads_the_other(self):
        # mask, bits per pixel, scanline in blocks (+ pixels beyond), scanlines
        # (a fraction: the data end inside one)
        shapes = [(NN, 16, (12, 0), 3.5), (EC, 8, (128, 0), 2.25), (NN | MSB, 12, (5, 1), 4),
                  (EC | MSB, 24, (3, -1), 5.5), (NN, 32, (7, 3), 3.25), (EC, 64, (1, 0), 6)]
        for j in self.SIZES:
            for i, (mask, bpp, (blocks, extra), lines) in enumerate(shapes):
                pps = max(1, blocks * j + extra)
                count = max(j, int(pps * lines))
                params = (mask, bpp, j, pps)
                walk = pixels(bpp, count, 100 * j + i)
                if mask & MSB and bpp not in (32, 64):
                    walk = to_msb(walk, bpp)
                # and the same with zeros over its middle half: runs of zero
                # blocks (64 a segment) across scanlines and their padding
                quarter = len(walk) // 4 // 8 * 8
                flat = walk[:quarter] + bytes(len(walk) - 2 * quarter) + walk[len(walk) - quarter:]
                for data in (walk, flat):
                    with self.subTest(params=params, pixels=count, flat=data is flat):
                        for writer, reader in ((self.debian, self.ours), (self.ours, self.debian)):
                            rc, stream = writer.compress(data, params)
                            self.assertEqual(rc, OK)
                            self.assertEqual(reader.decompress(stream, params, len(data)), (OK, data),
                                             "ours reading Debian's" if reader is self.ours else
                                             "Debian's reading ours")


class Hdf5Chunks(unittest.TestCase):
    """HDF5 keeps, in each chunk, the uncompressed size (4 bytes, little
    endian) and then the stream of one szip call on the whole chunk, with
    the dataset's filter parameters."""

    def test_chunks_decode_at_the_filter_parameters(self):
        import h5py
        import datasets
        tmp = tempfile.mkdtemp(prefix="vorlix-chunks-")
        self.addCleanup(shutil.rmtree, tmp, True)
        path = os.path.join(tmp, "chunks.h5")
        arrays = datasets.arrays()
        with h5py.File(path, "w") as f:
            for c in datasets.CASES:
                datasets.create_h5(f, c, arrays[c.name])
        with h5py.File(path, "r") as f:
            for c in datasets.CASES:
                name = c.name
                d = f[name]
                mask, ppb, bpp, pps = d.id.get_create_plist().get_filter(0)[2]
                first = tuple(slice(0, c) for c in d.chunks)
                want = datasets.stored(c, np.ascontiguousarray(arrays[name][first]))
                skipped, chunk = d.id.read_direct_chunk((0,) * d.ndim)
                with self.subTest(dataset=name):
                    if c.signal == "noise":  # szip cannot fit: HDF5 keeps the chunk raw
                        self.assertEqual((skipped, chunk), (1, want))
                        continue
                    self.assertEqual(skipped, 0)
                    self.assertEqual(int.from_bytes(chunk[:4], "little"), len(want))
                    m = Mapping(mask, bpp, ppb, pps)
                    self.assertEqual(decode_with_peer(chunk[4:], m, len(want)), want, m)


def dynamic_symbols(path, defined):
    """{name: version} of the dynamic symbols (objdump -T) a library defines,
    or of the szip ones it imports."""
    r = subprocess.run(["objdump", "-T", path], capture_output=True, text=True, check=True)
    found = {}
    for line in r.stdout.splitlines():
        fields = line.split()
        section = next((f for f in fields[1:] if f == "*UND*" or f.startswith(".")), None)
        if section is None:
            continue
        name, version = fields[-1], fields[-2]
        if defined and section != "*UND*" or not defined and section == "*UND*" and name.startswith("SZ_"):
            found[name] = version
    return found


class OursLinks(unittest.TestCase):
    """The dynamic loader takes our library for libsz.so.2 only when its
    SONAME is that and it defines, with the same symbol versions, every name
    that libhdf5 imports from it; it should define nothing else."""

    def test_soname_and_symbols(self):
        sides.require("ours")
        ours = sides.library_path("ours")
        r = subprocess.run(["readelf", "-d", ours], capture_output=True, text=True, check=True)
        self.assertIn("Library soname: [libsz.so.2]", r.stdout)
        wanted = dynamic_symbols(hdf5_library(), defined=False)
        self.assertEqual(sorted(wanted), ["SZ_BufftoBuffCompress", "SZ_BufftoBuffDecompress",
                                          "SZ_encoder_enabled"])
        self.assertEqual(dynamic_symbols(ours, defined=True), wanted)


def hdf5_library():
    """The libhdf5 that HDF5's tools (and h5py, the same Debian build) load."""
    tool = shutil.which("h5dump")
    if tool is None:
        raise unittest.SkipTest("no h5dump here (hdf5-tools)")
    r = subprocess.run(["ldd", tool], capture_output=True, text=True, check=True)
    for line in r.stdout.splitlines():
        name, _, rest = line.strip().partition(" => ")
        if name.startswith("libhdf5") and "_hl" not in name:
            return rest.split(" (")[0]
    raise unittest.SkipTest("h5dump links no libhdf5 here")


class OursContract(unittest.TestCase):
    """Where Debian's libsz crashes (a zero scanline), codes part of a buffer
    and reports success (a length that is not whole pixels), or decodes a cut
    stream to fewer bytes and reports success (which HDF5 then passes on as
    data), our library says no."""

    @classmethod
    def setUpClass(cls):
        sides.require("ours")
        cls.sz = Szip(sides.library_path("ours"))

    def test_encoder_is_enabled(self):
        self.assertEqual(self.sz.lib.SZ_encoder_enabled(), 1)

    def test_unusable_parameters(self):
        data = pixels(16, 1024, 1)
        for params in [(NN, 16, 16, 0), (NN, 16, 16, -16), (NN, 16, 0, 256), (NN, 16, 7, 256),
                       (NN, 16, 66, 660), (NN, 16, 128, 1024), (EC, 8, 1024, 4096), (NN, 0, 16, 256),
                       (NN, 33, 16, 256), (NN, 48, 16, 256), (NN, -1, 16, 256),
                       (NN, 16, 16, 16 * 4096 + 1)]:
            with self.subTest(params=params):
                self.assertEqual(self.sz.compress(data, params)[0], PARAM_ERROR)
                self.assertEqual(self.sz.decompress(b"\0" * 64, params, len(data))[0], PARAM_ERROR)

    def test_lengths_of_part_pixels(self):
        for bpp, size in [(16, 2001), (24, 4002), (32, 4001), (64, 8004)]:
            params = (NN, bpp, 16, 256)
            with self.subTest(bits_per_pixel=bpp, size=size):
                self.assertEqual(self.sz.compress(b"\1" * size, params)[0], PARAM_ERROR)
                self.assertEqual(self.sz.decompress(b"\0" * 64, params, size)[0], PARAM_ERROR)

    def test_pixels_wider_than_their_bits(self):
        wide = np.array([0xF800, 0x07FF, 0x1234, 0xFFFF] * 64, "<u2").tobytes()
        for mask in (NN, EC):
            with self.subTest(mask=mask):
                self.assertEqual(self.sz.compress(wide, (mask, 12, 16, 256))[0], PARAM_ERROR)

    def test_output_that_does_not_fit(self):
        data = pixels(16, 4096, 2)
        params = (NN, 16, 16, 256)
        rc, stream = self.sz.compress(data, params)
        self.assertEqual(rc, OK)
        self.assertEqual(self.sz.compress(data, params, capacity=len(stream))[0], OK)
        self.assertEqual(self.sz.compress(data, params, capacity=len(stream) - 1)[0], OUTBUFF_FULL)

    def test_lengths_no_buffer_has(self):
        """HDF5 hands over (size_t)-1 as the stream's length for a chunk
        shorter than its 4-byte header."""
        params = (NN, 16, 16, 256)
        dst = ctypes.create_string_buffer(64)
        size = ctypes.c_size_t(64)
        rc = self.sz.lib.SZ_BufftoBuffDecompress(dst, ctypes.byref(size), b"\0\0\0",
                                                 ctypes.c_size_t(2**64 - 1),
                                                 ctypes.byref(SzParams(*params)))
        self.assertEqual(rc, PARAM_ERROR)

    def test_empty_input(self):
        params = (NN, 16, 16, 256)
        rc, stream = self.sz.compress(b"", params)
        self.assertEqual(rc, OK)
        self.assertEqual(self.sz.decompress(stream, params, 0), (OK, b""))

    def test_cut_streams(self):
        for mask, bpp, ppb, pps, count in [(NN, 16, 16, 256, 4096), (EC, 16, 16, 300, 2100),
                                           (NN, 32, 16, 256, 1000), (NN, 8, 8, 100, 1000)]:
            params = (mask, bpp, ppb, pps)
            data = pixels(bpp, count, 3)
            rc, stream = self.sz.compress(data, params)
            self.assertEqual(rc, OK)
            for cut in (0, 1, len(stream) // 2, len(stream) - 2):
                with self.subTest(params=params, cut=cut):
                    rc, got = self.sz.decompress(stream[:cut], params, len(data))
                    # Only a cut in a last block that is not full can leave
                    # every pixel's bits: then the pixels, exactly.
                    if rc == OK:
                        self.assertEqual((cut, count % ppb != 0, got), (len(stream) - 2, True, data))
                    else:
                        self.assertEqual(rc, STREAM_ERROR)


if __name__ == "__main__":
    unittest.main()
