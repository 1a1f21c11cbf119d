# The types of the package vorlix (see its docstrings and docs/python.md).
import enum
from typing import Any, Final, Literal, NamedTuple, TypeAlias, overload

import numpy as np
import numpy.typing as npt
from _typeshed import ReadableBuffer

from ._native import (ERR_ARGUMENT as ERR_ARGUMENT, ERR_BUFFER as ERR_BUFFER,
                      ERR_DAMAGED as ERR_DAMAGED, ERR_DATA as ERR_DATA, ERR_INDEX as ERR_INDEX,
                      ERR_LENGTH as ERR_LENGTH, ERR_LIMIT as ERR_LIMIT,
                      ERR_MISMATCH as ERR_MISMATCH, ERR_NOMEM as ERR_NOMEM,
                      ERR_PARAMS as ERR_PARAMS, ERR_RANGE as ERR_RANGE,
                      ERR_TRUNCATED as ERR_TRUNCATED, MAX_SAMPLES as MAX_SAMPLES, OK as OK,
                      STREAM_WINDOW as STREAM_WINDOW, library_path as library_path,
                      library_version as library_version, strerror as strerror)
from ._streams import (Index as Index, IndexEntry as IndexEntry, StreamDecoder as StreamDecoder,
                       StreamEncoder as StreamEncoder, build_index as build_index,
                       decode_range as decode_range)

__version__: str
__all__ = [
    "decode", "encode", "inspect", "params", "Params", "DecodeReport", "Block", "Inspection",
    "End", "Option", "MAX_SAMPLES", "decode_format", "encode_format", "format_dtype",
    "FMT_SIGNED", "FMT_3BYTE", "FMT_MSB", "FMT_PREPROCESS", "FMT_RESTRICTED", "FMT_PAD_RSI",
    "StreamDecoder", "StreamEncoder", "Index", "IndexEntry", "build_index", "decode_range",
    "STREAM_WINDOW", "VorlixError", "strerror", "library_path", "library_version", "OK",
    "ERR_PARAMS", "ERR_ARGUMENT", "ERR_NOMEM", "ERR_BUFFER", "ERR_LENGTH", "ERR_RANGE",
    "ERR_TRUNCATED", "ERR_DATA", "ERR_INDEX", "ERR_MISMATCH", "ERR_LIMIT", "ERR_DAMAGED",
]

# Anything bytes-like: bytes, bytearray, memoryview, mmap, a NumPy array.
_BytesLike: TypeAlias = ReadableBuffer | npt.NDArray[Any]
# Samples to encode: a one-dimensional array of integers, or ints in a list,
# tuple or range (not bytes, which are refused as raw bytes at run time).
_Samples: TypeAlias = npt.NDArray[np.integer[Any]] | list[int] | tuple[int, ...] | range
# Integers where a number is meant (bools are refused at run time).
_Int: TypeAlias = int | np.integer[Any]
_Lci: TypeAlias = _Int | Params
_Packet: TypeAlias = npt.NDArray[np.uint16]
# A standard stream's samples: uint8 to uint32 or int8 to int32 by the format.
_FormatSamples: TypeAlias = npt.NDArray[np.integer[Any]]

FMT_SIGNED: Final = 1
FMT_3BYTE: Final = 2
FMT_MSB: Final = 4
FMT_PREPROCESS: Final = 8
FMT_RESTRICTED: Final = 16
FMT_PAD_RSI: Final = 32

class VorlixError(ValueError):
    status: int
    message: str
    operation: str | None
    sample: int | None
    report: DecodeReport | None
    verified: int | None
    def __init__(self, status: int, operation: str | None = None, message: str | None = None,
                 sample: int | None = None, report: DecodeReport | None = None,
                 verified: int | None = None) -> None: ...

class End(enum.IntEnum):
    NONE = 0
    CAPACITY = 1
    EXHAUSTED = 2

class Option(enum.IntEnum):
    ZERO = 0
    SECOND = 1
    KSPLIT = 2
    NOCOMP = 3

class Params(NamedTuple):
    block_size: int
    interval: int
    segment_size: int
    resolution: int
    compression_mode: int

class DecodeReport(NamedTuple):
    samples: int
    refs_read: int
    blocks: int
    bytes_consumed: int
    bits_consumed: int
    end: End
    exhaustion_events: int
    complete_samples: int
    cut: bool
    cut_sample: int | None
    zero_fill: bool
    complete_bits: int
    fill_bits: int

class Block(NamedTuple):
    first_sample: int
    samples: int
    bit_offset: int
    bits: int
    option: Option
    k: int | None
    run_blocks: int
    ros: bool
    ref: int | None
    exhausted: bool
    @property
    def label(self) -> str: ...

class Inspection(NamedTuple):
    blocks: list[Block]
    report: DecodeReport
    counts: dict[str, int]

def params(lci: _Lci | None = None, *, block_size: _Int | None = None,
           interval: _Int | None = None, segment_size: _Int | None = None,
           resolution: _Int | None = None) -> Params: ...

# decode: the samples; with report=True or partial=True, (samples, report).
@overload
def decode(packet: _BytesLike, lci: _Lci | None = None, *, block_size: _Int | None = None,
           interval: _Int | None = None, segment_size: _Int | None = None,
           resolution: _Int | None = None, samples: _Int | None = None,
           out: _Packet | None = None, report: Literal[False] = False,
           partial: Literal[False] = False) -> _Packet: ...
@overload
def decode(packet: _BytesLike, lci: _Lci | None = None, *, block_size: _Int | None = None,
           interval: _Int | None = None, segment_size: _Int | None = None,
           resolution: _Int | None = None, samples: _Int | None = None,
           out: _Packet | None = None, report: Literal[True],
           partial: bool = False) -> tuple[_Packet, DecodeReport]: ...
@overload
def decode(packet: _BytesLike, lci: _Lci | None = None, *, block_size: _Int | None = None,
           interval: _Int | None = None, segment_size: _Int | None = None,
           resolution: _Int | None = None, samples: _Int | None = None,
           out: _Packet | None = None, report: bool = False,
           partial: Literal[True]) -> tuple[_Packet, DecodeReport]: ...
@overload
def decode(packet: _BytesLike, lci: _Lci | None = None, *, block_size: _Int | None = None,
           interval: _Int | None = None, segment_size: _Int | None = None,
           resolution: _Int | None = None, samples: _Int | None = None,
           out: _Packet | None = None, report: bool = False,
           partial: bool = False) -> _Packet | tuple[_Packet, DecodeReport]: ...

def encode(samples: _Samples, lci: _Lci | None = None, *, block_size: _Int | None = None,
           interval: _Int | None = None, segment_size: _Int | None = None,
           resolution: _Int | None = None) -> bytes: ...

def inspect(packet: _BytesLike, lci: _Lci | None = None, *, block_size: _Int | None = None,
            interval: _Int | None = None, segment_size: _Int | None = None,
            resolution: _Int | None = None, samples: _Int | None = None) -> Inspection: ...

def format_dtype(bits_per_sample: _Int, flags: _Int = 8) -> np.dtype[Any] | None: ...

# decode_format: the samples; with partial=True, (samples, the damage or None).
@overload
def decode_format(data: _BytesLike, bits_per_sample: _Int, block_size: _Int, rsi: _Int,
                  flags: _Int = 8, *, count: _Int | None = None,
                  out: _FormatSamples | None = None, partial: Literal[False] = False,
                  threads: _Int = 1, index: Index | ReadableBuffer | None = None
                  ) -> _FormatSamples: ...
@overload
def decode_format(data: _BytesLike, bits_per_sample: _Int, block_size: _Int, rsi: _Int,
                  flags: _Int = 8, *, count: _Int | None = None,
                  out: _FormatSamples | None = None, partial: Literal[True],
                  threads: _Int = 1, index: Index | ReadableBuffer | None = None
                  ) -> tuple[_FormatSamples, VorlixError | None]: ...
@overload
def decode_format(data: _BytesLike, bits_per_sample: _Int, block_size: _Int, rsi: _Int,
                  flags: _Int = 8, *, count: _Int | None = None,
                  out: _FormatSamples | None = None, partial: bool = False,
                  threads: _Int = 1, index: Index | ReadableBuffer | None = None
                  ) -> _FormatSamples | tuple[_FormatSamples, VorlixError | None]: ...

# encode_format: the stream; with index=True (or intervals per span), (stream, index).
# (False is an int too; the first overload takes it.)
@overload
def encode_format(samples: _Samples, bits_per_sample: _Int, block_size: _Int,  # type: ignore[misc]
                  rsi: _Int, flags: _Int = 8, *, threads: _Int = 1,
                  index: Literal[False] | None = None) -> bytes: ...
@overload
def encode_format(samples: _Samples, bits_per_sample: _Int, block_size: _Int, rsi: _Int,
                  flags: _Int = 8, *, threads: _Int = 1,
                  index: Literal[True] | _Int) -> tuple[bytes, Index]: ...
