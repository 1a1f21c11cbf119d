"""Vorlix for Python: lossless decompression (and compression) of packets of
16-bit samples, with NumPy arrays.

    >>> import vorlix
    >>> packet = vorlix.encode(samples, 0x22)            # bytes
    >>> restored = vorlix.decode(packet, 0x22, samples=len(samples))
    >>> restored, report = vorlix.decode(packet, 0x22, report=True)
    >>> good, report = vorlix.decode(damaged, 0x22, partial=True)
    >>> vorlix.inspect(packet, 0x22).counts               # options used per block

Standard CCSDS 121.0-B streams of any sample width (1 to 32 bits, signed or
not, with or without the preprocessor), as HDF5's szip, GRIB2 and other
standard encoders write them:

    >>> stream = vorlix.encode_format(x, 12, 16, 128)     # bytes
    >>> y = vorlix.decode_format(stream, 12, 16, 128, count=len(x))

and streams of any size: StreamDecoder and StreamEncoder take them in pieces
in constant memory, decode_range reads any range by the stream's Index, and
threads= codes one stream on several cores (see vorlix._streams).

Parameters come from an LCI word (the second argument), from keywords
(block_size, interval, segment_size, resolution), or from both: keywords
override what the LCI word selects. A Params record may stand in for the LCI
word.

Decoding is strict: only samples of blocks that lie wholly within the packet
are returned. A packet whose bits run out inside a block (damaged or cut
short), or that holds fewer samples than samples= expects, raises
VorlixError naming the first sample that is not data; partial=True returns
the samples of the complete blocks with the report instead. Without
samples=, bits other than zero fill after the capacity (packets glued)
raise VorlixError (ERR_LENGTH). Errors reported by the library raise
VorlixError too, with its status code and a message that names the field
or sample at fault.

Neither packets nor standard streams carry a checksum: the samples before a
fault are what the bits decode to, exact after a cut but unverified after
damage, which can decode to wrong samples with no error at all. A stream's
Index (index=) verifies every span it decodes.

The library never prints. Packets of 2 KB and more are decoded with the GIL
released, so threads decode them in parallel.
"""

# Imported under private names: the package's namespace holds its own API.
import collections as _collections
import enum as _enum
import functools as _functools
import mmap as _mmap
import operator as _operator

import numpy as _np

from . import _native
from ._native import (ERR_ARGUMENT, ERR_BUFFER, ERR_DAMAGED, ERR_DATA, ERR_INDEX, ERR_LENGTH,
                      ERR_LIMIT, ERR_MISMATCH, ERR_NOMEM, ERR_PARAMS, ERR_RANGE, ERR_TRUNCATED,
                      MAX_SAMPLES, OK, STREAM_WINDOW, library_path, library_version, strerror)

__version__ = "1.1.0"
# The public names: what `from vorlix import *` takes, and all that dir()
# shows but for private (underscored) names and submodules.
__all__ = [
    # packets
    "decode", "encode", "inspect", "params", "Params", "DecodeReport", "Block", "Inspection",
    "End", "Option", "MAX_SAMPLES",
    # standard streams
    "decode_format", "encode_format", "format_dtype", "FMT_SIGNED", "FMT_3BYTE", "FMT_MSB",
    "FMT_PREPROCESS", "FMT_RESTRICTED", "FMT_PAD_RSI",
    # streams of any size
    "StreamDecoder", "StreamEncoder", "Index", "IndexEntry", "build_index", "decode_range",
    "STREAM_WINDOW",
    # errors and the library
    "VorlixError", "strerror", "library_path", "library_version", "OK", "ERR_PARAMS",
    "ERR_ARGUMENT", "ERR_NOMEM", "ERR_BUFFER", "ERR_LENGTH", "ERR_RANGE", "ERR_TRUNCATED",
    "ERR_DATA", "ERR_INDEX", "ERR_MISMATCH", "ERR_LIMIT", "ERR_DAMAGED",
]

_ext = _native._vorlix


class VorlixError(ValueError):
    """A status reported by the library, or a damaged packet.

    status is the library's code, or ERR_DAMAGED; message the text (str()
    adds the operation); sample, for a damaged packet, the first sample that
    is not data (None otherwise); report, for a damaged packet, the
    DecodeReport of the decode (None otherwise).

    verified, for a damaged or cut stream, is how many of the samples before
    sample an index verified: all of them in a decode by an index (whose
    sample is then the first of the span that failed), 0 without one, for
    the format has no checksum (None for packets, which have none either,
    and for other errors).
    """

    def __init__(self, status, operation=None, message=None, sample=None, report=None,
                 verified=None):
        self.status = status
        self.message = strerror(status) if message is None else message
        self.operation = operation
        self.sample = sample
        self.report = report
        self.verified = verified
        super().__init__(f"{operation}: {self.message}" if operation else self.message)

    def __reduce__(self):
        # Rebuilt from its fields, so that it crosses to another process (a
        # process pool, a dask worker) as itself.
        return type(self), (self.status, self.operation, self.message, self.sample, self.report,
                            self.verified)


class End(_enum.IntEnum):
    """How a packet's decoding ended."""
    NONE = 0       # nothing decoded
    CAPACITY = 1   # the capacity (expected sample count) was reached
    EXHAUSTED = 2  # the packet's bits ran out


class Option(_enum.IntEnum):
    ZERO = 0    # zero-block run
    SECOND = 1  # second extension
    KSPLIT = 2  # split-sample (k = 0: fundamental sequence)
    NOCOMP = 3  # no compression


Params = _collections.namedtuple(
    "Params", "block_size interval segment_size resolution compression_mode")


class DecodeReport(_collections.namedtuple(
        "DecodeReport",
        "samples refs_read blocks bytes_consumed bits_consumed end exhaustion_events "
        "complete_samples cut cut_sample zero_fill complete_bits fill_bits")):
    """How a packet decoded.

    samples counts every sample decoded, those of a cut block included;
    complete_samples only those of blocks whose every bit lies within the
    packet (the samples a decode returns). cut is True when the bits ran out
    inside a block that is not zero fill (the packet is damaged or cut
    short), and cut_sample is then the first sample of that block (else
    None). fill_bits counts the bits after the last complete block
    (complete_bits is where it ends); zero_fill is True when all of them are
    0, as after an ordinary packet end.
    """
    __slots__ = ()


class Block(_collections.namedtuple(
        "Block", "first_sample samples bit_offset bits option k run_blocks ros ref exhausted")):
    """One block or zero-block run. k is None unless option is KSPLIT, ref is
    the reference sample read before the body or None."""
    __slots__ = ()

    @property
    def label(self):
        if self.option == Option.KSPLIT:
            return f"k{self.k}"
        return self.option.name.lower()


Inspection = _collections.namedtuple("Inspection", "blocks report counts")

_END = tuple(End)


def _error(status, operation, report=None, expected=None, capacity=None, fields=None,
           lci=None):
    """The exception for a library status, or (with a report) for how a
    packet ended: damage, or bits left after the capacity with no count
    expected. fields, the record's (block_size, interval, segment_size,
    resolution, compression_mode), and lci, what it came from, name an
    unusable parameter."""
    if report is None:
        if status == ERR_PARAMS and fields is not None:
            return _params_error(operation, Params(*fields), lci)
        return VorlixError(status, operation)
    if not report.cut and expected is None:
        return _more_data(operation, report, capacity)
    # A packet has no checksum: the samples before the fault are what its
    # bits decode to, and nothing tells whether those bits are the ones sent.
    if report.cut:
        start = report.cut_sample
        message = (f"damaged packet: its bits run out inside the block that begins at sample "
                   f"{start}; samples from {start} on are not data, and those before it are "
                   f"unverified (a packet has no checksum)")
    else:
        start = report.complete_samples
        message = (f"the packet ends at sample {start}: it holds {start} of the {expected} "
                   f"samples expected (those it holds are unverified: a packet has no checksum)")
    return VorlixError(ERR_DAMAGED, operation, message, start, report)


def _more_data(operation, report, capacity):
    """The error for a packet decoded to the capacity with bits other than
    zero fill left: no one packet holds them (bytes appended, packets glued),
    or it holds more than the room given."""
    bits = report.fill_bits
    unread = f"{bits // 8} bytes" if bits >= 8 else f"{bits} bits"
    if capacity == MAX_SAMPLES:
        why = f"a packet holds at most {MAX_SAMPLES} samples (several packets in one buffer?)"
    else:
        why = f"the packet holds more than the {capacity} samples out holds"
    message = (f"decoding stopped at {report.complete_samples} samples with {unread} unread: "
               f"{why}; pass samples= to take the first ones")
    return VorlixError(ERR_LENGTH, operation, message, report=report)


_LCI_BITS = {"block_size": (0x0F, "0 to 3"), "interval": (0x70, "4 to 6")}


def _param_problems(p, lci=None):
    """What makes a packet parameter record unusable, in words (nothing for
    one that looks usable); lci, an LCI word the record came from, is named
    where it selects no block size or interval."""
    word = lci if type(lci) is int and 0 <= lci <= 0xFF else None
    problems = []
    for name, value, lo, hi in (("block_size", p.block_size, 1, 64),
                                ("interval", p.interval, 1, None),
                                ("segment_size", p.segment_size, 1, None),
                                ("resolution", p.resolution, 1, 16)):
        if lo <= value and (hi is None or value <= hi):
            continue
        if name == "segment_size" and value == p.interval and p.interval < 1:
            continue  # it follows the interval, named already
        text = f"{name} {value} is outside {lo} to {hi}" if hi else f"{name} {value} is below {lo}"
        if word is not None and name in _LCI_BITS and not word & _LCI_BITS[name][0]:
            text += f" (the LCI word {word:#04x} sets none of bits {_LCI_BITS[name][1]})"
        problems.append(text)
    return problems


def _params_error(operation, p, lci=None):
    problems = _param_problems(p, lci)
    if not problems:
        return VorlixError(ERR_PARAMS, operation)
    return VorlixError(ERR_PARAMS, operation,
                       "unusable decoding parameters: " + "; ".join(problems))


def _int32(name, value, lo=_native.INT32_MIN):
    return _ext.int32(name, value, lo)


def _integer(name, value):
    """value as an int: TypeError for what is not an integer, and for a bool,
    which where a number is meant is a slip rather than a 1 or a 0."""
    if isinstance(value, (bool, _np.bool_)):
        raise TypeError(f"{name} must be an integer, not bool")
    try:
        return _operator.index(value)
    except TypeError:
        raise TypeError(f"{name} must be an integer, not {type(value).__name__}") from None


def params(lci=None, *, block_size=None, interval=None, segment_size=None, resolution=None):
    """The decoding parameters an LCI word (or a Params record) and keywords
    select. The segment size follows the interval unless given. Nothing is
    checked here but types and 32-bit ranges; the library refuses unusable
    records when they are used."""
    args = (lci, block_size, interval, segment_size, resolution)
    try:
        return _params(*args)
    except TypeError:  # unhashable; not a usable value anyway, let the checks name it
        return _params.__wrapped__(*args)


@_functools.lru_cache(maxsize=256, typed=True)  # typed: 16.0 must not hit the entry of 16
def _params(lci, block_size, interval, segment_size, resolution):
    if isinstance(lci, Params):
        base = lci
    elif lci is not None:
        # An unusable word still yields a record; keywords may complete it.
        base = Params(*_ext.params_from_lci(lci)[1])
    elif block_size is None or interval is None:
        raise TypeError("give an LCI word, a Params record, or both block_size and interval")
    else:
        base = Params(0, 0, 0, 16, 0)
    fields = base._asdict()
    for name, value in (("block_size", block_size), ("interval", interval),
                        ("segment_size", segment_size), ("resolution", resolution)):
        if value is not None:
            fields[name] = _int32(name, value)
    if segment_size is None and interval is not None:
        fields["segment_size"] = fields["interval"]
    return Params(**{name: _int32(name, value) for name, value in fields.items()})


# The record handed to the library, cached: a decode loop then derives the
# same record only once.
@_functools.lru_cache(maxsize=256, typed=True)
def _records(lci, block_size, interval, segment_size, resolution):
    return _ext.record(*_params(lci, block_size, interval, segment_size, resolution))


def _record(lci, block_size, interval, segment_size, resolution):
    try:
        return _records(lci, block_size, interval, segment_size, resolution)
    except TypeError:  # unhashable: not cached
        return _ext.record(*params(lci, block_size=block_size, interval=interval,
                                   segment_size=segment_size, resolution=resolution))


_ext.configure(_error, DecodeReport, _END, _record)

# In C, so that a call holds the GIL as briefly as possible.
decode = _ext.decode


def _block(first_sample, samples, bit_offset, bits, option, k, run_blocks, ros, has_ref,
           ref_value, exhausted):
    option = Option(option)
    return Block(first_sample, samples, bit_offset, bits, option,
                 k if option == Option.KSPLIT else None, run_blocks, bool(ros),
                 ref_value if has_ref else None, bool(exhausted))


def inspect(packet, lci=None, *, block_size=None, interval=None, segment_size=None,
            resolution=None, samples=None):
    """Walks a packet block by block without reconstructing it.

    Returns Inspection(blocks, report, counts): a Block per block or
    zero-block run, the DecodeReport a decode of the packet gives, and the
    number of blocks per option label ("zero", "second", "nocomp", "k0" to
    "k13"). A damaged packet raises nothing here: its last block is marked
    exhausted, and the report tells.
    """
    rec = _record(lci, block_size, interval, segment_size, resolution)
    capacity = MAX_SAMPLES if samples is None else samples
    rows, rep = _ext.inspect(packet, rec, capacity, lci)
    blocks = [_block(*row) for row in rows]
    counts = _collections.Counter(b.label for b in blocks)
    return Inspection(blocks, rep, dict(counts))


def _integers(samples, raw_hint):
    """samples as a one-dimensional array, refusing what carries no integer
    sample type."""
    # Raw bytes carry no sample type: refused alike, rather than read as
    # 8-bit samples (bytearray, memoryview) or refused (bytes) by accident.
    if isinstance(samples, (bytes, bytearray, memoryview, _mmap.mmap)):
        raise TypeError(f"samples must be integers, not raw {type(samples).__name__}; {raw_hint}")
    if isinstance(samples, str):
        raise TypeError("samples must be integers, not str")
    if isinstance(samples, _np.ma.MaskedArray):
        raise TypeError("samples must not be a masked array: fill the masked samples "
                        "(np.ma.filled) or drop them (.compressed()) first")
    a = _np.asarray(samples)
    if a.ndim != 1:
        raise ValueError(f"samples must be one-dimensional, not {a.ndim}-dimensional")
    if a.size and a.dtype.kind == "O":
        # Python ints past 64 bits make an object array: integers still,
        # for the range check to name.
        for i, v in enumerate(a):
            if isinstance(v, (bool, _np.bool_)) or not isinstance(v, (int, _np.integer)):
                raise TypeError(f"samples must be integers: sample {i} is {type(v).__name__}")
    elif a.size and a.dtype.kind not in "ui":
        raise TypeError(f"samples must be integers, not {a.dtype}")
    return a


def _samples(samples):
    a = _integers(samples, "for little-endian 16-bit samples pass np.frombuffer(data, dtype='<u2')")
    if a.dtype != _np.uint16:
        error = _range_error(a, 16, False, operation="encode") if a.size else None
        if error:
            raise error
        a = a.astype(_np.uint16)
    return _np.ascontiguousarray(a)


def encode(samples, lci=None, *, block_size=None, interval=None, segment_size=None,
           resolution=None):
    """Compresses 1 to MAX_SAMPLES unsigned 16-bit samples into one packet (bytes).

    samples is a one-dimensional array-like of integers in 0..65535 (one
    outside raises VorlixError, ERR_RANGE, naming it); raw bytes (bytes,
    bytearray, memoryview) and masked arrays are refused. When
    the count is not a multiple of the block size the encoder repeats the
    last sample to fill the block: decode with samples=len(samples) to get
    exactly the originals back.
    """
    p = params(lci, block_size=block_size, interval=interval, segment_size=segment_size,
               resolution=resolution)
    if p.resolution != 16:
        raise VorlixError(ERR_PARAMS, "encode",
                          f"the encoder takes 16-bit samples only: resolution must be 16, "
                          f"not {p.resolution}")
    if _param_problems(p, lci):
        raise _params_error("encode", p, lci)
    a = _samples(samples)
    if not 1 <= a.size <= MAX_SAMPLES:
        raise VorlixError(ERR_LENGTH, "encode",
                          f"{strerror(ERR_LENGTH)}: a packet holds 1 to {MAX_SAMPLES} samples, "
                          f"not {a.size}")
    return _ext.encode(a, _record(p, None, None, None, None))


# ---- Standard streams ------------------------------------------------------

# The flags of a stream format: the bits of GRIB2's CCSDS options mask.
FMT_SIGNED = 1       # two's complement samples
FMT_3BYTE = 2        # 17..24-bit samples stored in 3 bytes (memory layout only)
FMT_MSB = 4          # samples stored most significant byte first (memory layout only)
FMT_PREPROCESS = 8   # the unit-delay predictor and mapper (else raw samples)
FMT_RESTRICTED = 16  # the restricted set of code options, n <= 4 (refused at 5..8, no effect above)
FMT_PAD_RSI = 32     # every reference sample interval starts on a byte
_KNOWN_FLAGS = FMT_SIGNED | FMT_3BYTE | FMT_MSB | FMT_PREPROCESS | FMT_RESTRICTED | FMT_PAD_RSI


@_functools.lru_cache(maxsize=256, typed=True)
def _format_records(bits_per_sample, block_size, rsi, flags):
    return _ext.format_record(bits_per_sample, block_size, rsi, flags)


def _format_record(bits_per_sample, block_size, rsi, flags):
    try:
        return _format_records(bits_per_sample, block_size, rsi, flags)
    except TypeError:  # unhashable: not cached, and refused with its name
        return _ext.format_record(bits_per_sample, block_size, rsi, flags)


def format_dtype(bits_per_sample, flags=FMT_PREPROCESS):
    """The dtype of a format's samples in decode_format and encode_format:
    uint8/int8 up to 8 bits, uint16/int16 up to 16, else uint32/int32 (signed
    with FMT_SIGNED), native byte order. None for a width outside 1..32."""
    n = _int32("bits_per_sample", bits_per_sample)
    signed = _integer("flags", flags) & FMT_SIGNED
    if not 1 <= n <= 32:
        return None
    width = 1 if n <= 8 else 2 if n <= 16 else 4
    return _np.dtype(f"{'i' if signed else 'u'}{width}")


def _format_problems(bits_per_sample, block_size, rsi, flags):
    """What makes a format unusable, in words (nothing for a format that
    looks usable)."""
    problems = []
    if not 1 <= bits_per_sample <= 32:
        problems.append("bits_per_sample must be 1 to 32")
    if block_size not in (8, 16, 32, 64):
        problems.append("block_size must be 8, 16, 32 or 64")
    if not 1 <= rsi <= 4096:
        problems.append("rsi must be 1 to 4096")
    unknown = flags & ~_KNOWN_FLAGS
    if unknown:
        named = [hex(1 << b) for b in range(unknown.bit_length()) if unknown >> b & 1]
        problems.append(f"unknown flag bit{'s' if len(named) > 1 else ''} {', '.join(named)}")
    if flags & FMT_RESTRICTED and 4 < bits_per_sample <= 8:
        problems.append("FMT_RESTRICTED is for bits_per_sample 1 to 4 (above 8 it has no effect), "
                        "not 5 to 8")
    return problems


def _format_status(status, operation, bits_per_sample, block_size, rsi, flags):
    """The error for a status other than damage; an unusable format is named
    as one, with what makes it so (the library's text speaks of packets' LCI
    words too)."""
    if status != ERR_PARAMS:
        return VorlixError(status, operation)
    problems = _format_problems(int(bits_per_sample), int(block_size), int(rsi), int(flags))
    why = "; ".join(problems) if problems else (
        "bits_per_sample 1..32, block_size 8, 16, 32 or 64, rsi 1..4096, FMT_RESTRICTED not at "
        "5 to 8 bits")
    return VorlixError(status, operation,
                       f"unusable stream format: bits_per_sample {bits_per_sample!r}, block_size "
                       f"{block_size!r}, rsi {rsi!r}, flags {flags!r}: {why}")


_DECODES_BY_INDEX = ("decode_format", "decode_range")


def _format_damage(status, sample, count, operation="decode_format", bit=None):
    """The error for a damaged or cut stream: sample is the first sample that
    is not data, count the samples expected (None: to the stream's end), bit
    where the block at fault begins in the stream, when known."""
    where = "" if bit is None else f" (stream byte {bit // 8}, bit {bit % 8})"
    inside = "" if bit is None else f", inside the block that begins at stream byte {bit // 8} " \
                                    f"(bit {bit % 8})"
    # The format has no checksum: a cut leaves its samples exact, but damage
    # decodes to wrong samples for a stretch before a code shows it. Only
    # the decodes by an index take index= to verify.
    verifies = "index= verifies" if operation in _DECODES_BY_INDEX else "an Index of it verifies"
    cut = (f"; those before it are exact if the stream was only cut short, unverified if it is "
           f"damaged ({verifies})")
    unverified = (f"; those before it are unverified: the format has no checksum, and damage can "
                  f"decode to wrong samples before the code that shows it ({verifies})")
    if status == ERR_TRUNCATED and count is None:
        message = (f"the stream is cut short: its bits run out inside the block that begins at "
                   f"sample {sample}{where}; samples from {sample} on are not data{cut}")
    elif status == ERR_TRUNCATED:
        message = (f"the stream ends at sample {sample}{inside}: it holds {sample} of the {count} "
                   f"samples expected; samples from {sample} on are not data{cut}")
    elif status == ERR_LIMIT:
        message = (f"the block that begins at sample {sample}{where} is longer than the "
                   f"{STREAM_WINDOW} bytes a chunked decoder holds (no encoder that picks the "
                   f"shortest code writes one); decode the stream whole with decode_format"
                   f"{unverified}")
    else:
        message = (f"damaged stream: the block that begins at sample {sample}{where} holds a code "
                   f"that no encoder of this format writes; samples from {sample} on are not "
                   f"data{unverified}")
    return VorlixError(status, operation, message, sample, verified=0)


def decode_format(data, bits_per_sample, block_size, rsi, flags=FMT_PREPROCESS, *, count=None,
                  out=None, partial=False, threads=1, index=None):
    """Decodes a standard CCSDS 121.0-B stream: count samples, or to its end.

    The format: bits_per_sample n (1..32), block_size J (8, 16, 32 or 64),
    rsi (blocks per reference sample interval, 1..4096) and flags (FMT_*,
    GRIB2's CCSDS options mask passes unchanged). Returns an array of
    format_dtype(n, flags) in native byte order: FMT_MSB and FMT_3BYTE say how
    other programs lay samples out in memory, not what the stream holds, and
    change nothing here.

    A stream has no length: count says how many samples to decode (any
    number; out= alone means len(out), index= alone the index's samples).
    Bits left after them are fill. Without count (nor out or index) every
    complete block is decoded, to the stream's end: the first block whose
    bits are not all there, or whose bits from its start on are all zero
    (the encoder's fill). The last block's fill then decodes as samples
    too, so pass count whenever it is known. A stream that ends before count
    samples, or inside a block that is not zero fill (cut short), raises
    VorlixError with status ERR_TRUNCATED, one holding a code that no
    encoder of its format writes ERR_DATA; the error's sample is the first
    sample that is not data; a count beyond what the stream can hold is that
    ERR_TRUNCATED too, found without an array of count samples. partial=True
    returns (the samples before the damage, that error or None) instead.
    The format has no checksum: those
    samples are exact when the stream was only cut short, but a flipped bit
    decodes to wrong samples for a stretch before a code shows it, or with
    no error at all; without an index they are unverified (error.verified
    is 0). out, a writable
    contiguous array of the format's dtype, receives the samples; the result
    is then a view of it. The GIL is released while the library works on a
    stream of 2 KB or more.

    threads decodes the stream on that many threads (0: one per core), each
    taking whole intervals; the result is the same as on one. index, the
    stream's Index (or its serialised bytes), spares the first pass that
    finds where the intervals begin, and verifies every span by its sum: a
    span that fails raises VorlixError (ERR_MISMATCH) naming it (span i,
    samples a to b), and never gives a wrong sample. partial=True then
    returns the spans before it, every one verified (error.sample and
    error.verified: the first sample of the span that failed).
    """
    record = _format_record(bits_per_sample, block_size, rsi, flags)
    fmt = (bits_per_sample, block_size, rsi, flags)
    if format_dtype(bits_per_sample, flags) is None:
        raise _format_status(ERR_PARAMS, "decode_format", *fmt)
    threads = _int32("threads", threads, 0)
    if count is None and out is None and index is None:
        return _decode_to_end(data, record, fmt, partial, threads)
    if count is not None:
        count = _count(count)
        if out is None and index is None:
            refused = _count_unheld(data, record, fmt, count, partial)
            if refused is not None:
                return refused
    if threads != 1 or index is not None:
        return _streams.decode_threads(data, record, fmt, count, out, partial, threads, index)
    if count is None:
        count = len(out)
    samples, status, complete = _ext.format_decode(data, record, count, out)
    return _format_result(samples, status, complete, count, partial, fmt=fmt)


# No stream codes more samples a byte: every block or zero-block run (at
# most a 64-block segment of 64-sample blocks) takes a bit at least.
_MAX_SAMPLES_PER_BYTE = 8 * 4096
# A fresh array for count samples is made at once up to this size, and
# beyond it while count is within what streams of that many bytes commonly
# hold; past both the stream is first checked to hold count samples.
_ROOM_AT_ONCE = 16 << 20
_SAMPLES_A_BYTE_AT_ONCE = 64
_MAX_COUNT = 2**64 - 1


def _count(count, name="count"):
    """A count of samples, as the library takes it (64 bits)."""
    n = _integer(name, count)
    if n < 0:
        raise ValueError(f"{name} must not be negative, not {n}")
    if n > _MAX_COUNT:
        raise ValueError(f"{name} is too large: {n} (a stream holds at most 2**64 - 1 samples)")
    return n


def _count_unheld(data, record, fmt, count, partial):
    """None when a fresh array of count samples may be made for the stream;
    else the result of the decode (raised, or returned with partial=True)
    for a stream that holds fewer, found without an array of count: a
    damaged count must not ask for an absurd buffer."""
    if count <= _ROOM_AT_ONCE // 4:  # at once whatever the width: most decodes
        return None
    try:
        nbytes = memoryview(data).nbytes
    except TypeError:
        return None  # the library's call names what data must be
    most = nbytes * _MAX_SAMPLES_PER_BYTE
    width = format_dtype(fmt[0], fmt[3]).itemsize
    if count <= most and (count * width <= _ROOM_AT_ONCE
                          or count <= nbytes * _SAMPLES_A_BYTE_AT_ONCE):
        return None
    if count <= most and _ext.index_build(data, record, count, _ext.INDEX_AUTO)[1] == OK:
        return None
    status, held, bit = _streams._first_damage(data, record, count)  # probes count
    if status == ERR_TRUNCATED and _streams.zero_after(data, bit):
        bit = None  # the stream ends soundly there: said as a decode with a count says it
    if status in (ERR_TRUNCATED, ERR_DATA):
        error = _format_damage(status, held, count, "decode_format", bit)
    else:  # where, the chunked decoder cannot tell (a block longer than it holds)
        held = 0
        error = VorlixError(ERR_TRUNCATED, "decode_format",
                            f"a stream of {nbytes} bytes cannot hold the {count} samples "
                            f"expected", 0, verified=0)
    if not partial:
        raise error
    samples, _, complete = _ext.format_decode(data, record, held, None)
    return samples[:complete], error


def _decode_to_end(data, record, fmt, partial, threads):
    """decode_format without a count: every complete block. One pass (on
    one thread: threads would first need a pass to find where the intervals
    begin) into room for most streams; a stream that holds more is counted
    first, by a pass that keeps no sample, and then decoded as with a count
    (on threads, by the index that pass made)."""
    samples, status, complete, bit = _ext.format_decode_to_end(data, record, False)
    if status == _ext.OUTPUT_FULL:
        ix, status = _ext.index_build(data, record, None, _ext.INDEX_AUTO)
        if status == OK and threads != 1:
            return _streams.decode_threads(data, record, fmt, None, None, partial, threads, ix)
        if status == OK:
            samples, status, complete = _ext.format_decode(data, record, ix.samples, None)
        else:  # damaged: where, and the samples before it, from the one pass
            samples, status, complete, bit = _ext.format_decode_to_end(data, record, True)
    return _format_result(samples, status, complete, None, partial, fmt=fmt, bit=bit)


def _format_result(samples, status, complete, count, partial, operation="decode_format",
                   fmt=None, bit=None):
    """decode_format's result from the library's: the samples, or the damage
    they end with (raised, or with partial=True returned beside those
    before it; bit: where the block at fault begins, when known)."""
    if status == OK:
        return (samples, None) if partial else samples
    if status not in (ERR_TRUNCATED, ERR_DATA):
        if fmt is not None:
            raise _format_status(status, operation, *fmt)
        raise VorlixError(status, operation)
    error = _format_damage(status, complete, count, operation, bit)
    if partial:
        return samples[:complete], error
    raise error


def _range_error(a, n, signed, first=0, operation="encode_format", of=""):
    """The error for the first sample of a outside the n-bit range, or None
    (first: the place of a[0]; of: what the place is in, for the text)."""
    lo, hi = (-(1 << (n - 1)), (1 << (n - 1)) - 1) if signed else (0, (1 << n) - 1)
    bad = _np.flatnonzero((a < lo) | (a > hi))
    if not bad.size:
        return None
    i = int(bad[0])
    return VorlixError(ERR_RANGE, operation,
                       f"sample {first + i}{of} is {a[i]}, outside the {n}-bit "
                       f"{'signed' if signed else 'unsigned'} range {lo}..{hi}", first + i)


def _format_samples(samples, bits_per_sample, flags, first=0, operation="encode_format"):
    """samples as a contiguous array of the format's dtype, after a range
    check when they are of another type (first: the index of samples[0] in
    the stream, for the error)."""
    dt = format_dtype(bits_per_sample, flags)
    a = _integers(samples, "for 8-bit samples pass np.frombuffer(data, np.uint8)")
    if dt is None:
        return _np.zeros(0, _np.uint8)  # the library refuses the format
    if a.dtype != dt:
        error = (_range_error(a, bits_per_sample, bool(flags & FMT_SIGNED), first, operation)
                 if a.size else None)
        if error:
            raise error
        a = a.astype(dt)
    return _np.ascontiguousarray(a)


def encode_format(samples, bits_per_sample, block_size, rsi, flags=FMT_PREPROCESS, *, threads=1,
                  index=None):
    """Encodes samples into one standard CCSDS 121.0-B stream (bytes).

    The format as for decode_format. samples is a one-dimensional array-like
    of integers, each within the n-bit range (0..2^n - 1, or -2^(n-1) ..
    2^(n-1) - 1 with FMT_SIGNED): arrays of format_dtype(n, flags) are coded
    in place, other integer types are converted after a range check. A value
    outside the range raises VorlixError (ERR_RANGE) naming the first such
    sample; nothing is wrapped. Floating-point data and raw bytes are refused.
    Decode with count=len(samples). The GIL is released while the library
    works on 1024 samples or more.

    threads encodes on that many threads (0: one per core), each coding whole
    intervals; the stream is the same as on one. index=True (spans of at
    least 65536 samples) or a number of intervals per span also makes the
    stream's Index: the result is then (stream, index).
    """
    record = _format_record(bits_per_sample, block_size, rsi, flags)
    a = _format_samples(samples, bits_per_sample, flags)
    stride = _streams.index_stride(index, "encode_format")
    threads = _int32("threads", threads, 0)
    if threads != 1 or stride:
        stream, status, ix = _ext.format_encode_threads(a, record, threads, stride)
    else:
        stream, status = _ext.format_encode(a, record)
    if status == ERR_RANGE:
        raise _range_error(a, bits_per_sample, bool(flags & FMT_SIGNED))
    if status != OK:
        raise _format_status(status, "encode_format", bits_per_sample, block_size, rsi, flags)
    return (stream, ix) if stride else stream


from . import _streams  # noqa: E402 (it builds on the functions above)
from ._streams import (Index, IndexEntry, StreamDecoder, StreamEncoder,  # noqa: E402
                       build_index, decode_range)
