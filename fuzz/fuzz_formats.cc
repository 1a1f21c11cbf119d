// The command-line tool's input parsers on arbitrary bytes: sample files in
// every format (raw, CSV, NumPy, WAV) as 16-bit samples and as values of any
// width, Space Packet framing and numbers.
// Parsed samples written back and read again give the same samples; framed
// packets lie inside the file and a re-framed packet splits back unchanged.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_input.hpp"
#include "sample_files.hpp"
#include "space_packets.hpp"

namespace {
const cli::SampleFormat kFormats[] = {cli::SampleFormat::Auto, cli::SampleFormat::RawLE, cli::SampleFormat::RawBE,
                                      cli::SampleFormat::Csv,  cli::SampleFormat::Npy,   cli::SampleFormat::Wav};

void check_samples(cli::Bytes bytes, cli::SampleFormat format, int channel) {
    auto r = cli::read_samples(bytes, format, cli::ReadOptions{channel});
    if (!r) {
        FUZZ_CHECK(!r.error().empty());
        return;
    }
    // Written back in a format that keeps every value, read again: the same.
    for (cli::SampleFormat out : {cli::SampleFormat::RawLE, cli::SampleFormat::RawBE, cli::SampleFormat::Csv}) {
        std::string text;
        cli::append_samples(text, *r, out);
        const cli::Bytes again(reinterpret_cast<const uint8_t *>(text.data()), text.size());
        auto back = cli::read_samples(again, out);
        FUZZ_CHECK(static_cast<bool>(back));
        FUZZ_CHECK(*back == *r, static_cast<long>(back->size()), static_cast<long>(r->size()));
    }
    std::string npy = cli::npy_header(r->size());
    FUZZ_CHECK(npy.size() == cli::kNpyHeaderSize, static_cast<long>(npy.size()));
    cli::append_samples(npy, *r, cli::SampleFormat::RawLE);
    auto back = cli::read_npy(cli::Bytes(reinterpret_cast<const uint8_t *>(npy.data()), npy.size()));
    FUZZ_CHECK(static_cast<bool>(back) && *back == *r);
    // A WAV file written and read again: the same samples.
    std::string wav = cli::wav_header(r->size(), 8000);
    FUZZ_CHECK(wav.size() == cli::kWavHeaderSize, static_cast<long>(wav.size()));
    cli::append_samples(wav, *r, cli::SampleFormat::Wav);
    back = cli::read_wav(cli::Bytes(reinterpret_cast<const uint8_t *>(wav.data()), wav.size()), -1);
    FUZZ_CHECK(static_cast<bool>(back) && *back == *r);
}

// Samples of any layout: read, written in every format that holds them, and
// read again, the same bytes.
void check_values(cli::Bytes bytes, cli::SampleFormat format, int channel, const cli::ValueLayout &l) {
    auto r = cli::read_values(bytes, format, l, cli::ReadOptions{channel});
    const bool raw = format == cli::SampleFormat::RawLE || format == cli::SampleFormat::RawBE;
    if (!r) {
        FUZZ_CHECK(!r.error().empty());
        // Raw samples of whole storage units are refused only for a sample
        // that truly lies outside the range, one at a time.
        if (raw && bytes.size() % l.storage == 0) {
            cli::ValueLayout in = l;
            in.msb = format == cli::SampleFormat::RawBE;
            bool outside = false;
            for (size_t i = 0; i < bytes.size() / l.storage && !outside; ++i) {
                const int64_t v = cli::load_value(bytes.data() + i * l.storage, in);
                outside = v < l.min() || v > l.max();
            }
            FUZZ_CHECK(outside);
        }
        return;
    }
    FUZZ_CHECK(r->size() % l.storage == 0, static_cast<long>(r->size()));
    const size_t count = r->size() / l.storage;
    for (size_t i = 0; i < count; ++i) {
        const int64_t v = cli::load_value(r->data() + i * l.storage, l);
        FUZZ_CHECK(v >= l.min() && v <= l.max(), static_cast<long>(v));
    }
    for (cli::SampleFormat out : {cli::SampleFormat::RawLE, cli::SampleFormat::RawBE, cli::SampleFormat::Csv,
                                  cli::SampleFormat::Npy, cli::SampleFormat::Wav}) {
        if (out == cli::SampleFormat::Wav && !cli::wav_bits(l)) continue;
        std::string file = cli::sample_header(out, count, 8000, l);
        cli::append_values(file, r->data(), count, l, out);
        auto back = cli::read_values(cli::Bytes(reinterpret_cast<const uint8_t *>(file.data()), file.size()), out, l);
        FUZZ_CHECK(static_cast<bool>(back) && *back == *r, static_cast<long>(out));
    }
}

void check_framing(cli::Bytes file, size_t secondary) {
    // A chain of headers found from the start lies within the file, and its
    // first packet splits as it does in the whole file.
    if (const auto look = cli::look_for_space_packets(file)) {
        FUZZ_CHECK(look->packets >= 1 && look->first.error.empty() && look->first.header);
        FUZZ_CHECK(look->first.data_offset + look->first.data_size <= file.size());
        const auto whole = cli::split_space_packets(file, 0);
        FUZZ_CHECK(!whole.empty() && whole[0].data_size == look->first.data_size && whole[0].apid == look->first.apid);
    }
    const auto packets = cli::split_space_packets(file, secondary);
    for (const auto &p : packets) {
        FUZZ_CHECK(p.offset < file.size(), static_cast<long>(p.offset));
        if (!p.error.empty()) continue;
        // Only a packet whose flag says so holds a secondary header.
        const size_t skipped = p.secondary_flag ? secondary : 0;
        FUZZ_CHECK(p.data_size > 0 && p.data_offset == p.offset + cli::kSpacePacketHeader + skipped,
                   static_cast<long>(p.data_offset));
        FUZZ_CHECK(p.data_offset + p.data_size <= file.size(), static_cast<long>(p.data_offset + p.data_size));
        // The data framed again splits back to the same bytes.
        std::string out;
        const cli::Bytes data = file.subspan(p.data_offset, p.data_size);
        if (!cli::append_space_packet(out, p.apid, p.sequence, data)) continue;
        const auto again = cli::split_space_packets(
            cli::Bytes(reinterpret_cast<const uint8_t *>(out.data()), out.size()), 0);
        FUZZ_CHECK(again.size() == 1 && again[0].error.empty() && again[0].data_size == data.size());
        FUZZ_CHECK(again[0].apid == p.apid && again[0].sequence == p.sequence);
        FUZZ_CHECK(std::equal(data.begin(), data.end(), out.begin() + 6,
                              [](uint8_t a, char b) { return a == static_cast<uint8_t>(b); }));
    }
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    fuzz::Input in(data, size);
    const int what = static_cast<int>(in.range(0, 4));
    const cli::SampleFormat format = kFormats[in.range(0, 5)];
    const int channel = static_cast<int>(in.range(-1, 3));
    const size_t secondary = static_cast<size_t>(in.range(0, 16));
    const uint64_t max_value = in.flag() ? static_cast<uint64_t>(in.range(0, 20)) : in.take<uint64_t>();
    const bool is_signed = in.flag(), three = in.flag(), msb = in.flag();
    const cli::ValueLayout layout = cli::value_layout(static_cast<uint32_t>(in.range(1, 32)), is_signed, three, msb);
    const std::vector<uint8_t> bytes = in.rest();
    uint8_t *copy = fuzz::exact_copy(bytes);
    const cli::Bytes b(copy, bytes.size());
    switch (what) {
    case 0: check_samples(b, format, channel); break;
    case 1: check_framing(b, secondary); break;
    case 4: check_values(b, format, channel, layout); break;
    case 2: {
        const std::string_view text(reinterpret_cast<const char *>(copy), bytes.size());
        auto n = cli::parse_number(text, max_value);
        if (n) FUZZ_CHECK(*n <= max_value, static_cast<long>(*n), static_cast<long>(max_value));
        (void)cli::parse_format(text);
        (void)cli::format_from_name(text);
        break;
    }
    default: (void)cli::format_from_magic(b); check_samples(b, cli::SampleFormat::Auto, channel); break;
    }
    std::free(copy);
    return 0;
}
