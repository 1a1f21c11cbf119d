/*
 * Converts between files and 16-bit unsigned samples, and cuts files into Space Packets or builds
 * such packets. read_samples picks the reader for a format, looking at the content when given
 * Auto, and each reader returns the whole vector or a failure message. Writing takes two steps:
 * sample_header gives the bytes that come first and needs the sample count up front, then
 * append_samples adds samples in as many batches as wanted. WAV samples are signed, so reading and
 * writing both flip their top bit. The functions share no state.
 */
#include "formats.hpp"

#include <algorithm>
#include <bit>
#include <cstring>

namespace vorlix::fmt {

namespace {

using Samples = Result<std::vector<uint16_t>>;

// Changes only ASCII A to Z and leaves other bytes alone, so the result does not depend on the
// locale.
std::string lower(std::string_view s) {
    std::string out(s);
    for (char &c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// Only the tail of s is lowered, so suffix must be given in lower case. The size test comes first
// because the subtraction would wrap around for a shorter s.
bool ends_with(std::string_view s, std::string_view suffix) {
    return s.size() >= suffix.size() && lower(s.substr(s.size() - suffix.size())) == suffix;
}

// Neither this nor le32 checks bounds: callers test the size first. The result is 32 bits wide so
// that le32 can shift its upper half by 16 without overflowing a signed int.
uint32_t le16(const uint8_t *p) { return p[0] | (uint32_t(p[1]) << 8); }
uint32_t le32(const uint8_t *p) { return le16(p) | (le16(p + 2) << 16); }

// Reads one unsigned integer element of a .npy array and checks that it fits
// in 16 bits.
bool npy_element(const uint8_t *p, char kind, size_t size, bool big, uint16_t &out) {
    uint64_t u = 0;
    // Step i takes the i-th least significant byte, which a big-endian element stores at size - 1
    // - i. The bytes 01 02 give 0x0102 when big is set and 0x0201 otherwise.
    for (size_t i = 0; i < size; ++i) u |= uint64_t(p[big ? size - 1 - i : i]) << (8 * i);
    // The sign must be tested before the range: an int16 of -1 is read as 0xFFFF, which would pass
    // as the sample 65535.
    if (kind == 'i' && size < 8 && (u >> (8 * size - 1)) & 1) return false;  // negative
    if (kind == 'i' && size == 8 && (u >> 63)) return false;
    if (u > 0xFFFF) return false;
    out = static_cast<uint16_t>(u);
    return true;
}

// The value of key in a .npy header dictionary, up to the next top-level comma
// or closing brace (a tuple counts as one value).
std::optional<std::string> npy_field(std::string_view header, std::string_view key) {
    // The key is looked up together with its quotes, so it cannot match the tail of a longer key.
    // Both Python quote styles are tried.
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
            // In 'shape': (100,), the comma after 100 is met at depth 1 and passed over; the one
            // after the parenthesis is at depth 0 and ends the value, giving (100,).
            if (depth <= 0 && (c == ',' || c == '}')) break;
            ++end;
        }
        std::string v(header.substr(at + 1, end - at - 1));
        // Keep the closing parenthesis of a tuple that ended the loop early.
        size_t b = v.find_first_not_of(" \t");
        size_t e = v.find_last_not_of(" \t");
        // A blank value gives an empty string, while an absent key gives nullopt. read_npy refuses
        // both, with different messages.
        if (b == std::string::npos) return std::string();
        return v.substr(b, e - b + 1);
    }
    return std::nullopt;
}

}  // namespace

// Accepts decimal digits, or hex digits after 0x, and nothing else: a sign, a space or a trailing
// letter refuses the whole text. Messages quote at most its first 40 characters.
Result<uint64_t> parse_number(std::string_view text, uint64_t max_value) {
    auto refuse = [&](const std::string &why) {
        std::string m = "'";
        m.append(text.substr(0, 40));
        m += "' ";
        m += why;
        return Result<uint64_t>::fail(m);
    };
    std::string_view digits = text;
    unsigned base = 10;
    // A bare '0x' is too short for this branch and is refused at its 'x'. A leading zero does not
    // mean octal: 010 is ten.
    if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) {
        base = 16;
        digits.remove_prefix(2);
    }
    if (digits.empty()) return refuse("is not a number");
    uint64_t value = 0;
    for (char c : digits) {
        unsigned d;
        if (c >= '0' && c <= '9') d = unsigned(c - '0');
        else if (base == 16 && c >= 'a' && c <= 'f') d = unsigned(c - 'a' + 10);
        else if (base == 16 && c >= 'A' && c <= 'F') d = unsigned(c - 'A' + 10);
        else return refuse("is not a number");
        // Tests the next step before taking it, so value never overflows or passes max_value. With
        // a maximum of 65535 and value 6553, the digit 5 passes (65530 / 10 = 6553), but 6 is
        // refused (65529 / 10 = 6552).
        if (d > max_value || value > (max_value - d) / base)
            return refuse("is larger than " + std::to_string(max_value));
        value = value * base + d;
    }
    return value;
}

// Names match in any letter case, and the error quotes the name as it was typed.
Result<SampleFormat> parse_format(std::string_view name) {
    const std::string n = lower(name);
    if (n == "raw" || n == "le" || n == "u16le") return SampleFormat::RawLE;
    if (n == "be" || n == "u16be") return SampleFormat::RawBE;
    if (n == "csv") return SampleFormat::Csv;
    if (n == "npy") return SampleFormat::Npy;
    if (n == "wav") return SampleFormat::Wav;
    return Result<SampleFormat>::fail("unknown format '" + std::string(name) +
                                      "' (use le, be, csv, npy or wav)");
}

// Returns the short spelling, which parse_format reads back. Auto is the exception, as
// parse_format has no word for it.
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

// Auto means that the suffix decides nothing; read_samples then goes by the content.
SampleFormat format_from_name(std::string_view path) {
    if (ends_with(path, ".npy")) return SampleFormat::Npy;
    if (ends_with(path, ".csv") || ends_with(path, ".txt")) return SampleFormat::Csv;
    if (ends_with(path, ".wav")) return SampleFormat::Wav;
    return SampleFormat::Auto;
}

// Sizes are tested before the bytes are compared. RIFF alone is not enough, since other kinds of
// file use that container, so the form type at offset 8 must be WAVE too. CSV has no signature and
// is not detected here.
SampleFormat format_from_magic(Bytes b) {
    if (b.size() >= 6 && std::memcmp(b.data(), "\x93NUMPY", 6) == 0) return SampleFormat::Npy;
    if (b.size() >= 12 && std::memcmp(b.data(), "RIFF", 4) == 0 &&
        std::memcmp(b.data() + 8, "WAVE", 4) == 0)
        return SampleFormat::Wav;
    return SampleFormat::Auto;
}

Result<std::vector<uint16_t>> read_samples(Bytes bytes, SampleFormat format,
                                           const ReadOptions &options) {
    // A format that the caller names is not checked against the signature here. Content without a
    // signature stays Auto and is read as little-endian raw, so CSV text has to be named as CSV.
    if (format == SampleFormat::Auto) format = format_from_magic(bytes);
    switch (format) {
    case SampleFormat::RawBE: return read_raw(bytes, true);
    case SampleFormat::Csv: return read_csv(bytes);
    case SampleFormat::Npy: return read_npy(bytes);
    case SampleFormat::Wav: return read_wav(bytes, options.channel);
    case SampleFormat::RawLE:
    case SampleFormat::Auto: break;
    }
    return read_raw(bytes, false);
}

Result<std::vector<uint16_t>> read_raw(Bytes bytes, bool big_endian) {
    // An odd size means that a sample is cut, so the whole file is refused. An empty file passes
    // and gives no samples.
    if (bytes.size() % 2)
        return Samples::fail("raw 16-bit samples need an even number of bytes, the file has " +
                             std::to_string(bytes.size()));
    std::vector<uint16_t> out(bytes.size() / 2);
    for (size_t i = 0; i < out.size(); ++i) {
        const uint8_t a = bytes[2 * i], b = bytes[2 * i + 1];
        // The bytes 12 34 become 0x1234 when big_endian is set and 0x3412 otherwise, whatever the
        // order of the host.
        out[i] = static_cast<uint16_t>(big_endian ? (a << 8) | b : (b << 8) | a);
    }
    return out;
}

// Any run of commas, semicolons, blanks and line ends separates values, so empty cells and blank
// lines add no sample. Several columns are read row by row into one sequence.
Result<std::vector<uint16_t>> read_csv(Bytes bytes) {
    std::vector<uint16_t> out;
    size_t line = 1;
    size_t i = 0;
    const size_t n = bytes.size();
    while (i < n) {
        const uint8_t c = bytes[i];
        if (c == '\n') { ++line; ++i; continue; }
        if (c == ',' || c == ';' || c == ' ' || c == '\t' || c == '\r') { ++i; continue; }
        // A '#' opens a comment only where a token would begin; in '12#x' it belongs to the token,
        // which is refused. The skip stops at the newline itself, so that the branch above still
        // counts the line.
        if (c == '#') {
            while (i < n && bytes[i] != '\n') ++i;
            continue;
        }
        size_t e = i;
        while (e < n && bytes[e] != ',' && bytes[e] != ';' && bytes[e] != ' ' && bytes[e] != '\t' &&
               bytes[e] != '\r' && bytes[e] != '\n')
            ++e;
        std::string_view tok(reinterpret_cast<const char *>(bytes.data()) + i, e - i);
        auto v = parse_number(tok, 0xFFFF);
        if (!v && line == 1 && out.empty() && ((tok[0] | 0x20) >= 'a' && (tok[0] | 0x20) <= 'z')) {
            // A first line that starts with a name is a column header.
            while (i < n && bytes[i] != '\n') ++i;
            continue;
        }
        if (!v) {
            std::string shown(tok.substr(0, 40));
            // Unprintable bytes are shown as '?', so binary input read as CSV puts no control
            // codes into the message.
            for (char &ch : shown)
                if (static_cast<unsigned char>(ch) < 0x20 || static_cast<unsigned char>(ch) > 0x7E) ch = '?';
            return Samples::fail("line " + std::to_string(line) + ": '" + shown +
                                 "' is not a sample value from 0 to 65535");
        }
        out.push_back(static_cast<uint16_t>(*v));
        i = e;
    }
    return out;
}

// Finds the header by format version, takes the element type and the length from its dictionary,
// and converts the elements only once the data size agrees with both.
Result<std::vector<uint16_t>> read_npy(Bytes b) {
    if (b.size() < 10 || std::memcmp(b.data(), "\x93NUMPY", 6) != 0)
        return Samples::fail("not a NumPy .npy file");
    const unsigned major = b[6];
    size_t header_len, header_start;
    if (major == 1) {
        // Version 1 stores the header length in 2 bytes, so the text starts at 10; versions 2 and
        // 3 use 4 bytes, so it starts at 12.
        header_len = le16(b.data() + 8);
        header_start = 10;
    } else if (major == 2 || major == 3) {
        if (b.size() < 12) return Samples::fail("truncated .npy header");
        header_len = le32(b.data() + 8);
        header_start = 12;
    } else {
        return Samples::fail(".npy format version " + std::to_string(major) + " is not supported");
    }
    // The size checks above keep this subtraction from wrapping.
    if (header_len > b.size() - header_start) return Samples::fail("truncated .npy header");
    const std::string_view header(reinterpret_cast<const char *>(b.data()) + header_start, header_len);
    const auto descr = npy_field(header, "descr");
    const auto shape = npy_field(header, "shape");
    if (!descr || !shape) return Samples::fail(".npy header lacks 'descr' or 'shape'");
    // descr looks like '<u2': byte order, kind, item size.
    std::string d = *descr;
    if (d.size() != 5 || (d[0] != '\'' && d[0] != '"') || d[4] != d[0])
        return Samples::fail(".npy element type " + d.substr(0, 20) + " is not supported");
    const char order = d[1], kind = d[2], size_char = d[3];
    // 0 marks an item size that is not supported and is refused just below.
    const size_t item = size_char == '1' ? 1 : size_char == '2' ? 2 : size_char == '4' ? 4
                        : size_char == '8' ? 8 : 0;
    if ((kind != 'u' && kind != 'i') || item == 0 ||
        (order != '<' && order != '>' && order != '|' && order != '='))
        return Samples::fail(".npy element type " + d + " is not supported (use an unsigned or "
                             "signed integer type, ideally '<u2')");
    // '=' and '|' are read as little-endian. '|' is what NumPy writes for single bytes, where
    // order has no meaning.
    const bool big = order == '>';
    // shape must be one dimension: (N,)
    std::string s = *shape;
    s.erase(std::remove_if(s.begin(), s.end(), [](char c) { return c == ' '; }), s.end());
    if (s.size() < 3 || s.front() != '(' || s.back() != ')')
        return Samples::fail(".npy shape " + s.substr(0, 30) + " is not understood");
    std::string inner = s.substr(1, s.size() - 2);
    // Python writes a tuple of one as (100,), so one trailing comma is dropped; a comma still left
    // means more dimensions.
    if (!inner.empty() && inner.back() == ',') inner.pop_back();
    if (inner.find(',') != std::string::npos || inner.empty())
        return Samples::fail(".npy array has shape " + s.substr(0, 30) + "; a 1-D array is needed");
    // The limit keeps count * item, with item at most 8, far inside 64 bits.
    auto count = parse_number(inner, UINT32_MAX);
    if (!count) return Samples::fail(".npy shape " + s.substr(0, 30) + " is not understood");
    const size_t data_start = header_start + header_len;
    const size_t have = b.size() - data_start;
    const uint64_t need = *count * item;
    // The match must be exact, and it is tested before the vector is allocated, so a header cannot
    // ask for more memory than the file's size warrants.
    if (have != need)
        return Samples::fail(".npy data holds " + std::to_string(have) + " bytes, the header "
                             "announces " + std::to_string(*count) + " elements of " +
                             std::to_string(item) + " bytes");
    std::vector<uint16_t> out(static_cast<size_t>(*count));
    for (size_t i = 0; i < out.size(); ++i)
        if (!npy_element(b.data() + data_start + i * item, kind, item, big, out[i]))
            return Samples::fail(".npy element " + std::to_string(i) +
                                 " is outside the 16-bit sample range 0 to 65535");
    return out;
}

// Walks the RIFF chunks from offset 12, keeps the layout from 'fmt ' and returns at the first
// 'data' chunk. Chunks of other kinds are stepped over. A negative channel means that none was
// chosen, which only a one-channel file allows.
Result<std::vector<uint16_t>> read_wav(Bytes b, int channel) {
    if (b.size() < 12 || std::memcmp(b.data(), "RIFF", 4) != 0 || std::memcmp(b.data() + 8, "WAVE", 4) != 0)
        return Samples::fail("not a RIFF/WAVE file");
    size_t pos = 12;
    bool have_fmt = false;
    unsigned channels = 0, bits = 0, block_align = 0;
    while (pos + 8 <= b.size()) {
        const uint8_t *chunk = b.data() + pos;
        const size_t size = le32(chunk + 4);
        const size_t body = pos + 8;
        if (std::memcmp(chunk, "fmt ", 4) == 0) {
            if (size < 16 || size > b.size() - body) return Samples::fail("WAV 'fmt ' chunk is truncated");
            unsigned tag = le16(b.data() + body);
            channels = le16(b.data() + body + 2);
            block_align = le16(b.data() + body + 12);
            bits = le16(b.data() + body + 14);
            // The extensible form keeps the real format code in the first two bytes of its
            // sub-format field, at offset 24.
            if (tag == 0xFFFE && size >= 40) tag = le16(b.data() + body + 24);  // extensible: sub-format
            if (tag != 1) return Samples::fail("WAV holds format " + std::to_string(tag) + ", not PCM");
            if (bits != 16) return Samples::fail("WAV holds " + std::to_string(bits) +
                                                 "-bit samples; 16-bit PCM is needed");
            // This also makes block_align at least 2, which the divisions in the 'data' branch
            // depend on.
            if (channels == 0 || block_align != 2 * channels)
                return Samples::fail("WAV 'fmt ' chunk is inconsistent");
            have_fmt = true;
        } else if (std::memcmp(chunk, "data", 4) == 0) {
            if (!have_fmt) return Samples::fail("WAV 'data' chunk comes before its 'fmt ' chunk");
            if (size > b.size() - body)
                return Samples::fail("WAV 'data' chunk announces " + std::to_string(size) +
                                     " bytes, the file holds " + std::to_string(b.size() - body));
            if (size % block_align)
                return Samples::fail("WAV 'data' chunk ends inside a sample frame");
            if (channels > 1 && channel < 0)
                return Samples::fail("WAV has " + std::to_string(channels) +
                                     " channels; choose one with --channel");
            if (channels == 1 && channel >= 0)
                return Samples::fail("WAV has one channel; --channel chooses among several");
            const unsigned ch = channel < 0 ? 0u : static_cast<unsigned>(channel);
            if (ch >= channels)
                return Samples::fail("WAV has " + std::to_string(channels) + " channel(s), no channel " +
                                     std::to_string(ch));
            const size_t frames = size / block_align;
            std::vector<uint16_t> out(frames);
            // Flipping the top bit maps signed to unsigned in order: -32768 becomes 0, 0 becomes
            // 32768 and 32767 becomes 65535. With two channels, channel 1 of frame 3 lies at 3 * 4
            // + 2 = 14 bytes into the data.
            for (size_t i = 0; i < frames; ++i)
                out[i] = static_cast<uint16_t>(le16(b.data() + body + i * block_align + 2 * ch) ^ 0x8000u);
            return out;
        }
        if (size > b.size() - body) break;
        // RIFF pads chunks to an even length without counting the pad byte: a chunk of size 5
        // takes 6 bytes.
        pos = body + size + (size & 1);
    }
    return Samples::fail(have_fmt ? "WAV has no 'data' chunk" : "WAV has no 'fmt ' chunk");
}

// Appends to out without a header. Formats other than CSV, big-endian raw and WAV come out as
// plain little-endian pairs.
void append_samples(std::string &out, std::span<const uint16_t> samples, SampleFormat format) {
    const uint16_t flip = format == SampleFormat::Wav ? 0x8000 : 0;
    if (format == SampleFormat::Csv) {
        char buf[8];
        for (uint16_t v : samples) {
            int len = 0;
            char tmp[6];
            unsigned x = v;
            do { tmp[len++] = static_cast<char>('0' + x % 10); x /= 10; } while (x);
            // The digits were produced last first, so 120 sits in tmp as 021 and is turned round
            // here. The longest value, 65535, needs five characters and the newline.
            for (int i = 0; i < len; ++i) buf[i] = tmp[len - 1 - i];
            buf[len++] = '\n';
            out.append(buf, static_cast<size_t>(len));
        }
        return;
    }
    const bool big = format == SampleFormat::RawBE;
    // Memory already has the wanted layout here, so the samples are copied in one block.
    if (!big && !flip && std::endian::native == std::endian::little) {
        out.append(reinterpret_cast<const char *>(samples.data()), samples.size() * 2);
        return;
    }
    const size_t at = out.size();
    out.resize(at + samples.size() * 2);
    // Taken after the resize, which may move the buffer.
    char *p = out.data() + at;
    for (uint16_t u : samples) {
        const uint16_t v = u ^ flip;
        *p++ = static_cast<char>(big ? v >> 8 : v & 0xFF);
        *p++ = static_cast<char>(big ? v & 0xFF : v >> 8);
    }
}

// The result is always kNpyHeaderSize bytes long, whatever the count, so the data offset is fixed.
std::string npy_header(uint64_t count) {
    std::string dict = "{'descr': '<u2', 'fortran_order': False, 'shape': (" + std::to_string(count) + ",), }";
    // The explicit length keeps the zero byte of the version, where a plain literal would end.
    std::string h("\x93NUMPY\x01\x00", 8);
    const size_t len = kNpyHeaderSize - 10;
    h.push_back(static_cast<char>(len & 0xFF));
    h.push_back(static_cast<char>(len >> 8));
    // Spaces fill the dictionary up to the closing newline. A resize also cuts, so kNpyHeaderSize
    // must leave room for the longest count.
    dict.resize(len - 1, ' ');
    h += dict;
    h.push_back('\n');
    return h;
}

std::string wav_header(uint64_t count, uint32_t rate) {
    // Sizes in a WAV header have 32 bits, so a count above kMaxWavSamples is written as that
    // maximum.
    const uint64_t data = 2 * std::min(count, kMaxWavSamples);
    auto u32 = [](uint64_t v) {
        return std::string{static_cast<char>(v & 0xFF), static_cast<char>((v >> 8) & 0xFF),
                           static_cast<char>((v >> 16) & 0xFF), static_cast<char>((v >> 24) & 0xFF)};
    };
    // 36 is what follows the RIFF size field besides the samples: 4 for WAVE, 24 for the 'fmt '
    // chunk and 8 for the 'data' chunk header.
    std::string h = "RIFF" + u32(36 + data) + "WAVEfmt " + u32(16);
    h += std::string("\x01\x00\x01\x00", 4);  // PCM, one channel
    h += u32(rate) + u32(2ull * rate);
    h += std::string("\x02\x00\x10\x00", 4);  // 2 bytes a frame, 16 bits
    h += "data" + u32(data);
    return h;
}

std::string sample_header(SampleFormat format, uint64_t count, uint32_t rate) {
    if (format == SampleFormat::Npy) return npy_header(count);
    if (format == SampleFormat::Wav) return wav_header(count, rate);
    return "";
}

// Walks the file packet by packet and records faulty ones with an error text instead of stopping
// at the first. It ends early only where the next packet cannot be found: a header cut short or a
// length past the end.
std::vector<SpacePacket> split_space_packets(Bytes file, size_t secondary_header) {
    std::vector<SpacePacket> packets;
    size_t pos = 0;
    while (pos < file.size()) {
        SpacePacket p;
        p.offset = pos;
        const size_t rest = file.size() - pos;
        if (rest < kSpacePacketHeader) {
            p.error = "the last " + std::to_string(rest) + " byte(s) are too short for a packet header";
            p.trailing = true;
            packets.push_back(std::move(p));
            break;
        }
        const uint8_t *h = file.data() + pos;
        const unsigned version = h[0] >> 5;
        // The APID has 11 bits over two bytes: 0B 21 gives APID 0x321, with the secondary header
        // flag (0x08) set.
        p.apid = static_cast<uint16_t>(((h[0] & 0x07) << 8) | h[1]);
        p.sequence = static_cast<uint16_t>(((h[2] & 0x3F) << 8) | h[3]);
        p.secondary_flag = (h[0] & 0x08) != 0;
        p.sequence_flags = static_cast<uint8_t>(h[2] >> 6);
        p.header = version == 0;
        // The field stores the length minus one, so 00 03 means 4 bytes and a data field is never
        // empty.
        const size_t length = (size_t(h[4]) << 8 | h[5]) + 1;
        const size_t body = rest - kSpacePacketHeader;
        // Only a packet whose flag says so holds a secondary header.
        const size_t secondary = p.secondary_flag ? secondary_header : 0;
        // The min keeps the offset inside this packet when the secondary header is longer than its
        // data field.
        p.data_offset = pos + kSpacePacketHeader + std::min(secondary, length);
        if (version != 0) {
            p.error = "packet version " + std::to_string(version) + " is not a Space Packet (version 0)";
        } else if (length > body) {
            p.error = "length field announces " + std::to_string(length) + " bytes, only " +
                      std::to_string(body) + " remain in the file";
        } else if (secondary >= length) {
            p.error = "data field of " + std::to_string(length) + " bytes holds no data after the " +
                      std::to_string(secondary) + "-byte secondary header";
        } else {
            p.data_size = length - secondary;
        }
        // Only this error ends the walk. After a wrong version or a missing data part, the length
        // still leads to the next header.
        const bool past_end = length > body;
        packets.push_back(std::move(p));
        if (past_end) break;
        pos += kSpacePacketHeader + length;
    }
    return packets;
}

// Counts the plausible packets from the start of the file and stops at the first that does not
// fit; nullopt means that not even one did.
std::optional<SpaceLook> look_for_space_packets(Bytes file) {
    SpaceLook look;
    size_t pos = 0;
    // A packet takes at least 7 bytes, the header and one of data. pos never passes the end, so
    // the subtraction cannot wrap.
    while (file.size() - pos >= kSpacePacketHeader + 1) {
        const uint8_t *h = file.data() + pos;
        const size_t length = (size_t(h[4]) << 8 | h[5]) + 1;
        if ((h[0] >> 5) != 0 || length > file.size() - pos - kSpacePacketHeader) break;
        if (look.packets == 0) look.first = split_space_packets(file.subspan(0, kSpacePacketHeader + length), 0)[0];
        ++look.packets;
        pos += kSpacePacketHeader + length;
    }
    if (look.packets == 0) return std::nullopt;
    // True only when the packets fill the file to its last byte, which is stronger evidence than a
    // first header that happens to fit.
    look.tiles = pos == file.size();
    return look;
}

// Refuses before touching out, so a failure leaves it unchanged.
Result<bool> append_space_packet(std::string &out, uint16_t apid, uint16_t sequence, Bytes data) {
    if (data.empty() || data.size() > kSpacePacketMaxData)
        return Result<bool>::fail("a Space Packet carries 1 to 65536 bytes, not " + std::to_string(data.size()));
    const size_t len = data.size() - 1;
    // An APID is cut to 11 bits and a sequence count to 14, so a running counter wraps after
    // 16383. 0xC0 marks the packet as unsegmented.
    const char h[6] = {static_cast<char>((apid >> 8) & 0x07), static_cast<char>(apid & 0xFF),
                       static_cast<char>(0xC0 | ((sequence >> 8) & 0x3F)), static_cast<char>(sequence & 0xFF),
                       static_cast<char>(len >> 8), static_cast<char>(len & 0xFF)};
    out.append(h, 6);
    out.append(reinterpret_cast<const char *>(data.data()), data.size());
    return true;
}

}  // namespace vorlix::fmt
