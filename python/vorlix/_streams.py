"""Standard streams of any size: chunked decoding and encoding in constant
memory, the index of a stream's reference sample intervals and the decoding
of any range by it, and one stream coded on several threads.

    >>> dec = vorlix.StreamDecoder(16, 16, 128, count=n)
    >>> for piece in pieces:
    ...     use(dec.decode(piece))                # the samples piece completes
    >>> use(dec.end())                            # raises if the stream was cut
    >>> stream, ix = vorlix.encode_format(x, 16, 16, 128, index=True)
    >>> y = vorlix.decode_range(stream, 10**6, 5000, index=ix)
    >>> y = vorlix.decode_format(stream, 16, 16, 128, count=n, threads=8)

The names are the package's (vorlix.StreamDecoder, ...); this module only
holds them.
"""

import collections as _collections
import operator as _operator
import sys as _sys

import numpy as _np

from . import (_MAX_COUNT, _MAX_SAMPLES_PER_BYTE, ERR_ARGUMENT, ERR_DATA, ERR_LENGTH, ERR_LIMIT,
               ERR_MISMATCH, ERR_TRUNCATED, FMT_3BYTE, FMT_MSB, FMT_PREPROCESS, FMT_SIGNED, OK,
               VorlixError, _count, _ext, _format_damage, _format_record, _format_result,
               _format_samples, _format_status, _integer, _range_error, decode_format,
               format_dtype)

__all__ = ["StreamDecoder", "StreamEncoder", "Index", "IndexEntry", "build_index",
           "decode_range"]

_STORAGE_FLAGS = FMT_MSB | FMT_3BYTE
# The most samples the library's chunked decoder takes as a count.
_CHUNKED_MAX_COUNT = (2**64 - 1) // 8
_NEED_INPUT, _OUTPUT_FULL = _ext.NEED_INPUT, _ext.OUTPUT_FULL


# ---- Arguments -------------------------------------------------------------

def index_stride(index, operation, name="index"):
    """The library's index stride for index= of a call that makes an index
    (or name=, build_index's stride): None or False for none (0), True for
    spans of at least 65536 samples, or a number of intervals per span."""
    if index is None or index is False:
        return 0
    if index is True:
        return _ext.INDEX_AUTO
    if isinstance(index, _np.bool_):
        return index_stride(bool(index), operation, name)
    try:
        n = _operator.index(index)
    except TypeError:
        raise TypeError(f"{operation}: {name} must be True, False, None or a number of "
                        f"intervals per span, not {type(index).__name__}") from None
    if n < 1:
        raise ValueError(f"{operation}: {name} must be at least 1 interval per span, not {n}")
    if n >= _ext.INDEX_AUTO:
        raise ValueError(f"{operation}: {name} is too large: {n} intervals per span (at most "
                         f"{_ext.INDEX_AUTO - 1})")
    return n


def _nonnegative(name, value):
    v = _integer(name, value)
    if v < 0:
        raise ValueError(f"{name} must not be negative")
    return v


def _describe(fmt):
    bits, j, rsi, flags = fmt
    return f"{bits}-bit samples, J {j}, RSI {rsi}, flags {flags}"


def _same_stream_format(a, b):
    """Whether two formats describe the same stream: how samples lie in
    memory (FMT_MSB, FMT_3BYTE) is not the stream's business."""
    return tuple(a[:3]) == tuple(b[:3]) and (a[3] & ~_STORAGE_FLAGS) == (b[3] & ~_STORAGE_FLAGS)


def _as_index(index, operation):
    if isinstance(index, Index):
        return index
    if isinstance(index, str):
        raise TypeError(f"{operation}: index must be a vorlix.Index or its serialised bytes, "
                        f"not str")
    return Index.from_bytes(index, operation)


def _bytes(data):
    """data as a flat memoryview of bytes."""
    view = memoryview(data)
    if not view.c_contiguous:
        view = memoryview(view.tobytes())
    return view.cast("B")


def zero_after(data, bit):
    """Whether every bit of data (bytes-like) from bit on is 0: the zero
    fill of an encoder, or nothing."""
    view = _bytes(data)
    byte = bit // 8
    if byte >= len(view):
        return True
    if view[byte] & (0xFF >> bit % 8):
        return False
    return not _np.frombuffer(view[byte + 1:], _np.uint8).any()


def _check_format(ix, fmt, operation):
    if fmt is not None and not _same_stream_format(fmt, ix.format):
        raise VorlixError(ERR_MISMATCH, operation,
                          f"the index is of another format ({_describe(ix.format)}) than the one "
                          f"given ({_describe(fmt)})")


# ---- Samples as the library stores them ------------------------------------

def _storage(fmt):
    bits, _, _, flags = fmt
    return 1 if bits <= 8 else 2 if bits <= 16 else 3 if bits <= 24 and flags & FMT_3BYTE else 4


def _from_storage(raw, fmt, out=None):
    """Samples the library wrote in fmt's storage (raw bytes, uint8) as the
    format's natural dtype in native order, into out when given."""
    bits, _, _, flags = fmt
    width, signed = _storage(fmt), bool(flags & FMT_SIGNED)
    dt = format_dtype(bits, flags)
    if width == 3:
        b = raw.reshape(-1, 3)
        if flags & FMT_MSB:
            b = b[:, ::-1]
        v = b[:, 0].astype(_np.uint32) | b[:, 1].astype(_np.uint32) << 8 | \
            b[:, 2].astype(_np.uint32) << 16
        if signed:
            v = (v ^ 0x800000).astype(_np.int32) - 0x800000
        samples = v.astype(dt)
    else:
        samples = raw.view(dt.newbyteorder(">" if flags & FMT_MSB else "<")).astype(dt)
    if out is None:
        return samples
    out[:samples.size] = samples
    return out[:samples.size]


def _host_format(fmt):
    """fmt with the host's memory layout, as the package hands it to the
    library (see _format_record)."""
    return (*fmt[:3], fmt[3] & ~_STORAGE_FLAGS | (FMT_MSB if _sys.byteorder == "big" else 0))


def _native_out(fmt, out):
    """out as the library may fill it for fmt, or None when the library's
    storage for fmt is not native (the samples are then converted into out)."""
    width = _storage(fmt)
    foreign = width == 3 or (width > 1 and bool(fmt[3] & FMT_MSB) != (_sys.byteorder == "big"))
    return None if foreign else out


def _decoded(samples, fmt, out):
    """The library's samples for fmt (an index's format) as arrays of the
    natural dtype."""
    if samples.dtype == _np.uint8 and format_dtype(fmt[0], fmt[3]) != _np.uint8:
        return _from_storage(samples, fmt, out)
    if out is not None and samples.base is not out and samples is not out:
        out[:samples.size] = samples
        return out[:samples.size]
    return samples


# ---- The index -------------------------------------------------------------

IndexEntry = _collections.namedtuple("IndexEntry", "bit_offset first_sample")


def _index_from_bytes(data):
    return Index.from_bytes(data)


def _info_field(i, doc):
    return property(lambda self: self._info()[i], doc=doc)


class Index(_ext.IndexBase):
    """The index of one stream: where every stride-th reference sample
    interval begins, with a CRC-32C of the bytes of each span of intervals,
    the stream's format, its sample count and where it ends.

    Made by build_index, by encode_format(..., index=True), by a
    StreamEncoder or StreamDecoder built with index=, or read back with
    Index.from_bytes from its serialised form (bytes(index)), which is the
    same on every machine and may be stored beside the stream. An index is
    read-only: threads may share one. It pickles (as its serialised form).

    len(index) is the number of spans, index[e] an IndexEntry(bit_offset,
    first_sample) of span e.
    """
    __slots__ = ()

    @staticmethod
    def from_bytes(data, operation="Index.from_bytes"):
        """The index whose serialised form data is; VorlixError (ERR_INDEX)
        for bytes that are not a whole index of a known version."""
        ix, status = _ext.index_read(data)
        if status != OK:
            raise VorlixError(status, operation)
        return ix

    format = _info_field(0, "(bits_per_sample, block_size, rsi, flags) of the stream.")
    samples = _info_field(1, "The samples of the stream.")
    intervals = _info_field(2, "Its reference sample intervals.")
    stream_bits = _info_field(4, "The bit where the stream's last block ends.")
    stream_bytes = _info_field(5, "The stream's length: the bytes that hold its bits.")
    stride = _info_field(6, "Intervals per span.")
    version = _info_field(7, "The version of the serialised form.")

    def __len__(self):
        return self._info()[3]

    def __getitem__(self, entry):
        if isinstance(entry, slice):
            return [self[e] for e in range(*entry.indices(len(self)))]
        e = _integer("span", entry)
        n = len(self)
        if e < 0:
            e += n
        if not 0 <= e < n:
            raise IndexError(f"span {entry} of an index of {n} spans")
        status, bit, first = self._entry(e)
        if status != OK:
            raise VorlixError(status, "Index")
        return IndexEntry(bit, first)

    def __iter__(self):
        return (self[e] for e in range(len(self)))

    def range_bytes(self, first, count):
        """(first_byte, end_byte): the bytes of the stream that decoding
        count samples from sample first on reads (decode_range(window,
        first, count, index=..., offset=first_byte) with window those
        bytes)."""
        first, count = _nonnegative("first", first), _nonnegative("count", count)
        status, a, b = self._range_bytes(first, count)
        if status == ERR_LENGTH:
            raise _past_end(self, first, count, "Index.range_bytes")
        if status != OK:
            raise VorlixError(status, "Index.range_bytes")
        return a, b

    def __bytes__(self):
        return self.to_bytes()

    def __reduce__(self):
        return _index_from_bytes, (self.to_bytes(),)

    def __eq__(self, other):
        if not isinstance(other, Index):
            return NotImplemented
        return self.to_bytes() == other.to_bytes()  # the serialised form is canonical

    def __hash__(self):
        return hash(self.to_bytes())

    def __repr__(self):
        info = self._info()
        return (f"<vorlix.Index of {info[1]} samples ({_describe(info[0])}): {info[3]} spans of "
                f"{info[6]} intervals, {info[5]} stream bytes>")


_ext.configure_streams(Index)


def _past_end(ix, first, count, operation):
    return VorlixError(ERR_LENGTH, operation,
                       f"samples {first} to {first + count - 1} pass the stream's end: its index "
                       f"holds {ix.samples} samples")


def probe_count(data, count):
    """count as the library is asked for it on data: a count that no stream
    of data's length holds decodes, up to where the stream ends, as the
    least such count does, and that one every call takes."""
    if count is None:
        return None
    try:
        most = memoryview(data).nbytes * _MAX_SAMPLES_PER_BYTE
    except TypeError:  # no bytes: the library's call names what data must be
        return count
    return min(count, most + 1)


def _first_damage(data, record, count):
    """Where a stream that the library refused as damaged or cut stops
    being data: (status, first sample that is not data, its bit), from one
    pass of the chunked decoder in pieces (constant memory)."""
    dec = _ext.DecoderBase()
    status = dec._open(record, probe_count(data, count), 0)
    view = _bytes(data)
    piece = 1 << 20
    for start in range(0, len(view), piece):
        _, status, _ = dec._feed(view[start:start + piece])
        if status != _NEED_INPUT:
            break
    else:
        _, status = dec._end()
    samples, _, _, bit = dec._progress()
    return status, samples, bit


def build_index(data, bits_per_sample, block_size, rsi, flags=FMT_PREPROCESS, *, count=None,
                stride=None):
    """The Index of a stream held in memory (bytes-like), in one pass.

    count: the stream's samples when known (pass it: a final zero-block run
    and the last block's fill decode as samples too otherwise); None reads
    to the stream's end, the first block that its bits do not hold. stride:
    intervals per span (1: every interval), None for spans of at least
    65536 samples. A damaged or cut stream raises VorlixError (ERR_DATA,
    ERR_TRUNCATED) naming the first sample that is not data.
    """
    record = _format_record(bits_per_sample, block_size, rsi, flags)
    if count is not None:
        count = _count(count)
    spans = _ext.INDEX_AUTO if stride is None else index_stride(_integer("stride", stride),
                                                                 "build_index", "stride")
    ix, status = _ext.index_build(data, record, probe_count(data, count), spans)
    if status == OK:
        return ix
    if status in (ERR_TRUNCATED, ERR_DATA):
        found, sample, bit = _first_damage(data, record, count)
        if found == status:
            raise _format_damage(status, sample, count, "build_index", bit)
    raise _format_status(status, "build_index", bits_per_sample, block_size, rsi, flags)


# ---- Decoding by an index --------------------------------------------------

def _span_samples(ix):
    _, j, rsi, _ = ix.format
    return j * rsi * ix.stride


def _failing_span(ix, data, offset, first, count):
    """The first span of samples [first, first + count) whose decode by the
    index fails, and its status; (None, OK) when none does. Each span is
    decoded on its own, so that the one at fault is known."""
    span = _span_samples(ix)
    for e in range(first // span, (first + count - 1) // span + 1):
        a, b = max(first, e * span), min(first + count, (e + 1) * span)
        _, status = _ext.format_decode_range(ix, data, offset, a, b - a, None)
        if status != OK:
            return e, status
    return None, OK


def _length_disagrees(ix, data, whole):
    """Whether data, from the stream's first byte on, is known by its length
    not to be the indexed stream: shorter when it is the whole stream, or
    with bytes other than zero fill after the index's end. None when it
    cannot tell (a window that ends before the stream does)."""
    view = _bytes(data)
    end = ix.stream_bytes
    if len(view) < end:
        return True if whole else None
    return bool(_np.frombuffer(view[end:], _np.uint8).any())


def _span_mismatch(ix, e, first_read, length_disagrees, nbytes, operation, start):
    """The error for span e, which fails its check against the index
    (first_read: no span was verified before it; start: the first sample
    asked for, from which the samples verified before it count)."""
    span = _span_samples(ix)
    a, b = e * span, min((e + 1) * span, ix.samples) - 1
    which = f"span {e} (samples {a} to {b})"
    # The index's own sum held when it was read: a span that fails its sum
    # is damage in the stream, unless the stream is not the one indexed.
    if length_disagrees:
        message = (f"the index does not belong to this stream: the stream has {nbytes} bytes, "
                   f"the index's {ix.stream_bytes}, and {which} disagrees with it")
    elif length_disagrees is None and first_read:
        message = (f"{which} disagrees with the index: the stream is damaged there, or the index "
                   f"is of another stream")
    else:
        message = f"the stream is damaged in {which}: its bytes disagree with their sum in the index"
    return VorlixError(ERR_MISMATCH, operation, message, max(a, start), verified=max(a, start) - start)


def _index_error(status, ix, operation, first=0, count=0, data=None, offset=0, whole=False):
    """The error for a status of a decode by an index: with data, the span
    at fault is found and named."""
    if data is not None and status in (ERR_MISMATCH, ERR_TRUNCATED) and count:
        e, found = _failing_span(ix, data, offset, first, count)
        if found == ERR_MISMATCH:
            disagrees = _length_disagrees(ix, data, whole) if offset == 0 else None
            return _span_mismatch(ix, e, e == first // _span_samples(ix), disagrees,
                                  memoryview(data).nbytes, operation, first)
        if found == ERR_TRUNCATED:
            a, b = ix.range_bytes(first, count)
            end = offset + memoryview(data).nbytes
            at = max(first, e * _span_samples(ix))
            return VorlixError(status, operation,
                               f"the data ends at byte {end} of the stream, before byte {b}: the "
                               f"range needs bytes {a} to {b} (span {e}, from sample {at}, runs "
                               f"past its end)", at, verified=at - first)
    if status == ERR_MISMATCH:
        return VorlixError(status, operation, "the stream disagrees with its index")
    if status == ERR_LENGTH:
        return _past_end(ix, first, count, operation)
    if data is not None and status in (ERR_TRUNCATED, ERR_ARGUMENT):
        a, b = ix.range_bytes(first, count)
        end = offset + memoryview(data).nbytes
        if status == ERR_TRUNCATED:
            return VorlixError(status, operation,
                               f"the data ends at byte {end} of the stream, before byte {b}: the "
                               f"range needs bytes {a} to {b}")
        if offset > a:
            return VorlixError(status, operation,
                               f"the data begins at byte {offset} of the stream, after byte {a}: "
                               f"the range needs bytes {a} to {b}")
    return VorlixError(status, operation)


def decode_range(data, first, count, bits_per_sample=None, block_size=None, rsi=None,
                 flags=FMT_PREPROCESS, *, index=None, offset=0, out=None):
    """Decodes count samples from sample first on.

    With index= (an Index, or its serialised bytes) only the spans of
    intervals that hold the range are read, each verified by its sum in the
    index: a damaged stream raises VorlixError (ERR_MISMATCH) naming the
    span at fault (span i, samples a to b; error.sample is where it or the
    range begins, error.verified the samples of the range before it), and
    so does an index of another stream or format; never a wrong sample. data holds the stream
    from byte offset on: the whole stream, or a window holding at least the
    bytes index.range_bytes(first, count) names. The format, when given, must
    be the index's. A range past the stream's end raises ERR_LENGTH.

    Without an index the format is needed, and the stream is decoded from
    its start up to the range (as decode_format with count=first + count).

    Returns an array of the format's dtype (into out when given: a view of
    it).
    """
    first, count = _nonnegative("first", first), _nonnegative("count", count)
    fmt = None
    if bits_per_sample is not None or block_size is not None or rsi is not None:
        fmt = (bits_per_sample, block_size, rsi, flags)
        _format_record(*fmt)  # refuses what is no format
    if index is None:
        if fmt is None:
            raise TypeError("decode_range needs index= (a vorlix.Index or its serialised bytes), "
                            "or the stream's format to decode it from its start")
        if offset:
            raise ValueError("decode_range: a window of the stream (offset=) needs index=")
        if first + count > _MAX_COUNT:
            raise ValueError(f"decode_range: first + count is too large: {first} + {count} "
                             f"(a stream holds at most 2**64 - 1 samples)")
        try:
            whole = decode_format(data, *fmt, count=first + count)
        except VorlixError as e:  # the call made is decode_range
            raise VorlixError(e.status, "decode_range", e.message, e.sample, e.report,
                              e.verified) from None
        if out is not None:
            return _decoded(whole[first:], fmt, out)
        return whole[first:].copy() if first else whole
    ix = _as_index(index, "decode_range")
    _check_format(ix, fmt, "decode_range")
    if first + count > ix.samples:
        raise _past_end(ix, first, count, "decode_range")
    offset = _nonnegative("offset", offset)
    samples, status = _ext.format_decode_range(ix, data, offset, first, count,
                                               _native_out(ix.format, out))
    if status != OK:
        raise _index_error(status, ix, "decode_range", first, count, data, offset, whole=False)
    return _decoded(samples, ix.format, out)


def decode_threads(data, record, fmt, count, out, partial, threads, index):
    """decode_format on threads, or by an index (see decode_format)."""
    ix = None
    if index is not None:
        ix = _as_index(index, "decode_format")
        _check_format(ix, fmt, "decode_format")
    if count is None:
        count = len(out) if out is not None else ix.samples
    count = _nonnegative("count", count)
    if ix is not None and count > ix.samples:
        raise _past_end(ix, 0, count, "decode_format")
    lib_fmt = _host_format(fmt) if ix is None else ix.format
    samples, status, complete = _ext.format_decode_threads(data, record, ix, count,
                                                           _native_out(lib_fmt, out), threads)
    if ix is not None and status != OK:
        # By an index only the spans that pass their check are data: the
        # span at fault is found, and partial= gets the verified ones before it.
        error = _index_error(status, ix, "decode_format", 0, count, data, whole=True)
        if not partial:
            raise error
        good = error.verified or 0
        if good:
            return decode_range(data, 0, good, index=ix, out=out), error
        return _np.zeros(0, format_dtype(fmt[0], fmt[3])), error
    if status not in (OK, ERR_TRUNCATED, ERR_DATA):
        raise _format_status(status, "decode_format", *fmt)
    if samples.dtype == _np.uint8 and format_dtype(lib_fmt[0], lib_fmt[3]) != _np.uint8:
        samples = _from_storage(samples[:complete * _storage(lib_fmt)], lib_fmt, out)
    elif out is not None and samples.base is not out and samples is not out:
        samples = _decoded(samples, lib_fmt, out)
    return _format_result(samples, status, complete, count, partial)


# ---- Chunked decoding ------------------------------------------------------

def _coder_index(coder, ready, name, when):
    """The index a chunked coder built, once it is ready."""
    if not ready:
        raise ValueError(f"{name}.index: the index is ready {when}")
    ix, status = coder._index()
    if status != OK:
        raise VorlixError(status, f"{name}.index", "this coder builds no index (pass index=True)"
                          if status == ERR_ARGUMENT else None)
    return ix


class StreamDecoder(_ext.DecoderBase):
    """Decodes one stream fed in pieces of any size (down to one byte), in a
    memory that does not grow with the stream (about 100 KiB).

    The format as for decode_format. count: the samples to decode (pass it
    when known); None reads to the stream's end, the first block that its
    bits do not hold (or that is all zero fill). index=True (or a number of
    intervals per span) also builds the stream's Index, for index() once the
    stream has ended soundly.

    decode(piece) returns the samples that the bytes so far complete, as an
    array of format_dtype(n, flags), and never a sample of a block whose
    bits have not all arrived; decode_into(piece, out) writes them into an
    array of the caller's instead; end() says that the stream has no more
    bytes.
    The samples are exactly those of decode_format for every way of cutting
    the stream. A stream cut short raises VorlixError (ERR_TRUNCATED) at
    end(), a damaged one (ERR_DATA) as soon as the damage arrives; its sample
    is the first sample that is not data, and its message names where in
    the stream that block begins. Every later call raises the same error.
    partial=True returns (samples, error or None) instead of raising.

    Once count samples are out, the stream's further bytes are not read:
    they gather in unused_data. One object serves one thread at a time (it
    locks itself against a second); pieces of 2 KB and more are decoded with
    the GIL released.
    """
    __slots__ = ("_count", "_dtype", "_error", "_state", "unused_data")

    def __init__(self, bits_per_sample, block_size, rsi, flags=FMT_PREPROCESS, *, count=None,
                 index=None):
        record = _format_record(bits_per_sample, block_size, rsi, flags)
        self._count = None if count is None else _count(count)
        if self._count is not None and self._count > _CHUNKED_MAX_COUNT:
            raise ValueError(f"StreamDecoder: count is too large: {self._count} (a chunked "
                             f"decoder takes at most {_CHUNKED_MAX_COUNT} samples)")
        self._dtype = format_dtype(bits_per_sample, flags)
        self._error = None
        self._state = "open"  # "eof" once every sample is out, "ended" after end()
        self.unused_data = b""
        status = self._open(record, self._count, index_stride(index, "StreamDecoder"))
        if status != OK:
            raise _format_status(status, "StreamDecoder", bits_per_sample, block_size, rsi, flags)

    @property
    def count(self):
        """The samples to decode, or None (to the stream's end)."""
        return self._count

    @property
    def dtype(self):
        return self._dtype

    @property
    def samples(self):
        """The samples given out so far."""
        return self._progress()[0]

    @property
    def bytes_in(self):
        """The stream bytes read so far (those in unused_data not counted)."""
        return self._progress()[1]

    @property
    def eof(self):
        """Whether the stream has ended soundly: every sample is out."""
        return self._state != "open" and self._error is None

    def _empty(self):
        return _np.zeros(0, self._dtype)

    def _fail(self, status, operation):
        samples, _, _, bit = self._progress()
        self._error = _format_damage(status, samples, self._count, operation, bit) \
            if status in (ERR_TRUNCATED, ERR_DATA, ERR_LIMIT) else VorlixError(status, operation)
        return self._error

    @staticmethod
    def _result(samples, error, partial):
        if partial:
            return samples, error
        if error is not None:
            raise error
        return samples

    def decode(self, data, *, partial=False):
        """The samples that data (the stream's next bytes, bytes-like)
        completes. Raises VorlixError for damage (see the class)."""
        if self._error is not None:
            return self._result(self._empty(), self._error, partial)
        if self._state == "ended":
            raise ValueError("StreamDecoder.decode after end()")
        if self._state == "eof":
            self.unused_data += bytes(data)
            return self._result(self._empty(), None, partial)
        samples, status, taken = self._feed(data)
        error = None
        if status == OK:
            self._state = "eof"
            self.unused_data = bytes(_bytes(data)[taken:])
        elif status != _NEED_INPUT:
            error = self._fail(status, "StreamDecoder.decode")
        return self._result(samples, error, partial)

    def decode_into(self, data, out, *, partial=False):
        """As decode, into out (a writable contiguous array of the format's
        dtype) instead of a new array: returns (samples written, bytes of
        data taken). When out fills first, pass data[taken:] again; once
        every sample is out, the bytes left are kept in unused_data and
        count as taken. A loop over one array of results decodes a stream of
        any size without allocating. On damage, VorlixError as for decode,
        its sample telling how many of the samples written are data (those
        before it); partial=True returns (written, taken, error or None)."""
        if self._error is not None:
            return self._into_result(0, 0, self._error, partial)
        if self._state == "ended":
            raise ValueError("StreamDecoder.decode_into after end()")
        if self._state == "eof":
            rest = bytes(_bytes(data))
            self.unused_data += rest
            return self._into_result(0, len(rest), None, partial)
        status, written, taken = self._feed_into(data, out)
        error = None
        if status == OK:
            self._state = "eof"
            rest = _bytes(data)
            self.unused_data = bytes(rest[taken:])
            taken = len(rest)
        elif status not in (_NEED_INPUT, _OUTPUT_FULL):
            error = self._fail(status, "StreamDecoder.decode_into")
        return self._into_result(written, taken, error, partial)

    @staticmethod
    def _into_result(written, taken, error, partial):
        if partial:
            return written, taken, error
        if error is not None:
            raise error
        return written, taken

    def end(self, *, partial=False):
        """The stream has no more bytes: the samples left, if any. Raises
        VorlixError when the stream was cut short (ERR_TRUNCATED)."""
        if self._error is not None:
            return self._result(self._empty(), self._error, partial)
        if self._state == "ended":
            return self._result(self._empty(), None, partial)
        samples, status = self._end()
        error = None
        if status == OK:
            self._state = "ended"
        else:
            error = self._fail(status, "StreamDecoder.end")
        return self._result(samples, error, partial)

    def copy(self):
        """A copy of the decoder as it stands, as zlib's decompressors have:
        bytes taken, samples given out, a block half arrived, unused_data, an
        error that stays, the index being built. The copy and the original
        go on independently; fed the same bytes, both give out the same
        samples."""
        new = self._clone()
        new._count, new._dtype, new._error = self._count, self._dtype, self._error
        new._state, new.unused_data = self._state, self.unused_data
        return new

    __copy__ = copy

    def __deepcopy__(self, memo):
        return self.copy()

    def index(self):
        """The Index of the stream read, once it has ended soundly (index=
        given)."""
        return _coder_index(self, self._state != "open" and self._error is None, "StreamDecoder",
                            "once the stream has ended soundly")


# ---- Chunked encoding ------------------------------------------------------

class StreamEncoder(_ext.EncoderBase):
    """Encodes one stream from samples fed in pieces of any size, in a
    memory that does not grow with the stream (one interval of samples and
    its code, at most about 2 MiB).

    The format as for encode_format. encode(samples) returns the stream's
    bytes coded so far (samples are coded an interval at a time, so the
    bytes lag the samples); flush() gives out every whole byte of what is
    fed (the stream stays the same); end() the rest, zero fill to the byte.
    The bytes joined are exactly encode_format's for every way of cutting
    the samples. A sample outside the n-bit range raises VorlixError
    (ERR_RANGE) naming it by its place in the stream; the stream is then of
    no use, and every later call raises the same error. index=True (or a
    number of intervals per span) also builds the stream's Index, for
    index() after end().
    """
    __slots__ = ("_bits", "_flags", "_dtype", "_error", "_ended", "_fed")

    def __init__(self, bits_per_sample, block_size, rsi, flags=FMT_PREPROCESS, *, index=None):
        record = _format_record(bits_per_sample, block_size, rsi, flags)
        self._bits, self._flags = bits_per_sample, flags
        self._dtype = format_dtype(bits_per_sample, flags)
        self._error = None
        self._ended = False
        self._fed = 0
        status = self._open(record, index_stride(index, "StreamEncoder"))
        if status != OK:
            raise _format_status(status, "StreamEncoder", bits_per_sample, block_size, rsi, flags)

    @property
    def dtype(self):
        return self._dtype

    @property
    def samples(self):
        """The samples fed so far."""
        return self._fed

    @property
    def bytes_out(self):
        """The stream bytes given out so far."""
        return self._progress()[2]

    def _check(self, operation):
        if self._error is not None:
            raise self._error
        if self._ended:
            raise ValueError(f"StreamEncoder.{operation} after end()")

    def _done(self, stream, status, operation):
        if status != OK and status != _NEED_INPUT:
            self._error = VorlixError(status, f"StreamEncoder.{operation}")
            raise self._error
        return stream

    def encode(self, samples):
        """Feeds samples (a one-dimensional array-like of integers, as for
        encode_format); returns the stream bytes that are ready."""
        self._check("encode")
        try:
            a = _format_samples(samples, self._bits, self._flags, self._fed,
                                "StreamEncoder.encode")
        except VorlixError as e:
            self._error = e
            raise
        # Checked here, not left to the library: it finds a sample out of
        # range only when it codes its interval, a call or more later.
        if a.size and a.itemsize * 8 != self._bits:
            error = _range_error(a, self._bits, bool(self._flags & FMT_SIGNED), self._fed,
                                 "StreamEncoder.encode")
            if error:
                self._error = error
                raise error
        stream, status, _ = self._feed(a)
        self._fed += a.size
        return self._done(stream, status, "encode")

    def flush(self):
        """Codes every whole interval held and returns every whole byte of
        the stream so far."""
        self._check("flush")
        return self._done(*self._flush(), "flush")

    def end(self):
        """No more samples: the rest of the stream."""
        self._check("end")
        stream = self._done(*self._end(), "end")
        self._ended = True
        return stream

    def copy(self):
        """A copy of the encoder as it stands (samples held, an error that
        stays, the index being built); fed the same samples, the copy and
        the original give out the same stream bytes."""
        new = self._clone()
        new._bits, new._flags, new._dtype = self._bits, self._flags, self._dtype
        new._error, new._ended, new._fed = self._error, self._ended, self._fed
        return new

    __copy__ = copy

    def __deepcopy__(self, memo):
        return self.copy()

    def index(self):
        """The Index of the stream written, after end() (index= given)."""
        return _coder_index(self, self._ended, "StreamEncoder", "after end()")
