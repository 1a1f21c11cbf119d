// Streams of any size: decoding and encoding one large stream on several
// threads, and the chunked objects at several chunk sizes, each against the
// buffer functions (vorlix_format_decode, vorlix_format_encode) on the same
// stream in the same run.
//
//   streams_bench [rounds] [--samples N] [--chunk-samples N] [--threads LIST]
//
// Data: N (default 10^8) 16-bit samples, a slow sine over half the range with
// Gaussian noise of 16 codes (about 9 bits a sample coded), stored most
// significant byte first, coded with J 16, a 128-block interval and the
// preprocessor (the format of an instrument's stream).
//
// Scaling table: for each thread count, the median over rounds of the time
// of vorlix_format_decode_threads with the stream's index (made by the
// threaded encoder), without one (the first pass finds the intervals), and
// of vorlix_format_encode_threads; speed-up is the single-threaded buffer
// function's time in the same round divided by it, efficiency the speed-up
// divided by the threads; the last column is the machine's own speed-up in
// the same rounds, a compute loop that shares nothing split over as many
// threads (on a shared machine, the cores that are free). The first pass costs the difference between the
// two decode columns (and the one-pass build of an index, vorlix_index_build,
// is timed on its own).
//
// Chunk-size table (on the first --chunk-samples samples, default 2 * 10^7):
// the chunked decoder fed pieces of the stream and given room for pieces of
// samples of one size, and the chunked encoder the same way, against the
// buffer functions: MB/s of samples, and the ratio.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "vorlix.h"

namespace {

using Clock = std::chrono::steady_clock;
using Bytes = std::vector<uint8_t>;

double seconds_since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

Bytes signal(size_t count) {
    std::mt19937 rng(7);
    std::normal_distribution<double> noise(0.0, 16.0);
    Bytes b(count * 2);
    for (size_t i = 0; i < count; ++i) {
        const double v = 32768 + 16000 * std::sin(static_cast<double>(i) * 1e-5) + noise(rng);
        const auto x = static_cast<uint16_t>(std::clamp(v, 0.0, 65535.0));
        b[2 * i] = static_cast<uint8_t>(x >> 8);
        b[2 * i + 1] = static_cast<uint8_t>(x);
    }
    return b;
}

void check(bool ok, const char *what) {
    if (!ok) {
        std::fprintf(stderr, "streams_bench: %s\n", what);
        std::exit(1);
    }
}

void load_average(const char *when) {
    double load[3] = {0, 0, 0};
    getloadavg(load, 3);
    std::printf("load average %s: %.2f %.2f %.2f\n", when, load[0], load[1], load[2]);
}

// The machine's own scaling in the same minute: a compute loop that shares
// nothing, its work split over `threads` threads; seconds for all of it.
double compute_loop(int32_t threads) {
    constexpr uint64_t kWork = uint64_t{1} << 28;
    std::vector<std::thread> pool;
    std::vector<uint64_t> sink(static_cast<size_t>(threads) * 8);
    const auto t0 = Clock::now();
    for (int32_t t = 0; t < threads; ++t)
        pool.emplace_back([&, t] {
            uint64_t x = 88172645463325252ull + static_cast<uint64_t>(t);
            for (uint64_t i = 0; i < kWork / static_cast<uint64_t>(threads); ++i) {
                x ^= x << 13;
                x ^= x >> 7;
                x ^= x << 17;
            }
            sink[static_cast<size_t>(t) * 8] = x;
        });
    for (std::thread &th : pool) th.join();
    return seconds_since(t0);
}

// The chunked decoder over the whole stream, pieces of `chunk` bytes in and
// out.
bool chunked_decode(const Bytes &stream, const vorlix_format &f, uint64_t count, size_t chunk, Bytes &out) {
    vorlix_stream_decoder *d = nullptr;
    if (vorlix_stream_decoder_new(&f, count, 0, &d) != VORLIX_OK) return false;
    size_t in_at = 0, out_at = 0;
    int32_t s = VORLIX_NEED_INPUT;
    while (s == VORLIX_NEED_INPUT || s == VORLIX_OUTPUT_FULL) {
        size_t used = 0, w = 0;
        const size_t n = std::min(chunk, stream.size() - in_at);
        const size_t room = std::min(chunk, out.size() - out_at);
        if (s == VORLIX_NEED_INPUT && in_at == stream.size()) {
            s = vorlix_stream_decoder_end(d, out.data() + out_at, room, &w);
        } else {
            s = vorlix_stream_decoder_feed(d, stream.data() + in_at, n, &used, out.data() + out_at, room, &w);
        }
        in_at += used;
        out_at += w;
    }
    vorlix_stream_decoder_free(d);
    return s == VORLIX_OK && out_at == out.size();
}

bool chunked_encode(const Bytes &samples, const vorlix_format &f, size_t chunk, Bytes &out, size_t &size) {
    vorlix_stream_encoder *e = nullptr;
    if (vorlix_stream_encoder_new(&f, 0, &e) != VORLIX_OK) return false;
    size_t in_at = 0, out_at = 0;
    int32_t s = VORLIX_NEED_INPUT;
    while (s == VORLIX_NEED_INPUT || s == VORLIX_OUTPUT_FULL) {
        size_t used = 0, w = 0;
        const size_t room = std::min(chunk, out.size() - out_at);
        if (in_at == samples.size()) {
            s = vorlix_stream_encoder_end(e, out.data() + out_at, room, &w);
        } else {
            s = vorlix_stream_encoder_feed(e, samples.data() + in_at, std::min(chunk, samples.size() - in_at), &used,
                                           out.data() + out_at, room, &w);
        }
        in_at += used;
        out_at += w;
    }
    vorlix_stream_encoder_free(e);
    size = out_at;
    return s == VORLIX_OK;
}

}  // namespace

int main(int argc, char **argv) {
    int rounds = 5;
    size_t count = 100000000, chunk_count = 20000000;
    const uint32_t cores = std::max(1u, std::thread::hardware_concurrency());
    std::vector<int32_t> threads = {1, 2, 4, 8, static_cast<int32_t>(cores)};
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--samples" && i + 1 < argc) {
            count = std::strtoull(argv[++i], nullptr, 10);
        } else if (a == "--chunk-samples" && i + 1 < argc) {
            chunk_count = std::strtoull(argv[++i], nullptr, 10);
        } else if (a == "--threads" && i + 1 < argc) {
            threads.clear();
            for (const char *p = argv[++i]; *p;) {
                char *end = nullptr;
                threads.push_back(static_cast<int32_t>(std::strtol(p, &end, 10)));
                p = *end ? end + 1 : end;
            }
        } else {
            rounds = std::max(1, std::atoi(argv[i]));
        }
    }
    threads.erase(std::unique(threads.begin(), threads.end()), threads.end());
    const vorlix_format f{16, 16, 128, VORLIX_FMT_PREPROCESS | VORLIX_FMT_MSB};
    std::printf("streams_bench: %zu 16-bit samples (J 16, rsi 128, preprocessor, MSB first); %u cores; median of %d "
                "rounds\n",
                count, cores, rounds);
    load_average("before");
    const Bytes samples = signal(count);
    Bytes stream(vorlix_format_encode_bound(samples.size(), &f));
    size_t size = 0;
    vorlix_index *index = nullptr;
    check(vorlix_format_encode_threads(samples.data(), samples.size(), &f, stream.data(), stream.size(), &size, 0,
                                       VORLIX_INDEX_AUTO, &index) == VORLIX_OK,
          "encode");
    stream.resize(size);
    Bytes one(stream.size() + 64), out(samples.size());
    size_t w = 0;
    check(vorlix_format_encode(samples.data(), samples.size(), &f, one.data(), one.size(), &w) == VORLIX_OK &&
              w == stream.size() && std::equal(stream.begin(), stream.end(), one.begin()),
          "threaded stream differs");
    vorlix_index_info info{};
    vorlix_index_describe(index, &info);
    std::printf("stream: %zu bytes (%.2f bits a sample); index: %llu spans of %u intervals, %zu bytes\n\n",
                stream.size(), 8.0 * static_cast<double>(stream.size()) / static_cast<double>(count),
                static_cast<unsigned long long>(info.entries), info.stride, vorlix_index_serialized_size(index));

    // ---- Scaling ----
    std::printf("| threads | decode, index: ms | speed-up | efficiency | decode, first pass: ms | speed-up | "
                "efficiency | encode: ms | speed-up | efficiency | machine: compute loop speed-up |\n");
    std::printf("|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|\n");
    std::vector<double> base_dec, base_enc, base_loop;
    for (int r = 0; r < rounds; ++r) {
        base_loop.push_back(compute_loop(1));
        auto t0 = Clock::now();
        check(vorlix_format_decode(stream.data(), stream.size(), &f, out.data(), out.size(), &w) == VORLIX_OK,
              "decode");
        base_dec.push_back(seconds_since(t0));
        t0 = Clock::now();
        check(vorlix_format_encode(samples.data(), samples.size(), &f, one.data(), one.size(), &w) == VORLIX_OK,
              "encode");
        base_enc.push_back(seconds_since(t0));
    }
    check(out == samples, "decoded samples differ");
    const double dec1 = median(base_dec), enc1 = median(base_enc), loop1 = median(base_loop);
    for (int32_t t : threads) {
        std::vector<double> di, dp, en, lp;
        for (int r = 0; r < rounds; ++r) {
            lp.push_back(compute_loop(t));
            std::fill(out.begin(), out.end(), 0);
            auto t0 = Clock::now();
            check(vorlix_format_decode_threads(stream.data(), stream.size(), &f, index, out.data(), out.size(), &w,
                                               t) == VORLIX_OK,
                  "indexed decode");
            di.push_back(seconds_since(t0));
            check(out == samples, "indexed decode differs");
            t0 = Clock::now();
            check(vorlix_format_decode_threads(stream.data(), stream.size(), &f, nullptr, out.data(), out.size(), &w,
                                               t) == VORLIX_OK,
                  "decode with a first pass");
            dp.push_back(seconds_since(t0));
            check(out == samples, "decode with a first pass differs");
            t0 = Clock::now();
            check(vorlix_format_encode_threads(samples.data(), samples.size(), &f, one.data(), one.size(), &w, t, 0,
                                               nullptr) == VORLIX_OK,
                  "threaded encode");
            en.push_back(seconds_since(t0));
            check(w == stream.size() && std::equal(stream.begin(), stream.end(), one.begin()), "encode differs");
        }
        const double a = median(di), b = median(dp), c = median(en);
        std::printf("| %d | %.1f | %.2f | %.2f | %.1f | %.2f | %.2f | %.1f | %.2f | %.2f | %.2f |\n", t, 1e3 * a,
                    dec1 / a, dec1 / a / t, 1e3 * b, dec1 / b, dec1 / b / t, 1e3 * c, enc1 / c, enc1 / c / t,
                    loop1 / median(lp));
        std::fflush(stdout);
    }
    std::vector<double> build;
    for (int r = 0; r < rounds; ++r) {
        vorlix_index *built = nullptr;
        const auto t0 = Clock::now();
        check(vorlix_index_build(stream.data(), stream.size(), &f, count, VORLIX_INDEX_AUTO, &built) == VORLIX_OK,
              "index build");
        build.push_back(seconds_since(t0));
        vorlix_index_free(built);
    }
    std::printf("\none thread: vorlix_format_decode %.1f ms (%.0f MB/s of samples), vorlix_format_encode %.1f ms "
                "(%.0f MB/s); vorlix_index_build %.1f ms\n",
                1e3 * dec1, static_cast<double>(samples.size()) / dec1 / 1e6, 1e3 * enc1,
                static_cast<double>(samples.size()) / enc1 / 1e6, 1e3 * median(build));
    load_average("after the scaling table");

    // ---- Chunk sizes ----
    chunk_count = std::min(chunk_count, count);
    const Bytes part(samples.begin(), samples.begin() + static_cast<long>(chunk_count * 2));
    Bytes part_stream(vorlix_format_encode_bound(part.size(), &f));
    check(vorlix_format_encode(part.data(), part.size(), &f, part_stream.data(), part_stream.size(), &size) ==
              VORLIX_OK,
          "encode");
    part_stream.resize(size);
    Bytes part_out(part.size()), coded(part_stream.size() + 64);
    std::printf("\n%zu samples in chunks (the same size in and out):\n\n", chunk_count);
    std::printf("| chunk | decode MB/s | buffer decode MB/s | ratio | encode MB/s | buffer encode MB/s | ratio |\n");
    std::printf("|---:|---:|---:|---:|---:|---:|---:|\n");
    const double mb = static_cast<double>(part.size()) / 1e6;
    for (size_t chunk : {size_t{1} << 10, size_t{1} << 14, size_t{1} << 18, size_t{1} << 22, SIZE_MAX}) {
        std::vector<double> cd, bd, ce, be;
        for (int r = 0; r < rounds; ++r) {
            auto t0 = Clock::now();
            check(vorlix_format_decode(part_stream.data(), part_stream.size(), &f, part_out.data(), part_out.size(),
                                       &w) == VORLIX_OK,
                  "decode");
            bd.push_back(seconds_since(t0));
            std::fill(part_out.begin(), part_out.end(), 0);
            t0 = Clock::now();
            check(chunked_decode(part_stream, f, chunk_count, chunk, part_out), "chunked decode");
            cd.push_back(seconds_since(t0));
            check(part_out == part, "chunked decode differs");
            t0 = Clock::now();
            check(vorlix_format_encode(part.data(), part.size(), &f, coded.data(), coded.size(), &w) == VORLIX_OK,
                  "encode");
            be.push_back(seconds_since(t0));
            t0 = Clock::now();
            check(chunked_encode(part, f, chunk, coded, size) && size == part_stream.size() &&
                      std::equal(part_stream.begin(), part_stream.end(), coded.begin()),
                  "chunked encode differs");
            ce.push_back(seconds_since(t0));
        }
        const std::string name = chunk == SIZE_MAX ? "whole" : std::to_string(chunk >> 10) + " KiB";
        std::printf("| %s | %.0f | %.0f | %.2f | %.0f | %.0f | %.2f |\n", name.c_str(), mb / median(cd),
                    mb / median(bd), median(bd) / median(cd), mb / median(ce), mb / median(be),
                    median(be) / median(ce));
        std::fflush(stdout);
    }
    load_average("after");
    vorlix_index_free(index);
    return 0;
}
