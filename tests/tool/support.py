"""What the tests of the vorlix command-line tool share: running the built
binary (VORLIX_TOOL), sample, packet and file builders, and the fixtures of
each test (a temporary folder) and of the standard-stream tests.

Packets come from the tool's own encoder and, where installed, from libaec's
`aec` tool as an independent peer.
"""
import fcntl
import io
import math
import os
import pty
import random
import shlex
import shutil
import struct
import subprocess
import tempfile
import termios
import unittest
import wave

TOOL = os.environ.get("VORLIX_TOOL", "vorlix")
AEC = shutil.which("aec")
BUNDLED = os.environ.get("VORLIX_BUNDLED_PACKET", "")


# In a sanitizer build a report must not hide behind an expected exit status.
ENV = dict(os.environ)
for _var in ("ASAN_OPTIONS", "UBSAN_OPTIONS", "TSAN_OPTIONS"):
    ENV[_var] = (ENV.get(_var, "") + ":exitcode=86").lstrip(":")
SANITIZER_WORDS = ("AddressSanitizer", "LeakSanitizer", "ThreadSanitizer", "runtime error:")


def run(args, stdin=b"", cwd=None):
    p = subprocess.run([TOOL] + args, input=stdin, capture_output=True, cwd=cwd, timeout=300, env=ENV)
    err = p.stderr.decode("utf-8", "replace")
    for word in SANITIZER_WORDS:
        if word in err:
            raise AssertionError("sanitizer report for %s:\n%s" % (args, err))
    return p.returncode, p.stdout, err


def u16le(samples):
    return struct.pack("<%dH" % len(samples), *samples)


def from_u16le(data):
    return list(struct.unpack("<%dH" % (len(data) // 2), data))


def signal(n, seed=1):
    """Slow wave with noise, a constant stretch and a burst: drives several options."""
    rnd = random.Random(seed)
    s = [int(30000 + 2000 * math.sin(i / 40.0)) + rnd.randint(-30, 30) for i in range(n)]
    for i in range(n // 4, n // 3):
        s[i] = s[n // 4]
    for i in range(n // 2, min(n, n // 2 + 64)):
        s[i] = rnd.randint(0, 65535)
    return s


def npy_bytes(descr, shape, payload, version=1):
    header = "{'descr': '%s', 'fortran_order': False, 'shape': %s, }" % (descr, shape)
    pre = 10 if version == 1 else 12
    header += " " * ((64 - (pre + len(header) + 1) % 64) % 64) + "\n"
    size = struct.pack("<H", len(header)) if version == 1 else struct.pack("<I", len(header))
    return b"\x93NUMPY" + bytes([version, 0]) + size + header.encode() + payload


def parse_npy(data):
    assert data[:6] == b"\x93NUMPY", data[:10]
    hlen = struct.unpack("<H", data[8:10])[0]
    header = data[10:10 + hlen].decode()
    assert "'<u2'" in header, header
    count = int(header.split("'shape': (")[1].split(",")[0])
    body = data[10 + hlen:]
    assert len(body) == 2 * count, (len(body), count)
    return from_u16le(body)


def wav_bytes(frames, channels=1, bits=16, tag=1, extensible=False):
    """frames: list of tuples of signed ints (one per channel). tag: the format (1 PCM, 3 float, ...), given
    in the sub-format of a WAVE_FORMAT_EXTENSIBLE header when extensible."""
    if bits == 16:
        data = b"".join(struct.pack("<%dh" % channels, *f) for f in frames)
    else:
        data = bytes(len(frames) * channels * (bits // 8))
    align = channels * bits // 8
    fmt = struct.pack("<HHIIHH", 0xFFFE if extensible else tag, channels, 8000, 8000 * align, align, bits)
    if extensible:
        # cbSize, valid bits, channel mask, and the sub-format GUID (its first two bytes the tag).
        fmt += struct.pack("<HHIH", 22, bits, 0, tag) + bytes.fromhex("000000001000800000aa00389b71")
    body = b"WAVE" + b"fmt " + struct.pack("<I", len(fmt)) + fmt
    body += b"LIST" + struct.pack("<I", 3) + b"abc\x00"  # odd chunk with its pad byte
    body += b"data" + struct.pack("<I", len(data)) + data
    return b"RIFF" + struct.pack("<I", len(body)) + body


def space_packet(apid, seq, data, secondary=b"", flag=None, seq_flags=3):
    """A Space Packet; the secondary-header flag follows `secondary` unless given."""
    field = secondary + data
    flag = bool(secondary) if flag is None else flag
    word0 = (apid & 0x7FF) | (0x800 if flag else 0)
    return struct.pack(">HHH", word0, (seq_flags << 14) | (seq & 0x3FFF), len(field) - 1) + field


def parse_wav(data):
    """(channels, bits, rate, signed samples) of a WAV file."""
    with wave.open(io.BytesIO(data)) as w:
        frames = w.readframes(w.getnframes())
        return (w.getnchannels(), 8 * w.getsampwidth(), w.getframerate(),
                list(struct.unpack("<%dh" % (len(frames) // 2), frames)))


def run_on_terminal(args, columns, rows=24):
    """Runs the tool with standard error on a terminal of the given size; what it wrote there."""
    master, slave = pty.openpty()
    fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", rows, columns, 0, 0))
    env = dict(ENV)
    env.pop("COLUMNS", None)
    p = subprocess.Popen([TOOL] + args, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=slave, env=env)
    os.close(slave)
    chunks = b""
    while True:
        try:
            data = os.read(master, 4096)
        except OSError:
            break
        if not data:
            break
        chunks += data
    os.close(master)
    return p.wait(timeout=60), chunks.decode("utf-8", "replace")


def pasted_command(err):
    """The command a note tells the user to paste: its indented line, split as a shell would."""
    lines = [l.strip() for l in err.splitlines() if l.startswith("  vorlix ")]
    assert len(lines) == 1, err
    return shlex.split(lines[0])[1:]


class ToolCase(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="vorlix-tool-")

    def tearDown(self):
        shutil.rmtree(self.dir, ignore_errors=True)

    def path(self, name):
        return os.path.join(self.dir, name)

    def write(self, name, data):
        with open(self.path(name), "wb") as f:
            f.write(data)
        return self.path(name)

    def read(self, name):
        with open(self.path(name), "rb") as f:
            return f.read()

    def encode(self, samples, lci="0x12", extra=()):
        src = self.write("in-%d.raw" % len(samples), u16le(samples))
        rc, out, err = run(["encode", "--lci", lci, src] + list(extra))
        self.assertEqual(rc, 0, err)
        return out

    def assert_fails(self, args, status, message, stdin=b""):
        rc, out, err = run(args, stdin)
        self.assertEqual(rc, status, "%s: %s" % (args, err))
        self.assertIn(message, err)
        self.assertTrue(err.startswith("vorlix: "), err)
        return err

    def leftovers(self):
        return sorted(f for f in os.listdir(self.dir) if ".vorlix-" in f)


# ---- standard streams ------------------------------------------------------

AEC_FLAGS = {"--signed": "-s", "--msb": "-m", "--3byte": "-3", "--no-preprocess": "-N", "--restricted": "-t",
             "--pad-rsi": "-p"}


def storage_of(bits, flags):
    if bits <= 8:
        return 1
    if bits <= 16:
        return 2
    return 3 if bits <= 24 and "--3byte" in flags else 4


def value_range(bits, flags):
    if "--signed" in flags:
        return -(1 << (bits - 1)), (1 << (bits - 1)) - 1
    return 0, (1 << bits) - 1


def pack_values(values, bits, flags):
    """Samples as a standard stream's storage holds them: sign-extended, in the byte order of --msb."""
    size = storage_of(bits, flags)
    order = "big" if "--msb" in flags else "little"
    return b"".join((v & ((1 << (8 * size)) - 1)).to_bytes(size, order) for v in values)


def unpack_values(data, bits, flags):
    size = storage_of(bits, flags)
    order = "big" if "--msb" in flags else "little"
    return [int.from_bytes(data[i:i + size], order, signed="--signed" in flags) for i in range(0, len(data), size)]


def stream_signal(bits, flags, n, seed=1):
    """A slow wave with noise, a flat stretch (zero-block runs), a burst of noise and the ends of the range."""
    lo, hi = value_range(bits, flags)
    rnd = random.Random(seed * 101 + bits)
    span = hi - lo
    noise = max(1, span >> 6)
    s = [min(hi, max(lo, lo + span // 2 + int(span / 3 * math.sin(i / 45.0)) + rnd.randint(-noise, noise)))
         for i in range(n)]
    for i in range(n // 4, n // 3):
        s[i] = s[n // 4]
    for i in range(n // 2, min(n, n // 2 + 40)):
        s[i] = rnd.randint(lo, hi)
    s[-3:] = [lo, hi, lo][:len(s[-3:])]
    return s


def slurp(path):
    with open(path, "rb") as f:
        return f.read()


def fmt_args(bits, block, rsi, flags=()):
    return ["--bits", str(bits), "--block-size", str(block), "--rsi", str(rsi)] + list(flags)


def parse_npy_any(data):
    """(descr, values) of a 1-D .npy file of integers."""
    assert data[:6] == b"\x93NUMPY", data[:10]
    hlen = struct.unpack("<H", data[8:10])[0]
    header = data[10:10 + hlen].decode()
    descr = header.split("'descr': '")[1].split("'")[0]
    count = int(header.split("'shape': (")[1].split(",")[0])
    codes = {"u1": "B", "i1": "b", "u2": "H", "i2": "h", "u4": "I", "i4": "i"}
    body = data[10 + hlen:]
    assert len(body) == int(descr[2]) * count, (len(body), count, descr)
    return descr, list(struct.unpack("<%d%s" % (count, codes[descr[1:]]), body))


class StreamCase(ToolCase):
    def encode_stream(self, values, fargs, name="s.bin"):
        bits = int(fargs[fargs.index("--bits") + 1])
        src = self.write("in.raw", pack_values(values, bits, fargs))
        rc, _, err = run(["encode"] + fargs + [src, "-o", self.path(name)])
        self.assertEqual(rc, 0, err)
        return self.path(name)


def walk_signal(bits, n, seed=1):
    """A random walk within the unsigned n-bit range, quick to make in bulk."""
    rnd = random.Random(seed)
    hi, v, out = (1 << bits) - 1, 1 << (bits - 1), []
    for _ in range(n):
        v = min(hi, max(0, v + rnd.randint(-40, 40)))
        out.append(v)
    return out
