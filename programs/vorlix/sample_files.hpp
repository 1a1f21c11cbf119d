// Sample files of the tool: raw samples of any width and byte order, CSV,
// NumPy .npy and PCM WAV, read into and written from samples as they lie in
// memory. Nothing here prints or throws on bad bytes: every function is safe
// on arbitrary input and reports problems as values, so fuzz targets and the
// tool share the same code.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "parse.hpp"

namespace cli {

enum class SampleFormat { Auto, RawLE, RawBE, Csv, Npy, Wav };

// "raw" and "le" are little-endian raw; "be", "csv", "npy", "wav".
Result<SampleFormat> parse_format(std::string_view name);
const char *format_name(SampleFormat f);
// Format from a file name's extension (.npy, .csv, .txt, .wav), else Auto.
SampleFormat format_from_name(std::string_view path);
// Format from the first bytes (NumPy magic, RIFF/WAVE), else Auto.
SampleFormat format_from_magic(Bytes bytes);

struct ReadOptions {
    // WAV: which channel to take from a file with several (-1: mono only).
    int channel = -1;
};

// Samples of any width as they lie in memory: n-bit values (two's complement
// when signed) in storage bytes of either byte order, signed ones
// sign-extended there. The packet dialect's samples are the default: 16-bit
// unsigned, little-endian.
struct ValueLayout {
    uint32_t bits = 16;     // n: 1..32
    uint32_t storage = 2;   // bytes per sample: 1, 2, 3 or 4
    bool is_signed = false;
    bool msb = false;       // most significant byte first
    int64_t min() const { return is_signed ? -(int64_t{1} << (bits - 1)) : 0; }
    int64_t max() const { return is_signed ? (int64_t{1} << (bits - 1)) - 1 : (int64_t{1} << bits) - 1; }
};
// n <= 8 one byte, <= 16 two, 17..24 three with three_byte, else four.
ValueLayout value_layout(uint32_t bits, bool is_signed, bool three_byte, bool msb);
int64_t load_value(const uint8_t *p, const ValueLayout &layout);
void store_value(uint8_t *p, int64_t value, const ValueLayout &layout);
// "the 12-bit signed sample range -2048 to 2047"
std::string range_text(const ValueLayout &layout);

// Samples of a file in the given format, as layout.storage bytes each in the
// layout's byte order, every value within the layout's n-bit range (else the
// message names the first sample outside it and its value). Raw input
// (RawLE, RawBE) holds samples of the storage width in that byte order;
// Auto looks at the magic, then reads raw in the layout's byte order. A WAV
// file must hold PCM of n bits (see wav_bits); a .npy file any integer type.
Result<std::vector<uint8_t>> read_values(Bytes bytes, SampleFormat format, const ValueLayout &layout,
                                         const ReadOptions &options = {});

// Raw samples read in pieces: size bytes of whole samples at p, whose first
// is sample `first` of the file (for messages), put into the layout's byte
// order in place and checked as read_values does; the message names the first
// sample outside the range, and is empty when every one lies in it.
// raw_size_problem is the message for a file of size bytes that holds no
// whole number of samples, else empty.
std::string take_raw_piece(uint8_t *p, size_t size, bool big_endian, const ValueLayout &layout, uint64_t first);
// count 3-byte samples of the layout as 4-byte ones in the host's byte
// order (signed ones sign-extended): the same samples, and the same stream.
void widen_3byte(const uint8_t *in, size_t count, const ValueLayout &layout, uint8_t *out);
std::string raw_size_problem(uint64_t size, const ValueLayout &layout);

// WAV holds PCM of 8 (unsigned), 16, 24 or 32 (signed) bits: samples of those
// widths go there as they are, offset by 2^(n-1) where their signedness
// differs from the PCM's. wav_bits is that width, 0 for other widths.
uint32_t wav_bits(const ValueLayout &layout);
// Why samples of a width that wav_bits refuses cannot be WAV.
std::string wav_width_problem(const ValueLayout &layout);

// Samples of a file in the given format (Auto: magic, then raw little-endian),
// as the packet dialect's 16-bit unsigned values. WAV samples are signed and
// come back offset by 32768.
Result<std::vector<uint16_t>> read_samples(Bytes bytes, SampleFormat format,
                                           const ReadOptions &options = {});
Result<std::vector<uint16_t>> read_raw(Bytes bytes, bool big_endian);
Result<std::vector<uint16_t>> read_csv(Bytes bytes);
Result<std::vector<uint16_t>> read_npy(Bytes bytes);
Result<std::vector<uint16_t>> read_wav(Bytes bytes, int channel);

// Sample writers append to out. A .npy file is npy_header(count) followed by
// the samples as RawLE, a WAV file wav_header(count, rate) followed by the
// samples as Wav (signed 16-bit PCM: each sample less 32768). Each header has
// the same length for every count, so a streamed file can be finished by
// rewriting it in place.
void append_samples(std::string &out, std::span<const uint16_t> samples, SampleFormat format);
// count samples stored as layout says, written as format: raw of the storage
// width in that byte order, CSV (one decimal value a line), the data of a
// .npy file of npy_descr (3-byte samples widened to 4), or WAV PCM data of
// wav_bits (which must not be 0).
void append_values(std::string &out, const uint8_t *samples, size_t count, const ValueLayout &layout,
                   SampleFormat format);
// The natural NumPy type: '|u1', '|i1', '<u2', '<i2', '<u4' or '<i4'.
std::string npy_descr(const ValueLayout &layout);
std::string npy_header(uint64_t count, const std::string &descr = "<u2");
constexpr size_t kNpyHeaderSize = 128;
// One channel of PCM (16 bits unless given); the chunk sizes limit a file to
// wav_max_samples.
std::string wav_header(uint64_t count, uint32_t rate, uint32_t bits = 16);
constexpr size_t kWavHeaderSize = 44;
constexpr uint64_t wav_max_samples(uint32_t bits) { return (0xFFFFFFFFull - 36) / (bits / 8); }
constexpr uint64_t kMaxWavSamples = wav_max_samples(16);
constexpr uint64_t kMaxWavRate = 0x7FFFFFFF;
// The header of the format (npy, WAV) for count samples; empty for the others.
std::string sample_header(SampleFormat format, uint64_t count, uint32_t rate, const ValueLayout &layout = {});

}  // namespace cli
