#include <malloc.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <new>
#include <thread>

#include "commands.hpp"
#include "common.hpp"
#include "packets.hpp"

namespace vorlix::cli {

const char *const kBatchHelp =
    R"(Usage: vorlix batch [OPTIONS] FILE...
       vorlix batch --space-packets [OPTIONS] [FILE]

Decodes many packets on all cores and writes their samples, one packet after
the other in input order, to one output. The packets are either the named
files (one packet each), or with --space-packets the CCSDS Space Packets of
one file (or standard input).

A damaged packet (unreadable or empty file, a Space Packet whose length field
runs past the file, a packet the decoder refuses, one whose bits run out
inside a block, one that yields no sample, or with --samples one that holds
fewer samples) is reported on standard error with its position and counted;
it adds no samples and never stops the others.

Parameters: -l/--lci N, or -b/--block-size J and -r/--interval R, and
-s/--segment-size S, as for 'vorlix decode'.

Options:
  -S, --space-packets        the input is one file of Space Packets (6-byte
                             primary header; its length field + 1 gives the
                             bytes after the header)
  -H, --secondary-header B   skip B bytes of secondary header at the start of
                             each Space Packet's data field (default 0)
  -a, --apid N               decode only the Space Packets of this APID and
                             skip the others (idle packets, APID 2047, are
                             always skipped)
  -n, --samples N            keep the first N samples of each packet, and
                             count a packet with fewer as damaged (the last
                             Space Packet of a file may hold fewer)
  -t, --total-samples N      keep the first N samples of the whole output (a
                             stream's last packet can decode to more samples
                             than it holds; 'vorlix encode' says how many)
  -j, --jobs N               decode on N threads (default: all cores)
  -o, --output FILE          write to FILE (default: standard output); the
                             file appears only when complete
  -f, --format FMT           le (default), be, csv or npy, as for decode
  -q, --quiet                no progress bar and no closing summary
  -h, --help                 show this help

A progress bar appears on standard error when it is a terminal. The closing
summary gives packets, damaged packets, samples, bytes and throughput.

Exit status: 0 every packet sound, 1 one or more damaged packets (the others
are written), 2 usage error.
)";

namespace {

struct Job {
    std::string path;          // packet file, or empty for a Space Packet
    fmt::Bytes bytes;          // a Space Packet's compressed data
    std::string label;         // how messages name the packet
    std::string framing_error; // damage found while splitting the file
    bool last_of_stream = false;
};

struct Slot {
    bool done = false;
    std::string output;
    std::string problem;
    uint64_t samples = 0;
    uint64_t in_bytes = 0;
};

class Progress {
  public:
    explicit Progress(bool on) : on_(on), start_(std::chrono::steady_clock::now()) {}
    void show(size_t done, size_t total, bool force = false) {
        if (!on_) return;
        const auto now = std::chrono::steady_clock::now();
        if (!force && now - last_ < std::chrono::milliseconds(100)) return;
        last_ = now;
        const int width = 30;
        const int filled = total ? static_cast<int>(width * done / total) : width;
        std::string bar(static_cast<size_t>(filled), '#');
        bar.resize(width, '.');
        std::fprintf(stderr, "\r[%s] %3d%%  %zu/%zu packets", bar.c_str(),
                     total ? static_cast<int>(100 * done / total) : 100, done, total);
        std::fflush(stderr);
        shown_ = true;
    }
    void clear() {
        if (on_ && shown_) std::fputs("\r\033[K", stderr);
        shown_ = false;
    }

  private:
    bool on_;
    bool shown_ = false;
    std::chrono::steady_clock::time_point start_, last_{};
};

std::string human_bytes(double b) {
    const char *units[] = {"B", "kB", "MB", "GB", "TB"};
    int u = 0;
    while (b >= 1000 && u < 4) { b /= 1000; ++u; }
    char buf[32];
    std::snprintf(buf, sizeof buf, u ? "%.1f %s" : "%.0f %s", b, units[u]);
    return buf;
}

}  // namespace

int run_batch(int argc, char **argv) {
    std::vector<OptionSpec> specs = kParamOptions;
    specs.insert(specs.end(), {{"space-packets", 'S', false},
                               {"secondary-header", 'H', true},
                               {"samples", 'n', true},
                               {"jobs", 'j', true},
                               {"output", 'o', true},
                               {"format", 'f', true},
                               {"apid", 'a', true},
                               {"total-samples", 't', true},
                               {"quiet", 'q', false}});
    Args args("batch", specs, argc, argv);
    const bool space = args.has("space-packets");
    if (space && args.files().size() > 1) usage_error("batch", "--space-packets reads one file");
    if (!space && args.files().empty())
        usage_error("batch", "no packet files (name them, or give --space-packets for a Space Packet file)");
    if (args.has("secondary-header") && !space) usage_error("batch", "--secondary-header needs --space-packets");
    const decode_params p = params_from_args(args);
    const uint32_t expected = static_cast<uint32_t>(args.number("samples", VORLIX_MAX_SAMPLES, 0));
    if (args.has("samples") && expected == 0) usage_error("batch", "--samples must be at least 1");
    const size_t secondary = static_cast<size_t>(args.number("secondary-header", 65535, 0));
    const uint64_t limit = args.number("total-samples", UINT64_MAX / 4, 0);
    if (args.has("total-samples") && limit == 0) usage_error("batch", "--total-samples must be at least 1");
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    unsigned threads = static_cast<unsigned>(args.number("jobs", 1024, cores));
    if (threads == 0) threads = cores;
    const std::string out_path = args.get("output").value_or("");
    const fmt::SampleFormat format = output_format(args, out_path);
    const bool quiet = args.has("quiet");

    // The list of packets.
    const bool by_apid = args.has("apid");
    if (by_apid && !space) usage_error("batch", "--apid needs --space-packets");
    const uint16_t want_apid = static_cast<uint16_t>(args.number("apid", fmt::kIdleApid - 1, 0));
    size_t skipped = 0;
    std::vector<Job> jobs;
    std::vector<uint8_t> stream;
    std::string stream_name;
    if (space) {
        const std::string in = args.files().empty() ? "" : args.files()[0];
        stream_name = display_name(in);
        stream = read_input(in);
        if (stream.empty()) input_error(stream_name + ": empty file");
        size_t index = 0;
        for (const auto &sp : fmt::split_space_packets(stream, secondary)) {
            const size_t n = index++;
            // Idle packets carry fill, and other APIDs other instruments'
            // data; a broken header is reported whatever its APID field says.
            if (sp.error.empty() && (sp.apid == fmt::kIdleApid || (by_apid && sp.apid != want_apid))) {
                ++skipped;
                continue;
            }
            Job j;
            j.label = stream_name + ": packet " + std::to_string(n) + " (byte " + std::to_string(sp.offset) +
                      ", APID " + std::to_string(sp.apid) + ", sequence " + std::to_string(sp.sequence) + ")";
            j.framing_error = sp.error;
            if (sp.error.empty()) j.bytes = fmt::Bytes(stream.data() + sp.data_offset, sp.data_size);
            jobs.push_back(std::move(j));
        }
        if (!jobs.empty()) jobs.back().last_of_stream = true;
    } else {
        for (const auto &f : args.files()) {
            Job j;
            j.path = f;
            j.label = display_name(f);
            jobs.push_back(std::move(j));
        }
    }

    Output out(out_path);
    if (format != fmt::SampleFormat::Csv && out.is_terminal())
        usage_error("batch", "refusing to write binary samples to a terminal; use -o FILE or -f csv");
    const bool npy = format == fmt::SampleFormat::Npy;
    // A .npy header names the count; a pipe cannot be rewound to fix it, so
    // then everything is kept until the end.
    const bool hold_all = npy && !out.seekable();
    std::string held;
    if (npy && !hold_all) out.write(fmt::npy_header(0));

    const size_t total = jobs.size();
    threads = static_cast<unsigned>(std::min<size_t>(threads, std::max<size_t>(total, 1)));
    const size_t window = std::max<size_t>(32, 8 * static_cast<size_t>(threads));
    std::vector<Slot> slots(window);
    std::mutex mu;
    std::condition_variable work_cv, done_cv;
    size_t next = 0, written = 0;
    bool stop = false;

    auto worker = [&]() {
        Decoded d;
        for (;;) {
            size_t i;
            {
                std::unique_lock<std::mutex> lock(mu);
                work_cv.wait(lock, [&] { return stop || next >= total || next < written + window; });
                if (stop || next >= total) return;
                i = next++;
            }
            const Job &job = jobs[i];
            Slot result;
            std::vector<uint8_t> file;
            fmt::Bytes bytes = job.bytes;
            if (!job.framing_error.empty()) {
                result.problem = job.framing_error;
            } else if (!job.path.empty()) {
                try {
                    file = read_input(job.path);
                    bytes = file;
                } catch (const Failure &f) {
                    // The message already names the file; keep the problem alone.
                    result.problem = f.message.substr(std::min(f.message.size(), job.label.size() + 2));
                }
            }
            if (result.problem.empty()) {
                result.in_bytes = bytes.size();
                try {
                    decode_packet(bytes, p, expected, false, d, job.last_of_stream);
                    result.problem = d.problem;
                    if (d.problem.empty()) {
                        result.samples = d.samples.size();
                        fmt::append_samples(result.output, d.samples, npy ? fmt::SampleFormat::RawLE : format);
                    }
                } catch (const std::bad_alloc &) {
                    result = Slot{};
                    result.problem = "out of memory";
                }
            }
            result.done = true;
            {
                std::lock_guard<std::mutex> lock(mu);
                slots[i % window] = std::move(result);
            }
            done_cv.notify_one();  // only the writer waits here
        }
    };

    // Packet-sized buffers pass between threads all the time; returning them
    // to the system each time costs more than the decoding on many cores.
    mallopt(M_TRIM_THRESHOLD, 256 << 20);
    mallopt(M_MMAP_THRESHOLD, 16 << 20);
    Progress progress(!quiet && ::isatty(STDERR_FILENO) == 1);
    const auto start = std::chrono::steady_clock::now();
    std::vector<std::thread> pool;
    for (unsigned t = 0; t < threads; ++t) pool.emplace_back(worker);
    // Wakes every worker still waiting for a slot (the wake-ups above go to
    // one at a time) and lets them leave.
    auto finish = [&]() {
        {
            std::lock_guard<std::mutex> lock(mu);
            stop = true;
        }
        work_cv.notify_all();
        for (auto &t : pool) t.join();
    };
    size_t damaged = 0;
    uint64_t samples = 0, in_bytes = 0, out_bytes = 0;
    try {
        for (size_t i = 0; i < total; ++i) {
            Slot s;
            {
                std::unique_lock<std::mutex> lock(mu);
                while (!slots[i % window].done) {
                    lock.unlock();
                    progress.show(i, total);
                    lock.lock();
                    done_cv.wait_for(lock, std::chrono::milliseconds(100), [&] { return slots[i % window].done; });
                }
                s = std::move(slots[i % window]);
                slots[i % window] = Slot{};
            }
            if (!s.problem.empty()) {
                ++damaged;
                progress.clear();
                std::fprintf(stderr, "vorlix: %s: %s\n", jobs[i].label.c_str(), s.problem.c_str());
            }
            if (limit && samples + s.samples > limit) {
                // Cut at the total asked for: bytes of raw samples, lines of CSV.
                const uint64_t keep = limit - samples;
                size_t bytes = static_cast<size_t>(2 * keep);
                if (format == fmt::SampleFormat::Csv) {
                    bytes = 0;
                    for (uint64_t line = 0; line < keep; ++line) bytes = s.output.find('\n', bytes) + 1;
                }
                s.output.resize(bytes);
                s.samples = keep;
            }
            samples += s.samples;
            in_bytes += s.in_bytes;
            out_bytes += s.output.size();
            if (hold_all) held += s.output;
            else out.write(s.output);
            {
                std::lock_guard<std::mutex> lock(mu);
                written = i + 1;
            }
            work_cv.notify_one();  // one slot came free
            progress.show(i + 1, total, i + 1 == total);
        }
    } catch (...) {
        finish();
        progress.clear();
        throw;
    }
    finish();
    progress.clear();
    if (npy) {
        if (hold_all) {
            out.write(fmt::npy_header(samples));
            out.write(held);
        } else if (!out.rewrite_start(fmt::npy_header(samples))) {
            input_error(out.name() + ": cannot finish the .npy header");
        }
    }
    out.commit();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!quiet) {
        const std::string skip_text = skipped ? "; " + std::to_string(skipped) + " skipped (idle or other APID)" : "";
        std::fprintf(stderr,
                     "vorlix: %zu packet(s), %zu damaged%s; %llu samples; %s in, %s out; %.3f s, %s/s in, %.1f Msamples/s\n",
                     total, damaged, skip_text.c_str(), static_cast<unsigned long long>(samples), human_bytes(static_cast<double>(in_bytes)).c_str(),
                     human_bytes(static_cast<double>(out_bytes)).c_str(), seconds,
                     human_bytes(seconds > 0 ? static_cast<double>(in_bytes) / seconds : 0).c_str(),
                     seconds > 0 ? static_cast<double>(samples) / seconds / 1e6 : 0.0);
    }
    return damaged ? kExitInput : kExitOk;
}

}  // namespace vorlix::cli
