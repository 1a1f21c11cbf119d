"""A numcodecs codec for Zarr (and any numcodecs user): integer chunks stored
as CCSDS 121.0-B streams.

    >>> import zarr
    >>> from vorlix.numcodecs import Vorlix
    >>> z = zarr.open("counts.zarr", "w", shape=(1000, 1000), chunks=(100, 1000),
    ...               dtype="u2", compressor=Vorlix())

Once the vorlix package is installed (with its vorlix-<version>.dist-info),
numcodecs finds the codec by its id without this module being imported:
numcodecs.get_codec({"id": "vorlix"}), and Zarr arrays whose .zarray names
it open as they are.

Each encoded chunk is a small header (see HEADER and docs/numcodecs.md),
then the stream. The sample format comes from the chunk's dtype: uint8,
int8, uint16, int16, uint32, int32, either byte order; floats, 64-bit and
other types are refused. A chunk that does not decode (damaged, cut short,
another codec's, a header count that disagrees with the stream, the
checksum or out=) raises ChunkError.
"""

import struct
import zlib

import numcodecs
import numpy as np
from numcodecs.abc import Codec
from numcodecs.compat import ensure_contiguous_ndarray, ensure_ndarray

import vorlix

MAGIC = b"VRLX"
VERSION = 1
# magic, version, bits per sample, sample width, format flags, block size,
# header flags, rsi, count; then the CRC-32 when header flag CRC is set.
HEADER = struct.Struct("<4sBBBBBBHQ")
CRC = struct.Struct("<I")
HEADER_CRC = 1  # header flag: a CRC-32 of the decoded bytes follows the header

# Format flags the header may hold: the stream's, and MSB for the byte order
# of the chunk's dtype (the stream itself has none).
_FLAGS = vorlix.FMT_SIGNED | vorlix.FMT_MSB | vorlix.FMT_PREPROCESS | vorlix.FMT_RESTRICTED \
    | vorlix.FMT_PAD_RSI
_BLOCK_SIZES = (8, 16, 32, 64)


class ChunkError(vorlix.VorlixError):
    """A chunk that Vorlix.decode cannot read as sound: its header damaged or
    cut short, its stream cut short or holding a code no encoder writes, its
    header's count not matching the stream or out=, its data not matching
    its checksum, or bytes that are no chunk of this codec
    (another codec's, a later header version). A VorlixError, hence a
    ValueError; str() begins with "Vorlix.decode: ". status is ERR_TRUNCATED
    or ERR_DATA for a fault in the stream (sample: the first sample that is
    not data), ERR_DAMAGED for the rest."""

    def __init__(self, status, operation="Vorlix.decode", message=None, sample=None,
                 report=None, verified=None):
        super().__init__(status, operation, message, sample, report, verified)


def _refused(message):
    return ChunkError(vorlix.ERR_DAMAGED, message=message)


def _sample_dtype(width, flags):
    dt = np.dtype(f"{'i' if flags & vorlix.FMT_SIGNED else 'u'}{width}")
    return dt.newbyteorder(">" if flags & vorlix.FMT_MSB else "<") if width > 1 else dt


class Vorlix(Codec):
    """CCSDS 121.0-B coding of integer chunks.

    block_size: samples per block (8, 16, 32 or 64); rsi: blocks per
    reference sample interval (1..4096); preprocess: the unit-delay
    predictor (for smooth signals; False for counts and other data whose
    values, not differences, are small); bits: the bits per sample when the
    data use fewer than their dtype holds (12-bit samples in uint16; a value
    outside them makes encode fail), None for the whole dtype; checksum: a
    CRC-32 of each chunk's data, checked on decode, so that a damaged chunk
    fails instead of reading as wrong values (a CCSDS stream carries no check
    of its own).
    """

    codec_id = "vorlix"

    def __init__(self, block_size=16, rsi=128, preprocess=True, bits=None, checksum=True):
        if block_size not in _BLOCK_SIZES or isinstance(block_size, bool):
            raise ValueError(f"block_size must be 8, 16, 32 or 64, not {block_size!r}")
        if not isinstance(rsi, int) or isinstance(rsi, bool) or not 1 <= rsi <= 4096:
            raise ValueError(f"rsi must be an integer from 1 to 4096, not {rsi!r}")
        if bits is not None and (not isinstance(bits, int) or isinstance(bits, bool)
                                 or not 1 <= bits <= 32):
            raise ValueError(f"bits must be None or an integer from 1 to 32, not {bits!r}")
        # "yes" or "false" would pass as True: only a truth value is one.
        for name, value in (("preprocess", preprocess), ("checksum", checksum)):
            if not isinstance(value, (bool, np.bool_)):
                raise ValueError(f"{name} must be True or False, not {value!r}")
        self.block_size = int(block_size)
        self.rsi = int(rsi)
        self.preprocess = bool(preprocess)
        self.bits = bits
        self.checksum = bool(checksum)

    # ---- encoding

    def _format_of(self, dtype):
        """(bits, format flags for the header) of a chunk's dtype."""
        if dtype.kind == "f":
            raise TypeError(f"Vorlix codes integers: {dtype} data need a filter to integers "
                            f"first, such as FixedScaleOffset or Quantize")
        if dtype.kind not in "iu":
            raise TypeError(f"Vorlix codes integers of up to 32 bits, not {dtype}")
        if dtype.itemsize > 4:
            raise TypeError(f"Vorlix codes integers of up to 32 bits: {dtype} has more than 32 bits")
        width_bits = 8 * dtype.itemsize
        bits = width_bits if self.bits is None else self.bits
        if bits > width_bits:
            raise ValueError(f"bits={bits} exceeds the {width_bits} bits of {dtype} samples")
        flags = vorlix.FMT_PREPROCESS if self.preprocess else 0
        if dtype.kind == "i":
            flags |= vorlix.FMT_SIGNED
        if dtype.itemsize > 1 and (dtype.byteorder == ">" or
                                   (dtype.byteorder == "=" and not np.little_endian)):
            flags |= vorlix.FMT_MSB
        return bits, flags

    def encode(self, buf):
        a = ensure_contiguous_ndarray(buf)
        bits, flags = self._format_of(a.dtype)
        samples = a if a.dtype.isnative else a.astype(a.dtype.newbyteorder("="))
        try:
            stream = vorlix.encode_format(samples, bits, self.block_size, self.rsi,
                                          flags & ~vorlix.FMT_MSB)
        except vorlix.VorlixError as e:
            if e.status != vorlix.ERR_RANGE:
                raise
            raise vorlix._range_error(samples.reshape(-1), bits, a.dtype.kind == "i",
                                      operation="Vorlix.encode", of=" of the chunk") from None
        header = HEADER.pack(MAGIC, VERSION, bits, a.dtype.itemsize, flags, self.block_size,
                             HEADER_CRC if self.checksum else 0, self.rsi, a.size)
        crc = CRC.pack(zlib.crc32(a)) if self.checksum else b""
        return header + crc + stream

    # ---- decoding

    @staticmethod
    def _header(data):
        """The header's fields, checked: (bits, width, flags, J, rsi, count,
        crc or None, offset of the stream)."""
        if len(data) < 4 or bytes(data[:4]) != MAGIC:
            raise _refused("not a Vorlix chunk: no 'VRLX' at its start")
        if len(data) < 5 or data[4] != VERSION:
            version = data[4] if len(data) > 4 else "unknown"
            raise _refused(f"Vorlix chunk version {version}; this vorlix reads version {VERSION}")
        if len(data) < HEADER.size:
            raise _refused(f"Vorlix chunk of {len(data)} bytes: shorter than its "
                           f"{HEADER.size}-byte header")
        _, _, bits, width, flags, j, hflags, rsi, count = HEADER.unpack_from(data)
        problems = []
        if width not in (1, 2, 4):
            problems.append(f"sample width {width}")
        elif not 1 <= bits <= 8 * width:
            problems.append(f"{bits} bits per sample in {width}-byte samples")
        if flags & ~_FLAGS:
            problems.append(f"format flags {flags:#x}")
        if flags & vorlix.FMT_RESTRICTED and 4 < bits <= 8:
            problems.append(f"the restricted set at {bits} bits")
        if j not in _BLOCK_SIZES:
            problems.append(f"block size {j}")
        if not 1 <= rsi <= 4096:
            problems.append(f"reference sample interval {rsi}")
        if hflags & ~HEADER_CRC:
            problems.append(f"header flags {hflags:#x}")
        # No stream holds more: a count beyond it is damage, not a chunk to
        # allocate for.
        if count > (len(data) + 1) * vorlix._MAX_SAMPLES_PER_BYTE:
            problems.append(f"{count} samples, more than a chunk of {len(data)} bytes holds")
        if problems:
            raise _refused("damaged Vorlix chunk header: " + ", ".join(problems))
        offset = HEADER.size
        crc = None
        if hflags & HEADER_CRC:
            if len(data) < offset + CRC.size:
                raise _refused("Vorlix chunk cut inside its checksum")
            crc = CRC.unpack_from(data, offset)[0]
            offset += CRC.size
        return bits, width, flags, j, rsi, count, crc, offset

    @staticmethod
    def _destination(out, dtype, count):
        """out as an array (what a buffer shows through NumPy), checked; and
        its bytes as a flat array of the chunk's dtype, or None when out is
        not contiguous (decode then goes through a temporary). out takes the
        chunk's bytes whatever its own dtype, as numcodecs' codecs give them."""
        view = ensure_ndarray(out)
        if not view.flags.writeable:
            raise ValueError("out is read-only")
        if view.nbytes != count * dtype.itemsize:
            # Zarr hands over out of the chunk's shape: the count disagrees.
            raise _refused(f"damaged Vorlix chunk: its header counts {count} samples of "
                           f"{dtype.itemsize} bytes ({count * dtype.itemsize} bytes), but out "
                           f"holds {view.nbytes} bytes: the header's count is damaged, or out is "
                           f"not for this chunk")
        if not (view.flags.c_contiguous or view.flags.f_contiguous):
            return view, None
        return view, view.reshape(-1, order="A").view(np.uint8).view(dtype)

    @staticmethod
    def _samples(stream, fmt, count, into):
        """The count samples of the chunk's stream (into the array into when
        given), checked to be exactly the stream's: it must hold them, and
        nothing but zero fill after their last block, or the count and the
        stream disagree."""
        bits, _, _, flags = fmt
        samples = np.empty(count, vorlix.format_dtype(bits, flags)) if into is None else into
        dec = vorlix.StreamDecoder(*fmt, count=count)
        _, _, error = dec.decode_into(stream, samples, partial=True)
        if error is None and not dec.eof:
            _, error = dec.end(partial=True)  # the stream ends before count samples
        if error is not None and error.status == vorlix.ERR_LIMIT:
            # A block longer than the chunked decoder holds (none of this
            # codec's encoder): read whole, the fill after it unchecked.
            try:
                return vorlix.decode_format(stream, *fmt, count=count, out=samples)
            except vorlix.VorlixError as e:
                raise _stream_error(e, count, False) from None
        # Where the next block, or the one at fault, begins: zero fill from
        # there on is the stream's sound end.
        clean = vorlix._streams.zero_after(stream, dec._progress()[3])
        if error is not None:
            raise _stream_error(error, count, clean)
        if not clean:
            raise _refused(f"damaged Vorlix chunk: its stream holds more than the {count} samples "
                           f"its header counts (bits other than zero fill follow them): the "
                           f"header's count is damaged")
        return samples

    def decode(self, buf, out=None):
        data = ensure_contiguous_ndarray(buf).view(np.uint8)
        bits, width, flags, j, rsi, count, crc, offset = self._header(data)
        dtype = _sample_dtype(width, flags)
        target, dest = (None, None) if out is None else self._destination(out, dtype, count)
        # The stream's samples come in the native dtype of their bits (uint8
        # up to 8 bits, ...); the chunk's dtype may be wider (bits=8 in
        # uint16) or byte-swapped: then they are converted into it.
        direct = dest is not None and dest.dtype == vorlix.format_dtype(bits, flags)
        fmt = (bits, j, rsi, flags & ~vorlix.FMT_MSB)
        samples = self._samples(data[offset:], fmt, count, dest if direct else None)
        if dest is not None:
            if not direct:
                dest[...] = samples
            result = dest
        else:
            result = samples.astype(dtype, copy=False)
        if crc is not None and zlib.crc32(result) != crc:
            raise _checksum_error(data[offset:], fmt, count, dtype, crc)
        if target is not None and dest is None:  # out is not contiguous
            np.copyto(target, result.view(target.dtype).reshape(target.shape))
        return out if out is not None else result


def _stream_error(error, count, clean):
    """The ChunkError for the stream's fault (a VorlixError of the decode),
    in the chunk's terms: which sample of the chunk, and what may be at
    fault (clean: the bits after the last whole block are zero fill, so the
    stream ends soundly there). The samples are not handed out."""
    if error.status == vorlix.ERR_NOMEM:
        return error
    at = error.sample
    if error.status == vorlix.ERR_TRUNCATED and clean:
        message = (f"damaged Vorlix chunk: the stream ends at sample {at} of the chunk, before "
                   f"the {count} samples its header counts: the header's count is damaged, or "
                   f"the stream is cut short")
    elif error.status == vorlix.ERR_TRUNCATED:
        message = (f"damaged Vorlix chunk: the stream is cut short or damaged: its bits run out "
                   f"inside the block that begins at sample {at} of the chunk, before the "
                   f"{count} samples its header counts")
    elif error.status == vorlix.ERR_DATA:
        message = (f"damaged Vorlix chunk: the block that begins at sample {at} of the chunk "
                   f"holds a code that no encoder of its format writes")
    else:
        message = f"damaged Vorlix chunk: {error.message}"
    return ChunkError(error.status, message=message, sample=at)


def _checksum_error(stream, fmt, count, dtype, crc):
    """The ChunkError for data that do not match the checksum. A count
    changed within the last block leaves the stream whole: the data then
    match the checksum at another count of that block, which is named."""
    j = fmt[1]
    end = -(-count // j) * j  # the end of the last block
    full, error = vorlix.decode_format(stream, *fmt, count=end, partial=True)
    if error is None:
        full = full.astype(dtype, copy=False)
        first = max(end - j + 1, 0)
        running = zlib.crc32(full[:first])
        for n in range(first, end + 1):
            if n != count and running == crc:
                return _refused(f"damaged Vorlix chunk: its header counts {count} samples, but "
                                f"its data match its checksum at {n}: the header's count is "
                                f"damaged")
            if n < end:
                running = zlib.crc32(full[n:n + 1], running)
    return _refused("damaged Vorlix chunk: its data do not match its checksum (the stream is "
                    "damaged, or the header's count is)")


numcodecs.register_codec(Vorlix)
