"""How an szip call maps onto a CCSDS 121.0-B stream, written out plainly so
that tests can check any szip library against the standard's own peer.

An szip call (options_mask, bits_per_pixel, pixels_per_block,
pixels_per_scanline) on a buffer of pixels is one standard stream:
  - 1..31 bits per pixel: samples of n = bits_per_pixel bits, stored in 1, 2
    or 4 bytes (never 3), LSB first unless the MSB bit is set;
  - 32 and 64 bits per pixel: the buffer is split into byte planes (byte 0 of
    every pixel, then byte 1, ...; memory order, whatever the byte order
    bits say) and the planes are coded as 8-bit samples;
  - block size J = pixels_per_block, reference sample interval =
    ceil(pixels_per_scanline / J) blocks: each scanline starts an interval;
  - the preprocessor is on when NN is set (NN wins over EC), samples are
    unsigned, the full set of code options is used, intervals are not padded
    to a byte; ALLOW_K13, CHIP and RAW change nothing;
  - the samples are padded to whole scanlines, and each scanline to whole
    blocks: with the preprocessor by repeating the last sample, without it
    by zeros.
The docs (docs/szip.md) give the experiments behind each rule.
"""

import os
import subprocess
import tempfile

import numpy as np

ALLOW_K13, CHIP, EC, LSB, MSB, NN, RAW = 1, 2, 4, 8, 16, 32, 128
OK, OUTBUFF_FULL = 0, 2
STREAM_ERROR, MEM_ERROR, INIT_ERROR, PARAM_ERROR, NO_ENCODER_ERROR = -1, -2, -3, -4, -5

# The standard stream's flags, as the codec API and GRIB2's options mask
# number them.
FMT_SIGNED, FMT_3BYTE, FMT_MSB, FMT_PREPROCESS, FMT_RESTRICTED, FMT_PAD_RSI = 1, 2, 4, 8, 16, 32


class Mapping:
    """The standard parameters of one szip call."""

    def __init__(self, mask, bits_per_pixel, pixels_per_block, pixels_per_scanline):
        if bits_per_pixel not in range(1, 33) and bits_per_pixel != 64:
            raise ValueError(f"no szip mapping for {bits_per_pixel} bits per pixel")
        self.interleave = bits_per_pixel // 8 if bits_per_pixel in (32, 64) else 1
        self.pixel_bytes = {1: 1, 2: 2, 3: 4, 4: 4}[(bits_per_pixel + 7) // 8] \
            if self.interleave == 1 else self.interleave
        self.bits = 8 if self.interleave > 1 else bits_per_pixel
        self.sample_bytes = 1 if self.interleave > 1 else self.pixel_bytes
        self.block_size = pixels_per_block
        self.scanline = pixels_per_scanline
        self.rsi = -(-pixels_per_scanline // pixels_per_block)
        self.preprocess = bool(mask & NN)
        self.flags = (FMT_PREPROCESS if self.preprocess else 0) | \
            (FMT_MSB if mask & MSB and self.sample_bytes > 1 else 0)

    def __repr__(self):
        return (f"n {self.bits}, J {self.block_size}, RSI {self.rsi}, flags {self.flags}"
                + (f", {self.interleave} byte planes" if self.interleave > 1 else ""))

    @property
    def sample_dtype(self):
        """How the standard samples lie in memory (what `aec` reads and writes)."""
        dt = np.dtype({1: "u1", 2: "u2", 4: "u4"}[self.sample_bytes])
        return dt.newbyteorder(">" if self.flags & FMT_MSB else "<")

    def samples(self, data):
        """The pixel buffer as the sequence of standard samples (before padding)."""
        if self.interleave > 1:
            return np.frombuffer(data, np.uint8).reshape(-1, self.interleave).T.ravel()
        return np.frombuffer(data, self.sample_dtype)

    def pixels(self, samples):
        """The inverse of samples(): standard samples back to the pixel buffer."""
        samples = np.asarray(samples).astype(self.sample_dtype)
        if self.interleave > 1:
            samples = samples.reshape(self.interleave, -1).T
        return np.ascontiguousarray(samples).tobytes()

    def pad(self, samples):
        """The samples the stream holds: whole scanlines of whole blocks."""
        samples = np.asarray(samples)
        lines = -(-len(samples) // self.scanline)
        line_len = self.rsi * self.block_size
        out = np.zeros(lines * line_len, samples.dtype)
        for i in range(lines):
            line = samples[i * self.scanline:(i + 1) * self.scanline]
            o = out[i * line_len:(i + 1) * line_len]
            o[:len(line)] = line
            if self.preprocess and len(line):
                o[len(line):] = line[-1]
        return out

    def unpad(self, samples, count):
        """The first count real samples of a padded sequence."""
        line_len = self.rsi * self.block_size
        keep = (np.arange(len(samples)) % line_len) < self.scanline
        return np.asarray(samples)[keep][:count]

    def aec_options(self):
        opts = ["-n", str(self.bits), "-j", str(self.block_size), "-r", str(self.rsi)]
        if not self.preprocess:
            opts.append("-N")
        if self.flags & FMT_MSB:
            opts.append("-m")
        return opts


def _run_aec(args, data):
    with tempfile.TemporaryDirectory() as d:
        src, dst = os.path.join(d, "in"), os.path.join(d, "out")
        with open(src, "wb") as f:
            f.write(data)
        r = subprocess.run(["aec", *args, src, dst], capture_output=True, text=True)
        if r.returncode != 0:
            raise RuntimeError(f"aec {' '.join(args)}: {r.stderr.strip() or r.returncode}")
        with open(dst, "rb") as f:
            return f.read()


def aec_decode(stream, opts, count, sample_bytes):
    """libaec's decoding of a stream (the `aec` command, a black box) into
    count samples of sample_bytes bytes; the command decodes fill bits past
    the last sample too, so the caller names the count."""
    out = _run_aec(["-d", *opts], stream)
    if len(out) < count * sample_bytes:
        raise RuntimeError(f"aec decoded {len(out)} bytes, {count * sample_bytes} wanted")
    return out[:count * sample_bytes]


def aec_encode(data, opts):
    return _run_aec(list(opts), data)


def decode_with_peer(stream, mapping, nbytes):
    """The pixel buffer of nbytes that an szip stream holds, through libaec."""
    count = nbytes // mapping.pixel_bytes * mapping.interleave
    padded = len(mapping.pad(np.zeros(count, np.uint8)))
    raw = aec_decode(stream, mapping.aec_options(), padded, mapping.sample_bytes)
    return mapping.pixels(mapping.unpad(np.frombuffer(raw, mapping.sample_dtype), count))


def encode_with_peer(data, mapping):
    """The stream that libaec makes of the padded samples of a pixel buffer."""
    padded = mapping.pad(mapping.samples(data)).astype(mapping.sample_dtype)
    return aec_encode(padded.tobytes(), mapping.aec_options())
