"""A typed program that uses the package as documented: mypy --strict finds
nothing in it, the types it asserts are those the stubs give, and it runs."""

import copy
import importlib.util
from typing import Any, assert_type

import numpy as np
import numpy.typing as npt

import vorlix

Samples = npt.NDArray[np.integer[Any]]


def packets() -> None:
    x = (np.arange(4096) % 1000).astype(np.uint16)
    packet = vorlix.encode(x, 0x22)
    assert_type(packet, bytes)
    assert_type(vorlix.decode(packet, 0x22, samples=4096), npt.NDArray[np.uint16])
    y, report = vorlix.decode(packet, 0x22, report=True)
    assert_type(report, vorlix.DecodeReport)
    assert report.end is vorlix.End.CAPACITY or report.end is vorlix.End.EXHAUSTED
    good, report = vorlix.decode(packet[:-3], 0x22, partial=True)
    cut: int | None = report.cut_sample
    p = vorlix.params(0x22, segment_size=64)
    assert_type(p, vorlix.Params)
    out = np.zeros(4096, np.uint16)
    vorlix.decode(memoryview(packet), p, out=out)
    vorlix.decode(bytearray(packet), block_size=16, interval=64)
    for block in vorlix.inspect(packet, 0x22).blocks:
        label: str = block.label
        k: int | None = block.k
        option: vorlix.Option = block.option
    vorlix.encode([1, 2, 3], block_size=16, interval=64)
    try:
        vorlix.decode(packet[:10], 0x22, samples=4096)
    except vorlix.VorlixError as e:
        status: int = e.status
        where: int | None = e.sample
        damage: vorlix.DecodeReport | None = e.report
        checked: int | None = e.verified
    del y, good, cut, label, k, option, checked


def streams() -> None:
    x = np.arange(10000) % 4096
    stream = vorlix.encode_format(x, 12, 16, 128)
    assert_type(stream, bytes)
    y = vorlix.decode_format(stream, 12, 16, 128, count=x.size)
    assert_type(y, Samples)
    whole = vorlix.decode_format(stream, 12, 16, 128)  # to the end
    good, error = vorlix.decode_format(stream[:-9], 12, 16, 128, partial=True, threads=2)
    assert_type(error, vorlix.VorlixError | None)
    stream, ix = vorlix.encode_format(x, 12, 16, 128, index=True, threads=0)
    assert_type(ix, vorlix.Index)
    saved = bytes(ix)
    ix = vorlix.Index.from_bytes(saved)
    first, end = ix.range_bytes(5000, 100)
    part = vorlix.decode_range(stream[first:end], 5000, 100, index=ix, offset=first)
    entries: list[vorlix.IndexEntry] = list(ix) + ix[1:2]
    bit: int = ix[0].bit_offset
    dt = vorlix.format_dtype(12, vorlix.FMT_PREPROCESS | vorlix.FMT_SIGNED)
    del y, whole, good, part, entries, bit, dt


def chunked() -> None:
    x = (np.arange(20000) % 50000).astype(np.uint16)
    enc = vorlix.StreamEncoder(16, 16, 128, index=True)
    parts = [enc.encode(x[:7000]), enc.flush()]
    twin = enc.copy()
    assert_type(twin, vorlix.StreamEncoder)
    parts += [enc.encode(x[7000:]), enc.end()]
    stream = b"".join(parts)
    dec = vorlix.StreamDecoder(16, 16, 128, count=x.size)
    fork = copy.copy(dec)
    assert_type(fork, vorlix.StreamDecoder)
    got = [dec.decode(stream[:999])]
    samples, error = dec.decode(stream[999:], partial=True)
    got += [samples, dec.end()]
    assert_type(np.concatenate(got), Samples)
    out = np.zeros(1000, np.uint16)
    written, taken = fork.decode_into(stream, out)
    rest: bytes = fork.unused_data
    total: int = fork.samples + written + taken
    index: vorlix.Index = enc.index()
    del error, rest, total, index, twin


def codec() -> None:
    from vorlix.numcodecs import Vorlix

    c = Vorlix(block_size=32, bits=12)
    chunk = c.encode(np.arange(100, dtype=np.uint16))
    c.decode(chunk)


if __name__ == "__main__":
    packets()
    streams()
    chunked()
    if importlib.util.find_spec("numcodecs"):
        codec()
    print("ran")
