# The types of vorlix._native, which finds and loads the library.
from typing import Final

from . import _vorlix as _vorlix

ENV_VAR: Final[str]
SONAME: Final[str]
ABI_MAJOR: Final[int]
MAX_SAMPLES: Final = 32768
INT32_MAX: Final[int]
INT32_MIN: Final[int]
OK: Final = 0
ERR_PARAMS: Final = -1
ERR_ARGUMENT: Final = -2
ERR_NOMEM: Final = -3
ERR_BUFFER: Final = -4
ERR_LENGTH: Final = -5
ERR_RANGE: Final = -6
ERR_TRUNCATED: Final = -7
ERR_DATA: Final = -8
ERR_INDEX: Final = -9
ERR_MISMATCH: Final = -10
ERR_LIMIT: Final = -11
STREAM_WINDOW: Final = 65536
ERR_DAMAGED: Final = -100

library_path: str
library_version: str

def strerror(status: int) -> str: ...
