// The sample file formats of sample_files.hpp; the range check of raw
// samples runs on whole vectors, since encode checks every sample it reads.
#include "sample_files.hpp"

#include <algorithm>
#include <bit>
#include <cstring>
#include <optional>

namespace cli {

namespace {

// Turns the bytes of raw, CSV, .npy and WAV files into samples of one ValueLayout, and samples
// back into those formats. read_values settles the format and hands over to one reader, which
// returns a flat vector of l.storage bytes per sample or an error. The uint16_t readers run the
// same code with a default layout and convert the result through as_u16. On output, sample_header
// gives the bytes that come before the data, and append_samples or append_values then adds the
// data itself.
bool ends_with(std::string_view s, std::string_view suffix) {
    return s.size() >= suffix.size() && lower(s.substr(s.size() - suffix.size())) == suffix;
}

uint32_t le16(const uint8_t *p) { return p[0] | (uint32_t(p[1]) << 8); }
uint32_t le32(const uint8_t *p) { return le16(p) | (le16(p + 2) << 16); }

// The value of key in a .npy header dictionary, up to the next top-level comma
// or closing brace (a tuple counts as one value).
std::optional<std::string> npy_field(std::string_view header, std::string_view key) {
    // The key is searched together with its quotes, in either style, so a longer name that
    // contains it does not match. An absent key gives nullopt, a key with a blank value an empty
    // string.
    for (char quote : {'\'', '"'}) {
        std::string k = std::string(1, quote) + std::string(key) + quote;
        size_t at = header.find(k);
        if (at == std::string_view::npos) continue;
        at = header.find(':', at + k.size());
        if (at == std::string_view::npos) return std::nullopt;
        size_t end = at + 1;
        int depth = 0;
        while (end < header.size()) {
            char c = header[end];
            if (c == '(') ++depth;
            if (c == ')') --depth;
            // A comma inside parentheses does not end the value. In 'shape': (3,), the comma after
            // 3 is met at depth 1 and passed; the one after the parenthesis is met at depth 0 and
            // stops the loop, leaving (3,).
            if (depth <= 0 && (c == ',' || c == '}')) break;
            ++end;
        }
        std::string v(header.substr(at + 1, end - at - 1));
        // Keep the closing parenthesis of a tuple that ended the loop early.
        size_t b = v.find_first_not_of(" \t");
        size_t e = v.find_last_not_of(" \t");
        if (b == std::string::npos) return std::string();
        return v.substr(b, e - b + 1);
    }
    return std::nullopt;
}

}  // namespace

// Case does not matter. raw means little-endian, the same as le, and auto is not accepted here
// although format_name can return it.
Result<SampleFormat> parse_format(std::string_view name) {
    const std::string n = lower(name);
    if (n == "raw" || n == "le" || n == "u16le") return SampleFormat::RawLE;
    if (n == "be" || n == "u16be") return SampleFormat::RawBE;
    if (n == "csv") return SampleFormat::Csv;
    if (n == "npy") return SampleFormat::Npy;
    if (n == "wav") return SampleFormat::Wav;
    return Result<SampleFormat>::fail("unknown format '" + std::string(name) +
                                      "' (use raw, le, be, csv, npy or wav)");
}

const char *format_name(SampleFormat f) {
    switch (f) {
    case SampleFormat::RawLE: return "le";
    case SampleFormat::RawBE: return "be";
    case SampleFormat::Csv: return "csv";
    case SampleFormat::Npy: return "npy";
    case SampleFormat::Wav: return "wav";
    case SampleFormat::Auto: break;
    }
    return "auto";
}

// Other endings, .raw and .be among them, give Auto, which makes read_values look at the leading
// bytes.
SampleFormat format_from_name(std::string_view path) {
    if (ends_with(path, ".npy")) return SampleFormat::Npy;
    if (ends_with(path, ".csv") || ends_with(path, ".txt")) return SampleFormat::Csv;
    if (ends_with(path, ".wav")) return SampleFormat::Wav;
    return SampleFormat::Auto;
}

// The size tests come first because memcmp reads its full length: WAVE stands at bytes 8 to 11,
// behind RIFF and a 4-byte size, hence 12.
SampleFormat format_from_magic(Bytes b) {
    if (b.size() >= 6 && std::memcmp(b.data(), "\x93NUMPY", 6) == 0) return SampleFormat::Npy;
    if (b.size() >= 12 && std::memcmp(b.data(), "RIFF", 4) == 0 &&
        std::memcmp(b.data() + 8, "WAVE", 4) == 0)
        return SampleFormat::Wav;
    return SampleFormat::Auto;
}

// ---- sample values of any layout -------------------------------------------

ValueLayout value_layout(uint32_t bits, bool is_signed, bool three_byte, bool msb) {
    ValueLayout l;
    l.bits = bits;
    // Three bytes are used only on request: 12 bits take 2 bytes, 20 bits take 3 with three_byte
    // and 4 without, and 25 bits take 4 either way.
    l.storage = bits <= 8 ? 1 : bits <= 16 ? 2 : bits <= 24 && three_byte ? 3 : 4;
    l.is_signed = is_signed;
    l.msb = msb;
    return l;
}

namespace {

// Folds the bytes in from the most significant down, so neither the host's byte order nor the
// alignment of p matters. The bytes 12 34 give 0x1234 with msb and 0x3412 without. size may be 8
// at most, or the first bytes would be shifted out.
uint64_t load_unsigned(const uint8_t *p, uint32_t size, bool msb) {
    uint64_t u = 0;
    if (msb)
        for (uint32_t i = 0; i < size; ++i) u = u << 8 | p[i];
    else
        for (uint32_t i = size; i-- > 0;) u = u << 8 | p[i];
    return u;
}

// Keeps the low size bytes of u and drops the rest, so a negative value cast to unsigned comes out
// as two's complement of that width.
void store_unsigned(uint8_t *p, uint64_t u, uint32_t size, bool msb) {
    for (uint32_t i = 0; i < size; ++i)
        p[msb ? size - 1 - i : i] = static_cast<uint8_t>(u >> (8 * i));
}

// Flipping the sign bit and then subtracting it copies it upwards. For 8 bits, 0xFF becomes 0x7F,
// and 0x7F - 0x80 is -1; 0x05 becomes 0x85 and returns to 5. u must have no bits above the given
// width, and bits must be 1 to 64.
int64_t sign_extend(uint64_t u, uint32_t bits) {
    const uint64_t sign = uint64_t{1} << (bits - 1);
    return static_cast<int64_t>((u ^ sign) - sign);
}

}  // namespace

int64_t load_value(const uint8_t *p, const ValueLayout &l) {
    const uint64_t u = load_unsigned(p, l.storage, l.msb);
    // The sign comes from the full storage width, not from l.bits. A signed 12-bit sample stored
    // as 0x0FFF therefore reads as 4095 and not as -1, which lets the range checks notice a field
    // that was not sign-extended.
    return l.is_signed ? sign_extend(u, 8 * l.storage) : static_cast<int64_t>(u);
}

void store_value(uint8_t *p, int64_t value, const ValueLayout &l) {
    store_unsigned(p, static_cast<uint64_t>(value), l.storage, l.msb);
}

std::string range_text(const ValueLayout &l) {
    return "the " + std::to_string(l.bits) + "-bit " + (l.is_signed ? "signed " : "") + "sample range " +
           std::to_string(l.min()) + " to " + std::to_string(l.max());
}

// Only an exact width counts: 12-bit samples are not widened to 16. The 0 stands for a layout WAV
// cannot hold.
uint32_t wav_bits(const ValueLayout &l) {
    return l.bits == 8 || l.bits == 16 || l.bits == 24 || l.bits == 32 ? l.bits : 0;
}

std::string wav_width_problem(const ValueLayout &l) {
    return "WAV holds PCM of 8, 16, 24 or 32 bits; these are " + std::to_string(l.bits) +
           "-bit samples (use raw, csv or npy)";
}

namespace {

using Values = Result<std::vector<uint8_t>>;

// WAV PCM of 8 bits is unsigned, wider PCM signed; samples of the other kind
// are moved by half their range.
int64_t pcm_offset(const ValueLayout &l) {
    const bool pcm_signed = l.bits > 8;
    if (l.is_signed == pcm_signed) return 0;
    // Unsigned 16-bit samples have half = 32768, so PCM -32768 becomes 0 and PCM 0 becomes 32768.
    // Signed 8-bit samples get -128, so PCM 128 becomes 0. read_wav_values adds the offset and
    // append_values subtracts it.
    const int64_t half = int64_t{1} << (l.bits - 1);
    return l.is_signed ? -half : half;  // sample = PCM value + offset
}

// The samples gathered in the layout, the first one outside its range named.
class ValueSink {
  public:
    explicit ValueSink(const ValueLayout &l, size_t reserve = 0) : l_(l) { out_.reserve(reserve * l.storage); }
    bool fits(int64_t v) const { return v >= l_.min() && v <= l_.max(); }
    // Does not check the range: only the low storage bytes of v are kept, so a reader whose input
    // may lie outside asks fits first.
    void add(int64_t v) {
        out_.resize(out_.size() + l_.storage);
        store_value(out_.data() + out_.size() - l_.storage, v, l_);
    }
    size_t count() const { return out_.size() / l_.storage; }
    // Gives the buffer away without a copy, which makes this the last call on a sink.
    std::vector<uint8_t> take() { return std::move(out_); }

  private:
    ValueLayout l_;
    std::vector<uint8_t> out_;
};

}  // namespace

// An empty string means that the size is fine; an empty file passes too.
std::string raw_size_problem(uint64_t size, const ValueLayout &l) {
    const uint32_t s = l.storage;
    if (size % s == 0) return "";
    return "raw " + std::to_string(l.bits) + "-bit samples need " +
           (s == 2 ? std::string("an even number of bytes") : "a multiple of " + std::to_string(s) + " bytes") +
           ", the file has " + std::to_string(size);
}

namespace {

// Whole vectors of storage units, in the compiler's portable vector type
// (SSE2 on any x86-64, NEON on AArch64): the range check below runs at
// memory speed, since the tool checks every sample it encodes.
template <class T>
struct Lanes {
    typedef T V __attribute__((vector_size(16)));
    static constexpr size_t kCount = 16 / sizeof(T);
    static V splat(T x) {
        V v;
        for (size_t k = 0; k < kCount; ++k) v[k] = x;
        return v;
    }
    // memcpy allows any alignment of p, where reading through a vector pointer would need 16-byte
    // alignment.
    static V load(const uint8_t *p) {
        V v;
        std::memcpy(&v, p, sizeof v);
        return v;
    }
    // The shifts act on each lane alone, so no bits spill into a neighbour. The 32-bit unit
    // 0x11223344 becomes 0x44000000 | 0x330000 | 0x2200 | 0x11, which is 0x44332211. One-byte
    // units reach the last return unchanged.
    static V swapped(V v) {
        if constexpr (sizeof(T) == 2) return (v << splat(8)) | (v >> splat(8));
        if constexpr (sizeof(T) == 4)
            return (v << splat(24)) | ((v << splat(8)) & splat(0xFF0000)) | ((v >> splat(8)) & splat(0xFF00)) |
                   (v >> splat(24));
        return v;
    }
};

template <class T>
void swap_units(uint8_t *p, size_t count) {
    using L = Lanes<T>;
    size_t i = 0;
    for (; i + L::kCount <= count; i += L::kCount) {
        const typename L::V v = L::swapped(L::load(p + i * sizeof(T)));
        std::memcpy(p + i * sizeof(T), &v, sizeof v);
    }
    // The units left after the last full vector are reversed one at a time, since another whole
    // vector would run past the buffer.
    for (; i < count; ++i) std::reverse(p + i * sizeof(T), p + (i + 1) * sizeof(T));
}

// Whether every unit, read in the host's byte order (swapped first when
// `swap`), plus bias has no bit of `high` set. Offset by half the signed
// range, a signed sample lies in range exactly when the sum has no bit at n
// or above (a value beyond the range wraps to a sum at least 2^n within the
// unit, which is wider than n bits); unsigned samples take a bias of 0.
template <class T>
bool units_in_range(const uint8_t *p, size_t count, bool swap, T bias, T high) {
    using L = Lanes<T>;
    const typename L::V b = L::splat(bias);
    typename L::V a0 = L::splat(0), a1 = a0;
    size_t i = 0;
    for (; i + 2 * L::kCount <= count; i += 2 * L::kCount) {
        typename L::V x = L::load(p + i * sizeof(T)), y = L::load(p + (i + L::kCount) * sizeof(T));
        if (swap) {
            x = L::swapped(x);
            y = L::swapped(y);
        }
        // Nothing is compared in the loop: the sums are ORed together, so a high bit from one bad
        // sample survives to the final test. For signed 12-bit samples in 16-bit units the bias is
        // 0x0800 and high is 0xF000. 2047 gives 0x0FFF and passes; 2048 gives 0x1000 and -2049,
        // stored as 0xF7FF, gives 0xFFFF, so both are caught.
        a0 |= x + b;
        a1 |= y + b;
    }
    a0 |= a1;
    T acc = 0;
    for (size_t k = 0; k < L::kCount; ++k) acc |= a0[k];
    for (; i < count; ++i) {
        T v;
        std::memcpy(&v, p + i * sizeof(T), sizeof v);
        // A single unit is swapped by filling a vector with it and taking lane 0, so the tail uses
        // the same routine as the full vectors.
        if (swap) v = L::swapped(L::splat(v))[0];
        acc |= static_cast<T>(v + bias);
    }
    return (acc & high) == 0;
}

// The fast verdict for samples in the layout's byte order: true when every
// one lies in the n-bit range (false: some sample may lie outside it).
bool all_in_range(const uint8_t *p, size_t count, const ValueLayout &l) {
    const uint32_t n = l.bits;
    // When the samples fill their storage, every bit pattern is in range and nothing needs to be
    // read.
    if (n == 8 * l.storage) return true;
    // The units are loaded in host order, so they are swapped only when the layout's order differs
    // from the host's.
    const bool swap = l.msb != (std::endian::native == std::endian::big);
    const uint64_t bias = l.is_signed ? uint64_t{1} << (n - 1) : 0;
    const uint64_t high = ~((uint64_t{1} << n) - 1);
    switch (l.storage) {
        case 1: return units_in_range<uint8_t>(p, count, false, static_cast<uint8_t>(bias), static_cast<uint8_t>(high));
        case 2: return units_in_range<uint16_t>(p, count, swap, static_cast<uint16_t>(bias), static_cast<uint16_t>(high));
        case 4: return units_in_range<uint32_t>(p, count, swap, static_cast<uint32_t>(bias), static_cast<uint32_t>(high));
        default: {
            // Three bytes hold 17 to 24 bits: the range shows in the top byte
            // alone (the bias has no bits below 16, so nothing carries into it).
            const size_t top = l.msb ? 0 : 2;
            // For signed 20-bit samples b is 0x08 and h is 0xF0. A top byte of 0x07 sums to 0x0F
            // and passes, 0x08 sums to 0x10 and fails, and 0xF8, the top byte of -524288, wraps to
            // 0 and passes.
            const uint8_t b = static_cast<uint8_t>(bias >> 16), h = static_cast<uint8_t>(high >> 16);
            uint8_t acc = 0;
            for (size_t i = 0; i < count; ++i) acc |= static_cast<uint8_t>(p[3 * i + top] + b);
            return (acc & h) == 0;
        }
    }
}

}  // namespace

// Checks the length, brings the bytes into the layout's order in place, then checks the range; an
// empty string means success. first is the index of the piece's first sample, so messages can
// count across several pieces. A bad length leaves p untouched, but after a range error the bytes
// have already been swapped, and a second call with the same arguments would swap them back.
std::string take_raw_piece(uint8_t *p, size_t size, bool big, const ValueLayout &l, uint64_t first) {
    const uint32_t s = l.storage;
    if (std::string problem = raw_size_problem(size, l); !problem.empty()) return problem;
    const size_t count = size / s;
    // The swap has to come before the range check, because all_in_range and load_value both read
    // in the layout's order.
    if (big != l.msb) {
        if (s == 2) swap_units<uint16_t>(p, count);
        else if (s == 4) swap_units<uint32_t>(p, count);
        else if (s == 3)
            for (size_t i = 0; i < count; ++i) std::swap(p[3 * i], p[3 * i + 2]);
    }
    if (all_in_range(p, count, l)) return "";
    // Some sample lies outside: find the first, for the message.
    for (size_t i = 0; i < count; ++i) {
        const int64_t v = load_value(p + i * s, l);
        if (v >= l.min() && v <= l.max()) continue;
        std::string m = "sample " + std::to_string(first + i) + " is " + std::to_string(v) + ", outside " + range_text(l);
        // libaec and others write signed samples as bare n-bit fields.
        const uint64_t field = static_cast<uint64_t>(v);
        // A negative v becomes a huge field and fails the size test, so the hint appears only for
        // values that fit in l.bits unsigned bits. With 12 bits in 2 bytes, 4095 qualifies and
        // sign_extend shows it as -1. Samples that fill their storage have no spare bits, so the
        // question does not arise.
        if (l.is_signed && l.bits < 8 * s && field < (uint64_t{1} << l.bits))
            m += " (as a bare " + std::to_string(l.bits) + "-bit field it would be " +
                 std::to_string(sign_extend(field, l.bits)) + "; signed samples are read sign-extended to " +
                 std::to_string(s) + " byte(s))";
        return m;
    }
    return "";
}

// Writes 4-byte units in the host's byte order, whatever order the layout has. out needs room for
// 4 * count bytes in a buffer of its own: it advances faster than in and would otherwise overwrite
// samples not yet read.
void widen_3byte(const uint8_t *in, size_t count, const ValueLayout &l, uint8_t *out) {
    const unsigned hi = l.msb ? 0 : 2, lo = l.msb ? 2 : 0;
    for (size_t i = 0; i < count; ++i, in += 3, out += 4) {
        uint32_t u = uint32_t{in[hi]} << 16 | uint32_t{in[1]} << 8 | in[lo];
        // The top byte of u is zero up to here. For a negative sample this fills it, so 0xFFFFFE
        // becomes 0xFFFFFFFE, which is -2 in 32 bits.
        if (l.is_signed) u = static_cast<uint32_t>(sign_extend(u, 24));
        std::memcpy(out, &u, 4);
    }
}

namespace {

Values read_raw_values(Bytes b, bool big, const ValueLayout &l) {
    // take_raw_piece changes the buffer it is given, so it works on a copy, which then becomes the
    // result.
    std::vector<uint8_t> out(b.begin(), b.end());
    if (std::string problem = take_raw_piece(out.data(), out.size(), big, l, 0); !problem.empty())
        return Values::fail(problem);
    return out;
}

// A single pass in which the byte at i decides what comes next. Blanks separate values without
// starting a new field, so "1 2" is two samples, while "1,,2" fails at field 2. Input without any
// value gives an empty vector, not an error.
Values read_csv_values(Bytes bytes, const ValueLayout &l) {
    ValueSink sink(l);
    size_t line = 1, i = 0;
    const size_t n = bytes.size();
    // Spreadsheets write a UTF-8 byte-order mark in front of the first field.
    if (n >= 3 && bytes[0] == 0xEF && bytes[1] == 0xBB && bytes[2] == 0xBF) i = 3;
    auto separator = [](uint8_t c) { return c == ',' || c == ';' || c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    const std::string range = "from " + std::to_string(l.min()) + " to " + std::to_string(l.max());
    // A comma or semicolon with no value before it is an empty field: a
    // sample left out, never to be skipped silently. One that ends a line
    // after a value is a habit of some writers, and allowed.
    size_t field = 1;        // the field of this line being read
    bool value_read = false; // a value was read in it
    auto empty_field = [&]() {
        return Values::fail("line " + std::to_string(line) + ": field " + std::to_string(field) +
                            " is empty (every field needs a sample value)");
    };
    while (i < n) {
        const uint8_t c = bytes[i];
        // value_read is reset without being tested, which is what lets blank lines and a closing
        // comma through.
        if (c == '\n') {
            ++line;
            field = 1;
            value_read = false;
            ++i;
            continue;
        }
        if (c == ',' || c == ';') {
            if (!value_read) return empty_field();
            ++field;
            value_read = false;
            ++i;
            continue;
        }
        if (separator(c)) { ++i; continue; }
        // A comment can start only where a value could, since a token runs to the next separator:
        // 12#x is one token. The line end is left for the next round, so that the line is still
        // counted.
        if (c == '#') {
            while (i < n && bytes[i] != '\n') ++i;
            continue;
        }
        size_t e = i;
        while (e < n && !separator(bytes[e])) ++e;
        std::string_view tok(reinterpret_cast<const char *>(bytes.data()) + i, e - i);
        // The minus sign is taken off before parsing and put back afterwards, for signed layouts
        // only. Otherwise the token goes to parse_number as it stands, as does a lone minus.
        const bool negative = l.is_signed && tok.size() > 1 && tok[0] == '-';
        auto v = parse_number(negative ? tok.substr(1) : tok, uint64_t{1} << 62);
        // ORing with 0x20 maps upper case letters to lower case, so Time and time both count as
        // names. The whole line is dropped, whatever its other columns hold. On later lines, or
        // once a sample has been read, a name is an error.
        if (!v && line == 1 && sink.count() == 0 && ((tok[0] | 0x20) >= 'a' && (tok[0] | 0x20) <= 'z')) {
            // A first line that starts with a name is a column header.
            while (i < n && bytes[i] != '\n') ++i;
            continue;
        }
        if (!v) {
            std::string shown(tok.substr(0, 40));
            // Bytes outside printable ASCII are replaced, so control codes in the file do not end
            // up in the message.
            for (char &ch : shown)
                if (static_cast<unsigned char>(ch) < 0x20 || static_cast<unsigned char>(ch) > 0x7E) ch = '?';
            return Values::fail("line " + std::to_string(line) + ": '" + shown + "' is not a sample value " + range);
        }
        const int64_t value = negative ? -static_cast<int64_t>(*v) : static_cast<int64_t>(*v);
        if (!sink.fits(value))
            return Values::fail("line " + std::to_string(line) + ": sample " + std::to_string(sink.count()) + " is " +
                                std::to_string(value) + ", not a sample value " + range);
        sink.add(value);
        value_read = true;
        i = e;
    }
    return sink.take();
}

struct NpyArray {
    char kind;    // 'u' or 'i'
    size_t item;  // bytes per element
    bool big;
    uint64_t count;
    const uint8_t *data;
};

// Checks the preamble, the element type, the shape and the data length, so the reader can index
// the elements without further tests. The result points into b, whose bytes must outlive it.
Result<NpyArray> parse_npy(Bytes b) {
    using R = Result<NpyArray>;
    if (b.size() < 10 || std::memcmp(b.data(), "\x93NUMPY", 6) != 0) return R::fail("not a NumPy .npy file");
    const unsigned major = b[6];
    size_t header_len, header_start;
    if (major == 1) {
        // The preamble is the 6-byte magic, two version bytes and the header length. That length
        // takes 2 bytes in version 1 and 4 in versions 2 and 3, which moves the header from offset
        // 10 to 12.
        header_len = le16(b.data() + 8);
        header_start = 10;
    } else if (major == 2 || major == 3) {
        if (b.size() < 12) return R::fail("truncated .npy header");
        header_len = le32(b.data() + 8);
        header_start = 12;
    } else {
        return R::fail(".npy format version " + std::to_string(major) + " is not supported");
    }
    // The subtraction cannot wrap, since the size tests above guarantee at least header_start
    // bytes.
    if (header_len > b.size() - header_start) return R::fail("truncated .npy header");
    const std::string_view header(reinterpret_cast<const char *>(b.data()) + header_start, header_len);
    const auto descr = npy_field(header, "descr");
    const auto shape = npy_field(header, "shape");
    if (!descr || !shape) return R::fail(".npy header lacks 'descr' or 'shape'");
    // descr looks like '<u2': byte order, kind, item size.
    std::string d = *descr;
    // The quotes are still part of the value, so '<u2' counts five characters, and the type itself
    // sits at d[1] to d[3].
    if (d.size() != 5 || (d[0] != '\'' && d[0] != '"') || d[4] != d[0])
        return R::fail(".npy element type " + d.substr(0, 20) + " is not supported");
    const char order = d[1], kind = d[2], size_char = d[3];
    const size_t item = size_char == '1' ? 1 : size_char == '2' ? 2 : size_char == '4' ? 4 : size_char == '8' ? 8 : 0;
    if ((kind != 'u' && kind != 'i') || item == 0 || (order != '<' && order != '>' && order != '|' && order != '='))
        return R::fail(".npy element type " + d +
                       " is not supported (use an unsigned or signed integer type, ideally '<u2')");
    // shape must be one dimension: (N,)
    std::string s = *shape;
    s.erase(std::remove_if(s.begin(), s.end(), [](char c) { return c == ' '; }), s.end());
    if (s.size() < 3 || s.front() != '(' || s.back() != ')')
        return R::fail(".npy shape " + s.substr(0, 30) + " is not understood");
    // (100,) gives "100," and, without its closing comma, "100". A comma that remains, as in
    // (2,3), means more than one dimension.
    std::string inner = s.substr(1, s.size() - 2);
    if (!inner.empty() && inner.back() == ',') inner.pop_back();
    if (inner.find(',') != std::string::npos || inner.empty())
        return R::fail(".npy array has shape " + s.substr(0, 30) + "; a 1-D array is needed");
    auto count = parse_number(inner, UINT32_MAX);
    if (!count) return R::fail(".npy shape " + s.substr(0, 30) + " is not understood");
    const size_t data_start = header_start + header_len;
    const size_t have = b.size() - data_start;
    // The length must match exactly, so trailing bytes are refused as well as missing ones. With
    // the count bounded by UINT32_MAX and item at most 8, the product fits in 64 bits.
    if (have != *count * item)
        return R::fail(".npy data holds " + std::to_string(have) + " bytes, the header announces " +
                       std::to_string(*count) + " elements of " + std::to_string(item) + " bytes");
    return NpyArray{kind, item, order == '>', *count, b.data() + data_start};
}

Values read_npy_values(Bytes b, const ValueLayout &l) {
    auto a = parse_npy(b);
    if (!a) return Values::fail(a.error());
    // parse_npy has matched the count against the bytes present, so the reservation stays in
    // proportion to the file.
    ValueSink sink(l, static_cast<size_t>(a->count));
    for (uint64_t i = 0; i < a->count; ++i) {
        const uint64_t u = load_unsigned(a->data + i * a->item, static_cast<uint32_t>(a->item), a->big);
        // An unsigned 8-byte element above INT64_MAX would turn negative in the cast: 2^64 - 1
        // would become -1, which a signed layout accepts. huge catches this, and the message then
        // prints u.
        const bool huge = a->kind == 'u' && u > static_cast<uint64_t>(INT64_MAX);
        const int64_t v = a->kind == 'i' ? sign_extend(u, static_cast<uint32_t>(8 * a->item)) : static_cast<int64_t>(u);
        if (huge || !sink.fits(v))
            return Values::fail(".npy element " + std::to_string(i) + " is " +
                                (huge ? std::to_string(u) : std::to_string(v)) + ", outside " + range_text(l));
        sink.add(v);
    }
    return sink.take();
}

// The name of a WAV format tag other than PCM, for the message that refuses it.
std::string wav_format_text(unsigned tag) {
    static const struct {
        unsigned tag;
        const char *name;
    } kNames[] = {{2, "ADPCM"}, {3, "IEEE float"}, {6, "A-law"}, {7, "mu-law"}, {0x11, "IMA ADPCM"}, {0x55, "MP3"}};
    for (const auto &n : kNames)
        if (n.tag == tag) return std::to_string(tag) + " (" + n.name + ")";
    return std::to_string(tag);
}

// Walks the chunks from offset 12 and returns at the first data chunk, which must follow a fmt
// chunk. A negative channel means that none was chosen, which is accepted only when the file has
// one.
Values read_wav_values(Bytes b, int channel, const ValueLayout &l) {
    const uint32_t want = wav_bits(l);
    if (!want)
        return Values::refuse(wav_width_problem(l));
    if (b.size() < 12 || std::memcmp(b.data(), "RIFF", 4) != 0 || std::memcmp(b.data() + 8, "WAVE", 4) != 0)
        return Values::fail("not a RIFF/WAVE file");
    size_t pos = 12;
    bool have_fmt = false;
    unsigned channels = 0, bits = 0, block_align = 0;
    while (pos + 8 <= b.size()) {
        const uint8_t *chunk = b.data() + pos;
        const size_t size = le32(chunk + 4);
        const size_t body = pos + 8;
        if (std::memcmp(chunk, "fmt ", 4) == 0) {
            // Both limits are tested before a field is read: the last one used, bits, ends at byte
            // 16 of the chunk.
            if (size < 16 || size > b.size() - body) return Values::fail("WAV 'fmt ' chunk is truncated");
            unsigned tag = le16(b.data() + body);
            channels = le16(b.data() + body + 2);
            block_align = le16(b.data() + body + 12);
            bits = le16(b.data() + body + 14);
            if (tag == 0xFFFE) {  // extensible: the sub-format's tag
                // The sub-format's tag is at offset 24, behind the plain fields; the chunk is
                // already known to lie inside the file.
                if (size < 40) return Values::fail("WAV 'fmt ' chunk is too short for its sub-format");
                tag = le16(b.data() + body + 24);
            }
            // A sound file of another kind: refused, as a wrong option is.
            if (tag != 1)
                return Values::refuse("WAV holds format " + wav_format_text(tag) + ", not PCM; " +
                                      std::to_string(want) + "-bit PCM is needed");
            if (bits != want)
                return Values::refuse("WAV holds " + std::to_string(bits) + "-bit samples; " + std::to_string(want) +
                                      "-bit PCM is needed");
            // This makes block_align nonzero for the divisions below. It also rules out padding
            // within a frame, so that the sample of channel ch starts at width * ch.
            if (channels == 0 || block_align != want / 8 * channels)
                return Values::fail("WAV 'fmt ' chunk is inconsistent");
            have_fmt = true;
        } else if (std::memcmp(chunk, "data", 4) == 0) {
            if (!have_fmt) return Values::fail("WAV 'data' chunk comes before its 'fmt ' chunk");
            if (size > b.size() - body)
                return Values::fail("WAV 'data' chunk announces " + std::to_string(size) + " bytes, the file holds " +
                                    std::to_string(b.size() - body));
            if (size % block_align) return Values::fail("WAV 'data' chunk ends inside a sample frame");
            if (channels > 1 && channel < 0)
                return Values::fail("WAV has " + std::to_string(channels) + " channels; choose one with --channel");
            if (channels == 1 && channel >= 0)
                return Values::fail("WAV has one channel; --channel chooses among several");
            const unsigned ch = channel < 0 ? 0u : static_cast<unsigned>(channel);
            if (ch >= channels)
                return Values::fail("WAV has " + std::to_string(channels) + " channel(s), no channel " +
                                    std::to_string(ch));
            const size_t frames = size / block_align, width = want / 8;
            const int64_t offset = pcm_offset(l);
            ValueSink sink(l, frames);
            for (size_t i = 0; i < frames; ++i) {
                const uint64_t u = load_unsigned(b.data() + body + i * block_align + width * ch,
                                                 static_cast<uint32_t>(width), false);
                // No fits call is needed here: the file's width equals l.bits, and the PCM range
                // moved by the offset is exactly the range of such samples.
                sink.add((want == 8 ? static_cast<int64_t>(u) : sign_extend(u, want)) + offset);
            }
            return sink.take();
        }
        if (size > b.size() - body) break;
        // Chunks are padded to an even length, and size leaves out the pad byte. A 5-byte chunk at
        // 12 has its body at 20, and the next chunk starts at 26.
        pos = body + size + (size & 1);
    }
    return Values::fail(have_fmt ? "WAV has no 'data' chunk" : "WAV has no 'fmt ' chunk");
}

// The packet dialect's samples from values of its layout.
Result<std::vector<uint16_t>> as_u16(Values v) {
    if (!v) return Result<std::vector<uint16_t>>::failure_of(v);
    const ValueLayout l;
    std::vector<uint16_t> out(v->size() / 2);
    for (size_t i = 0; i < out.size(); ++i) out[i] = static_cast<uint16_t>(load_value(v->data() + 2 * i, l));
    return out;
}

// Decimal digits of v, as CSV output writes them.
void append_decimal(std::string &out, int64_t v) {
    char tmp[24];
    int len = 0;
    // Negating in unsigned arithmetic also covers INT64_MIN, whose positive counterpart does not
    // fit in int64_t.
    uint64_t x = v < 0 ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
    // The digits come out lowest first and are pushed in reverse: -120 is gathered as "021-". The
    // do-while still writes one digit for zero, and 19 digits with a sign fit in tmp.
    do { tmp[len++] = static_cast<char>('0' + x % 10); x /= 10; } while (x);
    if (v < 0) tmp[len++] = '-';
    while (len > 0) out.push_back(tmp[--len]);
}

}  // namespace

Result<std::vector<uint8_t>> read_values(Bytes bytes, SampleFormat format, const ValueLayout &layout,
                                         const ReadOptions &options) {
    // A format named by the caller is not compared with the leading bytes. Auto recognises .npy
    // and WAV from them and otherwise falls through the switch to raw in the layout's own order,
    // so CSV has to be named.
    if (format == SampleFormat::Auto) format = format_from_magic(bytes);
    switch (format) {
    case SampleFormat::RawLE: return read_raw_values(bytes, false, layout);
    case SampleFormat::RawBE: return read_raw_values(bytes, true, layout);
    case SampleFormat::Csv: return read_csv_values(bytes, layout);
    case SampleFormat::Npy: return read_npy_values(bytes, layout);
    case SampleFormat::Wav: return read_wav_values(bytes, options.channel, layout);
    case SampleFormat::Auto: break;
    }
    return read_raw_values(bytes, layout.msb, layout);
}

Result<std::vector<uint16_t>> read_samples(Bytes bytes, SampleFormat format, const ReadOptions &options) {
    return as_u16(read_values(bytes, format, ValueLayout{}, options));
}

Result<std::vector<uint16_t>> read_raw(Bytes bytes, bool big_endian) {
    return as_u16(read_raw_values(bytes, big_endian, ValueLayout{}));
}

Result<std::vector<uint16_t>> read_csv(Bytes bytes) { return as_u16(read_csv_values(bytes, ValueLayout{})); }

Result<std::vector<uint16_t>> read_npy(Bytes b) { return as_u16(read_npy_values(b, ValueLayout{})); }

Result<std::vector<uint16_t>> read_wav(Bytes b, int channel) { return as_u16(read_wav_values(b, channel, ValueLayout{})); }

void append_samples(std::string &out, std::span<const uint16_t> samples, SampleFormat format) {
    // Flipping the top bit equals subtracting 32768 in 16 bits, which turns unsigned samples into
    // signed PCM: 0 becomes 0x8000, or -32768, and 0x8000 becomes 0.
    const uint16_t flip = format == SampleFormat::Wav ? 0x8000 : 0;
    if (format == SampleFormat::Csv) {
        for (uint16_t v : samples) {
            append_decimal(out, v);
            out.push_back('\n');
        }
        return;
    }
    const bool big = format == SampleFormat::RawBE;
    // On a little-endian host the samples in memory already have the bytes of the file and are
    // copied in one go.
    if (!big && !flip && std::endian::native == std::endian::little) {
        out.append(reinterpret_cast<const char *>(samples.data()), samples.size() * 2);
        return;
    }
    const size_t at = out.size();
    out.resize(at + samples.size() * 2);
    // Taken after the resize, which may move the string's buffer.
    char *p = out.data() + at;
    for (uint16_t u : samples) {
        const uint16_t v = u ^ flip;
        *p++ = static_cast<char>(big ? v >> 8 : v & 0xFF);
        *p++ = static_cast<char>(big ? v & 0xFF : v >> 8);
    }
}

// samples must hold count * l.storage bytes in the layout's order. Only the data is appended,
// without a header.
void append_values(std::string &out, const uint8_t *samples, size_t count, const ValueLayout &l,
                   SampleFormat format) {
    const uint32_t s = l.storage;
    if (format == SampleFormat::Csv) {
        for (size_t i = 0; i < count; ++i) {
            append_decimal(out, load_value(samples + i * s, l));
            out.push_back('\n');
        }
        return;
    }
    const bool big = format == SampleFormat::RawBE;
    // Only raw output can be copied here; .npy and WAV data go through the loop even in the same
    // byte order, since they may need another width or an offset.
    if ((format == SampleFormat::RawLE || big) && big == l.msb) {
        out.append(reinterpret_cast<const char *>(samples), count * s);
        return;
    }
    // Raw in the other byte order, .npy data (3-byte samples in 4) or PCM.
    uint32_t width = s;
    int64_t offset = 0;
    // NumPy has no 3-byte integers, so npy_descr announces 4 bytes for this storage and the two
    // must agree. load_value has already extended the sign, so the added byte is right for
    // negative samples too.
    if (format == SampleFormat::Npy && s == 3) width = 4;
    if (format == SampleFormat::Wav) {
        // wav_bits is 0 for a layout WAV cannot hold, and the width of 0 would then write no data,
        // so callers must rule such layouts out first.
        width = wav_bits(l) / 8;
        offset = pcm_offset(l);
    }
    const size_t at = out.size();
    out.resize(at + count * width);
    uint8_t *p = reinterpret_cast<uint8_t *>(out.data()) + at;
    for (size_t i = 0; i < count; ++i, p += width)
        store_unsigned(p, static_cast<uint64_t>(load_value(samples + i * s, l) - offset), width, big);
}

// Names little-endian for every width above one byte, whatever l.msb says, because append_values
// writes .npy data in that order. A single byte has no order, which the bar expresses.
std::string npy_descr(const ValueLayout &l) {
    const char kind = l.is_signed ? 'i' : 'u';
    if (l.storage == 1) return std::string("|") + kind + "1";
    return std::string("<") + kind + (l.storage == 2 ? "2" : "4");
}

std::string npy_header(uint64_t count, const std::string &descr) {
    std::string dict = "{'descr': '" + descr + "', 'fortran_order': False, 'shape': (" + std::to_string(count) + ",), }";
    // The length is given because the version ends in a zero byte, where a plain C string would
    // stop.
    std::string h("\x93NUMPY\x01\x00", 8);
    const size_t len = kNpyHeaderSize - 10;
    h.push_back(static_cast<char>(len & 0xFF));
    h.push_back(static_cast<char>(len >> 8));
    // The spaces bring the header to kNpyHeaderSize bytes for any count: 10 bytes of preamble, len
    // - 1 of dictionary and the newline. The dictionary text has to fit in len - 1, as resize
    // would cut a longer one.
    dict.resize(len - 1, ' ');
    h += dict;
    h.push_back('\n');
    return h;
}

std::string wav_header(uint64_t count, uint32_t rate, uint32_t bits) {
    const uint32_t width = bits / 8;
    // The size fields have only 32 bits, so a count above wav_max_samples is written as that
    // maximum.
    const uint64_t data = width * std::min(count, wav_max_samples(bits));
    auto u32 = [](uint64_t v) {
        return std::string{static_cast<char>(v & 0xFF), static_cast<char>((v >> 8) & 0xFF),
                           static_cast<char>((v >> 16) & 0xFF), static_cast<char>((v >> 24) & 0xFF)};
    };
    auto u16 = [](uint32_t v) { return std::string{static_cast<char>(v & 0xFF), static_cast<char>(v >> 8)}; };
    // The RIFF size counts all that follows it: 4 bytes for WAVE, 24 for the fmt chunk and 8 for
    // the head of the data chunk, which makes 36, plus the data. Ten 16-bit samples give 20 and
    // 56.
    std::string h = "RIFF" + u32(36 + data) + "WAVEfmt " + u32(16);
    h += u16(1) + u16(1);  // PCM, one channel
    h += u32(rate) + u32(uint64_t{width} * rate);
    h += u16(width) + u16(bits);  // bytes a frame, bits a sample
    h += "data" + u32(data);
    return h;
}

// To be written ahead of data in the same format and layout. Raw and CSV have no header and give
// an empty string; for WAV the layout must be one that wav_bits accepts.
std::string sample_header(SampleFormat format, uint64_t count, uint32_t rate, const ValueLayout &layout) {
    if (format == SampleFormat::Npy) return npy_header(count, npy_descr(layout));
    if (format == SampleFormat::Wav) return wav_header(count, rate, wav_bits(layout));
    return "";
}

}  // namespace cli
