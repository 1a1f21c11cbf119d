"""Mistakes the stubs let mypy catch: each line that ends in an error comment
must draw an error containing the comment's text, and no other line any."""

import numpy as np

import vorlix

x = np.arange(100, dtype=np.uint16)
packet = vorlix.encode(x, 0x22)
stream = vorlix.encode_format(x, 16, 16, 128)

vorlix.decode("packet.pkt", 0x22)  # error: No overload variant of "decode" matches argument types "str", "int"
vorlix.decode(packet, lci="0x22")  # error: No overload variant of "decode" matches argument types "bytes", "str"
vorlix.decode(packet, 0x22).cut  # error: "ndarray[Any, dtype[unsignedinteger[_16Bit]]]" has no attribute "cut"
vorlix.decode(packet, 0x22, report=True).size  # error: "Tuple[ndarray[Any, dtype[unsignedinteger[_16Bit]]], DecodeReport]" has no attribute "size"
vorlix.encode(np.zeros(100), 0x22)  # error: Argument 1 to "encode" has incompatible type "ndarray[Any, dtype[floating[_64Bit]]]"
vorlix.encode([0.5, 1.5], 0x22)  # error: List item 0 has incompatible type "float"; expected "int"
vorlix.encode(x.tobytes(), 0x22)  # error: Argument 1 to "encode" has incompatible type "bytes"
vorlix.decode_format(stream, "16", 16, 128)  # error: No overload variant of "decode_format" matches argument types "bytes", "str", "int", "int"
vorlix.decode_format(stream, 16, 16, 128, partial=True).dtype  # error: "Tuple[ndarray[Any, dtype[integer[Any]]], Optional[VorlixError]]" has no attribute "dtype"
ix: vorlix.Index = vorlix.encode_format(x, 16, 16, 128)  # error: Incompatible types in assignment (expression has type "bytes", variable has type "Index")
vorlix.Index.from_bytes(vorlix.build_index(stream, 16, 16, 128))  # error: Argument 1 to "from_bytes" of "Index" has incompatible type "Index"
vorlix.StreamDecoder(16, 16, 128, cnt=100)  # error: Unexpected keyword argument "cnt" for "StreamDecoder"
vorlix.StreamEncoder(16, 16, 128).encode(b"\x00\x01")  # error: Argument 1 to "encode" of "StreamEncoder" has incompatible type "bytes"
vorlix.FMT_SIGNED = 2  # error: Cannot assign to final name "FMT_SIGNED"

try:
    vorlix.decode_format(stream[:5], 16, 16, 128, count=100)
except vorlix.VorlixError as e:
    print(e.sample + 1)  # error: Unsupported operand types for + ("None" and "int")
    print(e.report.cut)  # error: Item "None" of "Optional[DecodeReport]" has no attribute "cut"
