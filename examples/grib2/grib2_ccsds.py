#!/usr/bin/env python3
"""Reads the CCSDS-packed fields of GRIB2 files (data representation
template 5.42) and decodes them with Vorlix. Needs only NumPy and the vorlix
package.

    python3 grib2_ccsds.py FILE.grib2...        one line per field (--help)

    >>> import grib2_ccsds
    >>> for field in grib2_ccsds.fields(open("forecast.grib2", "rb").read()):
    ...     if field.template == 42:            # other packings come too, unread
    ...         values = field.values()         # float64, NaN where the bitmap says missing

A GRIB2 message is section 0 ("GRIB", edition 2, total length), then
numbered sections, each starting with its length (4 bytes) and number
(1 byte), up to "7777". Sections 2 to 7 may repeat within a message; every
section 7 ends one field, using the latest grid (3), representation (5) and
bitmap (6). Template 5.42 holds:
    octets 12-15  reference value R (IEEE 754 single, big-endian)
           16-17  binary scale factor E     18-19  decimal scale factor D
                  (both sign and magnitude: the top bit is the sign)
           20     bits per value n          21     type of original values
           22     CCSDS options mask (the codec's flags, passed unchanged)
           23     block size J              24-25  RSI, in blocks
Section 7 (from octet 6) is the CCSDS stream of the packed integers X, one
for each point that the bitmap marks present, and a value is
    Y = (R + X * 2^E) / 10^D.
With n = 0 the stream is empty and every value is R, as ecCodes reads
constant fields (and writes them: R is the value, D is not applied; see
README.md).

How the options mask is read, to give the values the writer packed
(README.md has the measurements behind each point):
  - ecCodes, the common writer, lays its integers out most significant byte
    first whatever the mask says and hands the mask to libaec: in a field
    without the MSB bit (4), the stream's samples are the integers with their
    bytes reversed. This reader reverses them back, as ecCodes does. At
    widths that are not whole bytes (9 to 15 bits, 17 to 23, 25 to 31) that
    layout loses bits when the field is written, and ecCodes' own values
    differ from those it was given: such fields are refused.
  - The packed integers are never negative. With the signed bit (1) the
    stream holds them as n-bit two's complement samples; ecCodes reads the
    bytes of each sample as an unsigned integer, which gives them back at 8,
    16 and 32 bits; at other widths it gives integers above the field's n
    bits (the sign extension). This reader keeps the n bits.
  - PAD_RSI (32): libaec 1.0 writes no padding, but ecCodes' fields carry
    the bit. A stream of more than one interval is read padded and
    unpadded; the reading that decodes and ends where the stream ends is
    taken (both, when they agree; neither, or two that disagree: refused).
  - Bit 6 (64) is libaec's "do not enforce the standard's block sizes": it
    changes nothing in a stream of 8, 16, 32 or 64-sample blocks and is
    dropped; other block sizes are refused.
  - The restricted set (16) above 8 bits has no effect (libaec ignores it
    there, and ecCodes writes it); Vorlix reads it so.
"""

import os
import struct
import sys

import numpy as np


# Bits of the CCSDS options mask
SIGNED, BYTE3, MSB, PREPROCESS, RESTRICTED, PAD_RSI, NOT_ENFORCE = 1, 2, 4, 8, 16, 32, 64
BLOCK_SIZES = (8, 16, 32, 64)


class Grib2Error(ValueError):
    """A file that is not GRIB2, a damaged message, or a field this reader
    does not decode (another template, a predefined bitmap)."""


def _signed(raw):
    """GRIB2's signed integers: sign and magnitude, not two's complement."""
    top = 1 << (8 * len(raw) - 1)
    v = int.from_bytes(raw, "big")
    return -(v & (top - 1)) if v & top else v


def _scale(base, exponent):
    """base ** exponent by repeated multiplication or division, the way GRIB
    decoders (ecCodes among them) form their scales."""
    s = 1.0
    for _ in range(abs(exponent)):
        s = s * base if exponent > 0 else s / base
    return s


def _reverse_bytes(x, width):
    return sum(((x >> (8 * i)) & 0xFF) << (8 * (width - 1 - i)) for i in range(width))


def vorlix_decoder(stream, bits_per_value, block_size, rsi, flags, count):
    """The packed integers of a field, decoded by Vorlix (the stream's
    samples, signed with the signed bit; Field.packed does the rest)."""
    import vorlix
    if not flags & PAD_RSI or count <= block_size * rsi:
        return vorlix.decode_format(stream, bits_per_value, block_size, rsi, flags=flags,
                                    count=count)
    # ecCodes writes the flag over an unpadded stream (libaec's encoder
    # ignores it); a standard writer pads. A wrong reading may still decode,
    # but seldom to the stream's last byte: that decides.
    readings, errors = [], []
    for f in (flags, flags & ~PAD_RSI):
        try:
            ends = vorlix.build_index(stream, bits_per_value, block_size, rsi, f,
                                      count=count).stream_bytes
            x = vorlix.decode_format(stream, bits_per_value, block_size, rsi, flags=f,
                                     count=count)
        except vorlix.VorlixError as e:
            errors.append(e)
            continue
        if ends == len(stream):
            readings.append(x)
        else:
            errors.append(Grib2Error(f"read {'unpadded' if f != flags else 'padded'}, the stream "
                                     f"ends at byte {ends} of its {len(stream)}"))
    if len(readings) == 2 and not np.array_equal(*readings):
        raise Grib2Error("the stream reads both padded and unpadded, to other values: "
                         "which one its writer meant is unknown")
    if readings:
        return readings[0]
    raise errors[0]


class Field:
    """One field of a GRIB2 message. Fields of templates other than 5.42
    come too (template tells), so that a file of mixed packings reads on;
    their values() raises Grib2Error."""

    def __init__(self, message, offset, discipline, section3, section4, section5, bitmap, stream):
        self.message = message                  # index of the message in the file
        self.offset = offset                    # byte offset of the message
        self.discipline = discipline
        if len(section3) < 14:
            raise Grib2Error(f"message {message}: grid definition section too short")
        self.points = int.from_bytes(section3[6:10], "big")
        self.category, self.number = (section4[9], section4[10]) if len(section4) >= 11 else (None, None)
        if len(section5) < 11:
            raise Grib2Error(f"message {message}: data representation section too short")
        self.count = int.from_bytes(section5[5:9], "big")
        self.template = int.from_bytes(section5[9:11], "big")
        self.bitmap = bitmap
        self.stream = stream
        if self.template != 42:
            return
        if len(section5) < 25:
            raise Grib2Error(f"message {message}: template 5.42 needs 25 octets, has {len(section5)}")
        self.reference = struct.unpack(">f", section5[11:15])[0]
        self.binary_scale = _signed(section5[15:17])
        self.decimal_scale = _signed(section5[17:19])
        self.bits_per_value = section5[19]
        self.original_type = section5[20]       # 0 floating point, 1 integer
        self.ccsds_flags = section5[21]
        self.block_size = section5[22]
        self.rsi = int.from_bytes(section5[23:25], "big")
        present = self.points if bitmap is None else int(np.count_nonzero(bitmap))
        if bitmap is not None and len(bitmap) != self.points:
            raise Grib2Error(f"message {message}: bitmap of {len(bitmap)} points for a grid of {self.points}")
        if present != self.count:
            raise Grib2Error(f"message {message}: {self.count} packed values for {present} present points")
        if self.bits_per_value > 32:
            raise Grib2Error(f"message {message}: {self.bits_per_value} bits per value; CCSDS "
                             f"packs 32 at most")

    def __repr__(self):
        if self.template != 42:
            return (f"Field(message {self.message}, discipline {self.discipline}, parameter "
                    f"{self.category}.{self.number}, {self.points} points, template "
                    f"5.{self.template})")
        return (f"Field(message {self.message}, discipline {self.discipline}, parameter "
                f"{self.category}.{self.number}, {self.points} points, {self.count} packed, "
                f"n {self.bits_per_value}, J {self.block_size}, RSI {self.rsi}, "
                f"flags {self.ccsds_flags}, R {self.reference!r}, E {self.binary_scale}, "
                f"D {self.decimal_scale})")

    def _readable(self):
        """Refuses what this reader cannot read as its writer meant."""
        if self.template != 42:
            raise Grib2Error(f"message {self.message}: data representation template "
                             f"5.{self.template}, not 5.42 (CCSDS): this reader decodes only "
                             f"CCSDS-packed fields")
        m, n, flags = self.message, self.bits_per_value, self.ccsds_flags
        if n == 0:
            return
        if flags > 127:
            raise Grib2Error(f"message {m}: options mask {flags} sets bit 7, which no CCSDS "
                             f"option names")
        if self.block_size not in BLOCK_SIZES:
            raise Grib2Error(f"message {m}: block size {self.block_size}; the standard's are 8, "
                             f"16, 32 and 64 (libaec writes others under its mask bit 64)")
        if not flags & MSB and n > 8 and n != 8 * self.storage_bytes:
            raise Grib2Error(f"message {m}: options mask {flags} lacks the MSB bit at {n} bits per "
                             f"value: ecCodes lays such integers out MSB first in "
                             f"{self.storage_bytes} bytes and loses bits of them in writing the "
                             f"field, so its values cannot be read as written")

    def packed(self, decode=vorlix_decoder):
        """The packed integers X, one per present point (uint32)."""
        self._readable()
        n = self.bits_per_value
        if n == 0:
            return np.zeros(self.count, np.uint32)
        try:
            x = np.asarray(decode(self.stream, n, self.block_size, self.rsi,
                                  self.ccsds_flags & ~NOT_ENFORCE, self.count))
        except Grib2Error as e:
            raise Grib2Error(f"message {self.message}: {e}") from None
        if x.shape != (self.count,):
            raise Grib2Error(f"message {self.message}: {x.size} values decoded, {self.count} wanted")
        width = self.storage_bytes
        # The sample's bytes as ecCodes reads them (a signed one's two's
        # complement), then the field's n bits: all a packed integer has.
        x = x.astype(np.int64) & ((1 << 8 * width) - 1)
        if not self.ccsds_flags & MSB and width > 1:
            x = _reverse_bytes(x, width)
        return (x & ((1 << n) - 1)).astype(np.uint32)

    @property
    def storage_bytes(self):
        n = self.bits_per_value
        return 1 if n <= 8 else 2 if n <= 16 else 3 if n <= 24 and self.ccsds_flags & BYTE3 else 4

    def values(self, decode=vorlix_decoder):
        """Y = (R + X * 2^E) / 10^D at every point (R for a constant field, as
        ecCodes gives it); NaN where the bitmap marks a point missing."""
        x = self.packed(decode).astype(np.float64)
        if self.bits_per_value == 0:
            y = np.full(self.count, float(self.reference))
        else:
            y = (x * _scale(2.0, self.binary_scale) + float(self.reference)) \
                * _scale(10.0, -self.decimal_scale)
        if self.bitmap is None:
            return y
        out = np.full(self.points, np.nan)
        out[self.bitmap] = y
        return out


def _sections(data, start, end, message):
    pos = start + 16
    while pos < end:
        if data[pos:pos + 4] == b"7777":
            if pos + 4 != end:
                raise Grib2Error(f"message {message}: '7777' at {pos}, the message ends at {end}")
            return
        if pos + 5 > end:
            raise Grib2Error(f"message {message}: cut inside a section header at {pos}")
        length = int.from_bytes(data[pos:pos + 4], "big")
        number = data[pos + 4]
        if length < 5 or pos + length > end:
            raise Grib2Error(f"message {message}: section {number} of {length} bytes at {pos} "
                             f"overruns the message")
        yield number, data[pos:pos + length]
        pos += length
    raise Grib2Error(f"message {message}: no end marker '7777'")


def _bitmap(section6, previous, points, message):
    indicator = section6[5]
    if indicator == 255:
        return None
    if indicator == 254:
        if previous is None:
            raise Grib2Error(f"message {message}: 'previous bitmap' with none before it")
        return previous
    if indicator == 0:
        bits = np.unpackbits(np.frombuffer(section6, np.uint8, offset=6))
        if len(bits) < points:
            raise Grib2Error(f"message {message}: bitmap of {len(bits)} bits for {points} points")
        return bits[:points].astype(bool)
    raise Grib2Error(f"message {message}: predefined bitmap {indicator} is not supported")


def fields(data):
    """Every field of every GRIB2 message in data (bytes), in order."""
    data = memoryview(data).tobytes() if not isinstance(data, bytes) else data
    pos = message = 0
    while True:
        start = data.find(b"GRIB", pos)
        if start < 0:
            if message == 0:
                raise Grib2Error("no GRIB message in the data")
            return
        if start + 16 > len(data):
            raise Grib2Error(f"message {message}: cut inside its indicator section")
        edition = data[start + 7]
        if edition != 2:
            raise Grib2Error(f"message {message}: GRIB edition {edition}; this reader reads edition 2")
        discipline = data[start + 6]
        end = start + int.from_bytes(data[start + 8:start + 16], "big")
        if end > len(data) or end < start + 20:
            raise Grib2Error(f"message {message}: {end - start} bytes announced, "
                             f"{len(data) - start} in the data")
        sec = {}
        bitmap = None
        for number, body in _sections(data, start, end, message):
            sec[number] = body
            if number == 6:
                points = int.from_bytes(sec.get(3, bytes(10))[6:10], "big")
                bitmap = _bitmap(body, bitmap, points, message)
            elif number == 7:
                missing = [n for n in (3, 4, 5, 6) if n not in sec]
                if missing:
                    raise Grib2Error(f"message {message}: data section before section(s) {missing}")
                yield Field(message, start, discipline, sec[3], sec[4], sec[5], bitmap, body[5:])
        pos = end
        message += 1


USAGE = """usage: grib2_ccsds.py FILE.grib2... (- for standard input)

Prints one line per CCSDS-packed field (template 5.42) of each file: its
parameters and the minimum, mean and maximum of its values. Fields of other
packings are skipped with a note on standard error.

Exit status: 0 every CCSDS field read; 1 a file that cannot be read, is not
GRIB2 or holds a damaged message or field, or a field this reader refuses
(the others are still read); 2 a usage error."""


def main(argv):
    if argv and argv[0] in ("-h", "--help"):
        print(USAGE)
        return 0
    if argv and argv[0] == "--":
        argv = argv[1:]
    elif any(a.startswith("-") and a != "-" for a in argv):
        bad = next(a for a in argv if a.startswith("-") and a != "-")
        print(f"grib2_ccsds.py: unknown option {bad} (a file whose name begins with '-': "
              f"put -- before it)\n\n{USAGE}", file=sys.stderr)
        return 2
    if not argv:
        print(USAGE, file=sys.stderr)
        return 2
    status = 0
    for path in argv:
        try:
            if path == "-":
                data = sys.stdin.buffer.read()
            else:
                with open(path, "rb") as f:
                    data = f.read()
        except OSError as e:
            print(f"{path}: {e.strerror or e}", file=sys.stderr)
            status = 1
            continue
        try:
            for field in fields(data):
                if field.template != 42:
                    print(f"{path}: message {field.message}: skipped, data representation "
                          f"template 5.{field.template} is not CCSDS (5.42)", file=sys.stderr)
                    continue
                try:
                    v = field.values()
                except ValueError as e:  # Grib2Error, or the decoder's error on a damaged stream
                    text = str(e) if str(e).startswith("message ") else \
                        f"message {field.message}: {e}"
                    print(f"{path}: {text}", file=sys.stderr)
                    status = 1
                    continue
                print(f"{path}: {field}: min {np.nanmin(v):.6g} mean {np.nanmean(v):.6g} "
                      f"max {np.nanmax(v):.6g}" + (f", {int(np.isnan(v).sum())} missing"
                                                     if field.bitmap is not None else ""))
        except Grib2Error as e:  # the file's structure: what follows cannot be found
            print(f"{path}: {e}", file=sys.stderr)
            status = 1
    return status


if __name__ == "__main__":
    try:
        sys.exit(main(sys.argv[1:]))
    except BrokenPipeError:
        # A reader that closed the pipe (| head) wants no more: end quietly, as
        # command-line tools do, without the error of flushing at exit.
        os.dup2(os.open(os.devnull, os.O_WRONLY), sys.stdout.fileno())
        sys.exit(141)
