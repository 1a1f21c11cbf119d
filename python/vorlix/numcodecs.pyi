# The types of vorlix.numcodecs, the codec for Zarr and other numcodecs users.
import struct
from typing import Any, Final

from numcodecs.abc import Codec  # type: ignore[import]

from vorlix import DecodeReport, VorlixError

MAGIC: Final[bytes]
VERSION: Final[int]
HEADER: Final[struct.Struct]
CRC: Final[struct.Struct]
HEADER_CRC: Final[int]

class ChunkError(VorlixError):
    def __init__(self, status: int, operation: str = "Vorlix.decode", message: str | None = None,
                 sample: int | None = None, report: DecodeReport | None = None,
                 verified: int | None = None) -> None: ...

class Vorlix(Codec):  # type: ignore[misc]
    codec_id: str
    block_size: int
    rsi: int
    preprocess: bool
    bits: int | None
    checksum: bool
    def __init__(self, block_size: int = 16, rsi: int = 128, preprocess: bool = True,
                 bits: int | None = None, checksum: bool = True) -> None: ...
    def encode(self, buf: Any) -> bytes: ...
    def decode(self, buf: Any, out: Any = None) -> Any: ...
