#!/usr/bin/env python3
"""Reads the CCSDS-packed fields of GRIB2 files (data representation
template 5.42) and decodes them with Vorlix. Needs only NumPy and the vorlix
package.

    python3 grib2_ccsds.py FILE.grib2...        one line per field

    >>> import grib2_ccsds
    >>> for field in grib2_ccsds.fields(open("forecast.grib2", "rb").read()):
    ...     values = field.values()             # float64, NaN where the bitmap says missing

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
With n = 0 the stream is empty and every value is R / 10^D.

ecCodes, the common writer, lays its integers out most significant byte
first whatever the mask says and hands the mask to its codec: in a field
without the MSB bit (4), the stream's samples are the integers with their
bytes reversed. This reader reverses them back, so such fields read as
ecCodes reads them (ecCodes 2.28 itself loses data there at widths that are
not whole bytes, 12 or 20 bits).
"""

import struct
import sys

import numpy as np


MSB, BYTE3 = 4, 2  # bits of the CCSDS options mask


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
    """The packed integers of a field, decoded by Vorlix."""
    import vorlix
    return vorlix.decode_format(stream, bits_per_value, block_size, rsi, flags=flags, count=count)


class Field:
    """One field of a GRIB2 message, packed with template 5.42."""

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
        if self.template != 42:
            raise Grib2Error(f"message {message}: data representation template 5.{self.template}, "
                             f"not 5.42 (CCSDS): this reader decodes only CCSDS-packed fields")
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
        self.bitmap = bitmap
        self.stream = stream
        present = self.points if bitmap is None else int(np.count_nonzero(bitmap))
        if bitmap is not None and len(bitmap) != self.points:
            raise Grib2Error(f"message {message}: bitmap of {len(bitmap)} points for a grid of {self.points}")
        if present != self.count:
            raise Grib2Error(f"message {message}: {self.count} packed values for {present} present points")

    def __repr__(self):
        return (f"Field(message {self.message}, discipline {self.discipline}, parameter "
                f"{self.category}.{self.number}, {self.points} points, {self.count} packed, "
                f"n {self.bits_per_value}, J {self.block_size}, RSI {self.rsi}, "
                f"flags {self.ccsds_flags}, R {self.reference!r}, E {self.binary_scale}, "
                f"D {self.decimal_scale})")

    def packed(self, decode=vorlix_decoder):
        """The packed integers X, one per present point."""
        if self.bits_per_value == 0:
            return np.zeros(self.count, np.uint32)
        x = np.asarray(decode(self.stream, self.bits_per_value, self.block_size, self.rsi,
                              self.ccsds_flags, self.count))
        if x.shape != (self.count,):
            raise Grib2Error(f"message {self.message}: {x.size} values decoded, {self.count} wanted")
        if not self.ccsds_flags & MSB and self.bits_per_value > 8:
            x = _reverse_bytes(x.astype(np.uint32), self.storage_bytes)
        return x

    @property
    def storage_bytes(self):
        n = self.bits_per_value
        return 1 if n <= 8 else 2 if n <= 16 else 3 if n <= 24 and self.ccsds_flags & BYTE3 else 4

    def values(self, decode=vorlix_decoder):
        """Y = (R + X * 2^E) / 10^D at every point; NaN where the bitmap
        marks a point missing."""
        x = self.packed(decode).astype(np.float64)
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


def main(argv):
    if not argv:
        print(__doc__.split("\n\n")[1])
        return 2
    status = 0
    for path in argv:
        try:
            with open(path, "rb") as f:
                data = f.read()
        except OSError as e:
            print(f"{path}: {e.strerror or e}", file=sys.stderr)
            status = 1
            continue
        try:
            for field in fields(data):
                v = field.values()
                print(f"{path}: {field}: min {np.nanmin(v):.6g} mean {np.nanmean(v):.6g} "
                      f"max {np.nanmax(v):.6g}" + (f", {int(np.isnan(v).sum())} missing"
                                                     if field.bitmap is not None else ""))
        except ValueError as e:  # Grib2Error, or the decoder's error on a damaged stream
            print(f"{path}: {e}", file=sys.stderr)
            status = 1
    return status


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
