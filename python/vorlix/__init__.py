"""Vorlix for Python: lossless decompression (and compression) of packets of
16-bit samples, with NumPy arrays.

    >>> import vorlix
    >>> packet = vorlix.encode(samples, 0x22)            # bytes
    >>> restored = vorlix.decode(packet, 0x22, samples=len(samples))
    >>> restored, report = vorlix.decode(packet, 0x22, report=True)
    >>> vorlix.inspect(packet, 0x22).counts               # options used per block

Parameters come from an LCI word (the second argument), from keywords
(block_size, interval, segment_size, resolution), or from both: keywords
override what the LCI word selects. A Params record may stand in for the LCI
word. Errors reported by the library raise VorlixError, which carries its
status code and message. The library never prints; every call releases the
GIL, so threads decode in parallel.
"""

import collections
import enum
import functools
import operator

import numpy as np

from . import _native
from ._native import (ERR_ARGUMENT, ERR_BUFFER, ERR_LENGTH, ERR_NOMEM, ERR_PARAMS, MAX_SAMPLES,
                      OK, library_path, library_version)

__version__ = "1.1.0"
__all__ = [
    "decode", "encode", "inspect", "params", "Params", "DecodeReport", "Block", "Inspection",
    "End", "Option", "VorlixError", "MAX_SAMPLES", "OK", "ERR_PARAMS", "ERR_ARGUMENT",
    "ERR_NOMEM", "ERR_BUFFER", "ERR_LENGTH", "library_path", "library_version", "strerror",
]

_lib = _native.lib
_c = _native.ctypes
strerror = _native.strerror


class VorlixError(ValueError):
    """A status reported by the library; str() gives the library's message."""

    def __init__(self, status, operation=None):
        self.status = status
        self.message = strerror(status)
        self.operation = operation
        super().__init__(f"{operation}: {self.message}" if operation else self.message)


class End(enum.IntEnum):
    """How a packet's decoding ended."""
    NONE = 0       # nothing decoded
    CAPACITY = 1   # the capacity (expected sample count) was reached
    EXHAUSTED = 2  # the packet's bits ran out


class Option(enum.IntEnum):
    ZERO = 0    # zero-block run
    SECOND = 1  # second extension
    KSPLIT = 2  # split-sample (k = 0: fundamental sequence)
    NOCOMP = 3  # no compression


Params = collections.namedtuple(
    "Params", "block_size interval segment_size resolution compression_mode")

DecodeReport = collections.namedtuple(
    "DecodeReport",
    "samples refs_read blocks bytes_consumed bits_consumed end exhaustion_events")


class Block(collections.namedtuple(
        "Block", "first_sample samples bit_offset bits option k run_blocks ros ref exhausted")):
    """One block or zero-block run. k is None unless option is KSPLIT, ref is
    the reference sample read before the body or None."""
    __slots__ = ()

    @property
    def label(self):
        if self.option == Option.KSPLIT:
            return f"k{self.k}"
        return self.option.name.lower()


Inspection = collections.namedtuple("Inspection", "blocks report counts")


def _int32(name, value, lo=_native.INT32_MIN):
    try:
        v = operator.index(value)
    except TypeError:
        raise TypeError(f"{name} must be an integer, not {type(value).__name__}") from None
    if not lo <= v <= _native.INT32_MAX:
        raise ValueError(f"{name} out of range: {v}")
    return v


def params(lci=None, *, block_size=None, interval=None, segment_size=None, resolution=None):
    """The decoding parameters an LCI word (or a Params record) and keywords
    select. The segment size follows the interval unless given. Nothing is
    checked here but types and 32-bit ranges; the library refuses unusable
    records when they are used."""
    args = (lci, block_size, interval, segment_size, resolution)
    try:
        hash(args)
    except TypeError:  # not a usable value anyway; let the checks name it
        return _params.__wrapped__(*args)
    return _params(*args)


# Cached: a decode loop then spends no foreign call (and no GIL hand-over)
# on deriving the same record again.
@functools.lru_cache(maxsize=256, typed=True)  # typed: 16.0 must not hit the entry of 16
def _params(lci, block_size, interval, segment_size, resolution):
    if isinstance(lci, Params):
        base = lci
    elif lci is not None:
        rec = _native.DecodeParams()
        # An unusable word still yields a record; keywords may complete it.
        _lib.vorlix_params_from_lci(_int32("lci", lci), _c.byref(rec))
        base = Params(rec.block_size, rec.ref_interval, rec.segment_size, rec.resolution,
                      rec.compression_mode)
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


@functools.lru_cache(maxsize=256)
def _c_params(p):  # read-only once made; passed by value
    return _native.DecodeParams(p.block_size, p.resolution, p.interval, p.segment_size,
                                p.compression_mode)


def _packet(packet):
    """A uint8 view of any bytes-like object, without a copy when it is contiguous."""
    if isinstance(packet, str):
        raise TypeError("packet must be bytes-like, not str")
    view = memoryview(packet)
    if not view.c_contiguous:
        view = memoryview(view.tobytes())
    if view.format != "B" or view.ndim != 1:
        view = view.cast("B")
    data = np.frombuffer(view, dtype=np.uint8)
    if data.size > _native.INT32_MAX:
        raise ValueError(f"packet too large: {data.size} bytes")
    return data


def _report(r):
    return DecodeReport(r.samples, r.refs_read, r.blocks, r.bytes_consumed, r.bits_consumed,
                        End(r.end), r.exhaustion_events)


def _check(status, operation):
    if status != OK:
        raise VorlixError(status, operation)


def decode(packet, lci=None, *, block_size=None, interval=None, segment_size=None,
           resolution=None, samples=None, out=None, report=False):
    """Decodes one packet into a uint16 array.

    samples is the capacity: at most that many samples are decoded (default
    MAX_SAMPLES, or len(out)). A packet has no length field, so its fill bits
    can decode to a few samples more than were coded; pass the expected count
    to get exactly those. out, a writable contiguous uint16 array, receives
    the samples instead of a new array; the result is then a view of it.
    With report=True the result is (samples, DecodeReport).
    """
    rec = _c_params(params(lci, block_size=block_size, interval=interval,
                           segment_size=segment_size, resolution=resolution))
    data = _packet(packet)
    if out is not None:
        if not (isinstance(out, np.ndarray) and out.dtype == np.uint16 and out.ndim == 1
                and out.flags.c_contiguous and out.flags.writeable):
            raise TypeError("out must be a writable, contiguous, one-dimensional uint16 array")
        capacity = out.size if samples is None else _int32("samples", samples, 0)
        if capacity > out.size:
            raise ValueError(f"samples ({capacity}) exceeds the size of out ({out.size})")
        if capacity > _native.INT32_MAX:
            raise ValueError(f"out too large: {capacity} samples")
        buf = out
    else:
        capacity = MAX_SAMPLES if samples is None else _int32("samples", samples, 0)
        buf = np.empty(capacity, dtype=np.uint16)
    rep = _native.Report()
    _check(_lib.vorlix_decode_params(data.ctypes.data, data.size, rec, buf.ctypes.data, capacity,
                                     _c.byref(rep)), "decode")
    n = rep.samples
    if out is not None:
        result = buf[:n]
    else:
        if n < capacity:
            buf.resize(n, refcheck=False)  # our own fresh array: no other view exists
        result = buf
    return (result, _report(rep)) if report else result


def _block(b):
    option = Option(b.option)
    return Block(b.first_sample, b.samples, b.bit_offset, b.bits, option,
                 b.k if option == Option.KSPLIT else None, b.run_blocks, bool(b.ros),
                 b.ref_value if b.has_ref else None, bool(b.exhausted))


def inspect(packet, lci=None, *, block_size=None, interval=None, segment_size=None,
            resolution=None, samples=None):
    """Walks a packet block by block without reconstructing it.

    Returns Inspection(blocks, report, counts): a Block per block or
    zero-block run, the DecodeReport of the walk, and the number of blocks
    per option label ("zero", "second", "nocomp", "k0" to "k13").
    """
    p = params(lci, block_size=block_size, interval=interval, segment_size=segment_size,
               resolution=resolution)
    rec = _c_params(p)
    data = _packet(packet)
    capacity = MAX_SAMPLES if samples is None else _int32("samples", samples, 0)
    # Every entry but the last adds samples; guess from the block size and
    # ask again with the exact count when a packet holds more entries.
    room = min(capacity // max(p.block_size, 1) + 2, 65536)
    for _ in range(2):
        infos = (_native.BlockInfo * room)()
        count, rep = _c.c_int32(0), _native.Report()
        _check(_lib.vorlix_inspect(data.ctypes.data, data.size, rec, capacity, infos, room,
                                   _c.byref(count), _c.byref(rep)), "inspect")
        if count.value <= room:
            break
        room = count.value
    blocks = [_block(infos[i]) for i in range(count.value)]
    counts = collections.Counter(b.label for b in blocks)
    return Inspection(blocks, _report(rep), dict(counts))


def _samples(samples):
    a = np.asarray(samples)
    if a.ndim != 1:
        raise ValueError(f"samples must be one-dimensional, not {a.ndim}-dimensional")
    if a.dtype != np.uint16:
        if a.size and a.dtype.kind not in "ui":
            raise TypeError(f"samples must be integers, not {a.dtype}")
        if a.size and (a.min() < 0 or a.max() > 0xFFFF):
            raise ValueError("samples must lie in 0..65535")
        a = a.astype(np.uint16)
    return np.ascontiguousarray(a)


def encode(samples, lci=None, *, block_size=None, interval=None, segment_size=None,
           resolution=None):
    """Compresses 1 to MAX_SAMPLES unsigned 16-bit samples into one packet (bytes).

    When the count is not a multiple of the block size the encoder repeats the
    last sample to fill the block: decode with samples=len(samples) to get
    exactly the originals back.
    """
    rec = _c_params(params(lci, block_size=block_size, interval=interval,
                           segment_size=segment_size, resolution=resolution))
    a = _samples(samples)
    if a.size > _native.INT32_MAX:
        raise VorlixError(ERR_LENGTH, "encode")
    bound = _lib.vorlix_encode_bound(a.size, rec)
    _check(bound if bound < 0 else OK, "encode")
    out = np.empty(bound, dtype=np.uint8)
    size = _c.c_int32(0)
    _check(_lib.vorlix_encode_params(a.ctypes.data, a.size, rec, out.ctypes.data, bound,
                                     _c.byref(size)), "encode")
    return out[:size.value].tobytes()
