// vorlix batch: many packets, or the Space Packets of one file, decoded on
// threads and written in input order to one output, damage counted.
#include <malloc.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <new>
#include <thread>

#include "commands.hpp"
#include "files.hpp"
#include "messages.hpp"
#include "options.hpp"
#include "packets.hpp"
#include "sample_files.hpp"
#include "space_packets.hpp"

namespace cli {

// Builds a list of jobs, one per packet, and starts a pool of threads that claim jobs by index;
// the calling thread takes the results back in the same index order. Results pass through a ring
// of slots, guarded by one mutex, and a thread may not claim a packet so far ahead that its slot
// is still in use. The calling thread alone writes output, prints packet messages and keeps the
// totals, so none of these needs a lock. The output is committed only after the threads have
// joined and the header carries the final count.
const char *const kBatchHelp =
    R"(Usage: vorlix batch [OPTIONS] [FILE...]
       vorlix batch --space-packets [OPTIONS] [FILE]

Decodes many packets on all cores and writes their samples, one packet after
the other in input order, to one output. The packets are either the named
files (one packet each; standard input is one packet when no file is
named), or with --space-packets the CCSDS Space Packets of one file (or
standard input). Standard streams (--bits N) go through 'vorlix decode'.

A damaged packet is reported on standard error with its position and
counted; it adds no samples and never stops the others. Damaged are: an
unreadable or empty file; a Space Packet whose header is broken or whose
length field runs past the file; a packet the decoder refuses, whose bits
run out inside a block, that holds no complete block, or with --samples
fewer samples; a packet that holds more than was decoded (the sample count
reached with data left: several packets in one file?); a file that holds
Space Packets without --space-packets (a hint says so); at an interval above
64 blocks without --segment-size, a packet that decodes cleanly to other
samples with 64-block segments too (ambiguous: give -s).

A sound packet is one whose bits decode without a fault: a packet has no
checksum, so a flipped bit can decode to wrong samples that look sound, and
the samples written are those the bits decode to, never verified against
what was sent (--samples N catches some such flips).

Parameters: -l/--lci N, or -b/--block-size J and -r/--interval R, and
-s/--segment-size S, as for 'vorlix decode' (at a 128-block interval, LCI
0x4X, packets of other encoders need -s 64).

Options:
  -S, --space-packets        the input is one file of Space Packets (6-byte
                             primary header; its length field + 1 gives the
                             bytes after the header)
  -H, --secondary-header B   skip B bytes of secondary header at the start of
                             the data field of each Space Packet whose
                             secondary-header flag is set; without it such
                             packets are not decoded (a warning says how
                             many, once for the stream)
  -a, --apid N               decode only the Space Packets of this APID and
                             skip the others (idle packets, APID 2047, are
                             always skipped)
  -n, --samples N            the count every packet holds: one with fewer
                             (but the last Space Packet of an APID) or more
                             is damaged. Without it, a Space Packet with
                             fewer samples than one before it of its APID
                             gets a warning (a flipped bit?)
  -t, --total-samples N      keep the first N samples of the whole output (a
                             stream's last packet can decode to more samples
                             than it holds; 'vorlix encode' says how many);
                             fewer than N in all is an error
  -j, --jobs N               decode on N threads (default, and 0: every core)
  -o, --output FILE          write to FILE ('-' or none: standard output);
                             the file appears only when complete
      --force                replace FILE even when it is read-only
  -f, --format FMT           raw or le (default), be, csv, npy or wav, as for
                             decode
      --rate HZ              sample rate of WAV output (default 8000)
  -q, --quiet                no progress bar and no closing summary
  -h, --help                 show this help

Sequence-count gaps of a Space Packet stream (lost packets) are reported
with the APID, the count expected and the count found; they are not damage.
A progress bar, as wide as the terminal allows, appears on standard error
when it is a terminal. The closing summary gives packets, damaged packets,
sequence gaps, skipped packets, samples, bytes and throughput.

Exit status: 0 every packet sound, 1 one or more damaged packets (the others
are written) or nothing decoded (an existing output is left as it was), 2
usage error.
)";

namespace {

// Input of one decode, filled in before the threads start and only read afterwards, so workers and
// the writer use it without a lock.
struct Job {
    // Also selects the mode: decode_job reads a file when this is set and takes bytes when it is
    // empty. Standard input is "-", so it counts as a file.
    std::string path;          // packet file, or empty for a Space Packet
    Bytes bytes;          // a Space Packet's compressed data
    std::string label;         // how messages name the packet
    std::string framing_error; // damage found while splitting the file
    bool quiet = false;        // framing_error was told once for the stream
    std::string gap;           // a sequence gap before the packet
    bool trailing = false;     // bytes too short for a header, not a packet
    // Passed to the decoder and the damage checks, and it also silences the writer's warning about
    // a short packet.
    bool allow_fewer = false;  // the stream's tail: may hold fewer samples
    int apid = -1;             // a Space Packet's APID
};

// Result of one decode. Packet i uses slot i % window; a worker fills a local Slot and moves it in
// under the mutex. A packet with a problem keeps samples at 0 and output empty, so the writer can
// add up both kinds the same way.
struct Slot {
    bool done = false;
    std::string output;
    std::string problem;
    uint64_t samples = 0;
    // Set for packet files only; for a Space Packet it stays 0, because run_batch counts the whole
    // stream once.
    uint64_t in_bytes = 0;
};

// The terminal's width, for a progress line that never wraps.
int terminal_columns() {
    // Asks about standard error because the bar is drawn there. A failed call or a width of 0
    // falls through to COLUMNS, and text that atoi reads as 0 or less falls through to 80.
    struct winsize ws {};
    if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0) return ws.ws_col;
    if (const char *c = std::getenv("COLUMNS")) {
        const int n = std::atoi(c);
        if (n > 0) return n;
    }
    return 80;
}

// Progress bar redrawn in place on one line. Used by the writer thread alone, so it has no lock;
// call clear() before printing any other message, or the text lands on the bar.
class Progress {
  public:
    explicit Progress(bool on) : on_(on) {}
    // Draws at most once in 100 ms, so calling it for each packet stays cheap; force skips that
    // limit, which lets the last packet show 100%.
    void show(size_t done, size_t total, bool force = false) {
        if (!on_) return;
        const auto now = std::chrono::steady_clock::now();
        if (!force && now - last_ < std::chrono::milliseconds(100)) return;
        last_ = now;
        // The carriage return goes back to column one and the escape sequence erases the rest of
        // the line, so a shorter text leaves no remains of a longer one.
        std::fprintf(stderr, "\r%s\033[K", line(done, total, terminal_columns()).c_str());
        std::fflush(stderr);
        shown_ = true;
    }
    // Does nothing unless a bar is on the screen, so repeated calls are harmless. The next show()
    // that passes the time limit draws the bar again.
    void clear() {
        if (on_ && shown_) std::fputs("\r\033[K", stderr);
        shown_ = false;
    }
    // At most columns - 1 characters: a line that fills the last column
    // wraps on some terminals. The counts keep their width as they grow, so
    // the bar keeps its length; a narrow terminal drops the counts first.
    static std::string line(size_t done, size_t total, int columns) {
        // An empty total counts as complete, which also avoids dividing by zero.
        const int pct = total ? static_cast<int>(100 * done / total) : 100;
        const int digits = static_cast<int>(std::to_string(total).size());
        char full[96], shorter[16];
        std::snprintf(full, sizeof full, " %3d%%  %*zu/%zu packets", pct, digits, done, total);
        std::snprintf(shorter, sizeof shorter, " %3d%%", pct);
        const int room = columns - 1;
        // Tries the text with counts first, then the percentage alone. For 50 of 200 packets the
        // full text has 22 characters: at 80 columns the bar gets its maximum of 40, with 10
        // filled; at 30 columns only 5 would be left, under the least of 10, so the short text is
        // used with a bar of 22.
        for (const auto &[text, least] : {std::pair<std::string, int>{full, 10}, {shorter, 5}}) {
            // The 2 is for the brackets. The result can be negative on a very narrow terminal, so
            // it stays an int until the comparison with least.
            const int width = std::min(40, room - static_cast<int>(text.size()) - 2);
            if (width < least) continue;
            // Multiplies before dividing; the other order would give 0 until the last packet.
            const int filled = total ? static_cast<int>(static_cast<size_t>(width) * done / total) : width;
            std::string bar(static_cast<size_t>(filled), '#');
            bar.resize(static_cast<size_t>(width), '.');
            return "[" + bar + "]" + text;
        }
        std::string text = std::to_string(pct) + "%";
        // Clamping room at 0 keeps a negative width from turning into a huge size_t.
        text.resize(std::min(text.size(), static_cast<size_t>(std::max(room, 0))));
        return text;
    }

  private:
    bool on_;
    bool shown_ = false;
    std::chrono::steady_clock::time_point last_{};
};

constexpr const char *kSpaceAdvice = "give --space-packets";

// Decodes one job into its slot: samples only from a sound packet, and a
// packet that holds more than was decoded is damaged too.
void decode_job(const Job &job, decode_params p, uint32_t expected, bool check_segments, SampleFormat format,
                Decoded &d, Slot &result) {
    // Declared at function level so that the file's contents last as long as bytes is in use
    // below.
    std::vector<uint8_t> file;
    Bytes bytes = job.bytes;
    // A job with a framing error was given no bytes, so it must leave here before anything looks
    // at them.
    if (!job.framing_error.empty()) {
        result.problem = job.framing_error;
        return;
    }
    const bool bare = !job.path.empty();
    if (bare) {
        try {
            file = read_input(job.path);
            bytes = file;
        } catch (const Failure &f) {
            // The message names the file; the report names it again.
            const std::string prefix = job.label + ": ";
            // Drops the leading label: "a.bin: cannot read" for the label "a.bin" becomes "cannot
            // read". A message that starts differently is kept whole.
            result.problem = f.message.compare(0, prefix.size(), prefix) == 0 ? f.message.substr(prefix.size()) : f.message;
            return;
        }
        result.in_bytes = bytes.size();
    }
    // The advice to use --space-packets makes sense only for a packet file; packets already split
    // from a stream pass null.
    const char *advice = bare ? kSpaceAdvice : nullptr;
    decode_packet(bytes, p, expected, d, job.allow_fewer);
    // The first finding wins: a decoding problem, then data left over, then, for a file that
    // decoded without either, the test for Space Packets inside it.
    if (!d.problem.empty())
        result.problem = d.problem + damage_hints(bytes, p, expected, job.allow_fewer, advice);
    else if (d.more_data)
        result.problem = more_data_text(d, expected) + damage_hints(bytes, p, expected, job.allow_fewer, advice);
    else if (bare)
        result.problem = space_packet_file(bytes, p, kSpaceAdvice);
    // Runs only on a packet that passed everything above, since an ambiguity matters only when the
    // first decode looks sound.
    if (result.problem.empty() && check_segments)
        result.problem = segment_ambiguity(bytes, p, expected, job.allow_fewer, d);
    // Leaves before samples and output are set, which is how a damaged packet adds nothing to the
    // output.
    if (!result.problem.empty()) return;
    result.samples = d.samples.size();
    append_samples(result.output, d.samples, format);
}

// Scales by 1000, not 1024: 999 gives "999 B" and 1536000 gives "1.5 MB". Whole bytes are shown
// without decimals, and values beyond the last unit stay in TB.
std::string human_bytes(double b) {
    const char *units[] = {"B", "kB", "MB", "GB", "TB"};
    int u = 0;
    while (b >= 1000 && u < 4) { b /= 1000; ++u; }
    char buf[32];
    std::snprintf(buf, sizeof buf, u ? "%.1f %s" : "%.0f %s", b, units[u]);
    return buf;
}

}  // namespace

// Runs in a fixed order: options, job list, output, threads, write loop, join, header, commit,
// summary. Whatever can fail before the threads start needs no joining; from the write loop on,
// finish() must run before leaving.
int run_batch(int argc, char **argv) {
    const std::vector<OptionSpec> specs = options_of({&kParamOptions, &kFormatOptions, &kOutputOptions, &kStreamOptions},
                                                     {{"samples", 'n', true},
                                                      {"jobs", 'j', true},
                                                      {"format", 'f', true},
                                                      {"rate", 0, true},
                                                      {"total-samples", 't', true},
                                                      {"quiet", 'q', false}});
    Args args("batch", specs, argc, argv);
    if (standard_mode(args))
        usage_error("batch", "batch decodes packets; decode a standard stream (--bits, --rsi and the flags) with "
                             "'vorlix decode'");
    const bool space = args.has("space-packets");
    if (space && args.files().size() > 1) usage_error("batch", "--space-packets reads one file");
    const StreamOptions so = stream_options(args);
    const decode_params p = params_from_args(args);
    // 0 stands for no count given, which is why an explicit 0 is refused on the next line. The
    // total limit below follows the same rule.
    const uint32_t expected = static_cast<uint32_t>(args.number("samples", VORLIX_MAX_SAMPLES, 0));
    if (args.has("samples") && expected == 0) usage_error("batch", "--samples must be at least 1");
    const uint64_t limit = args.number("total-samples", UINT64_MAX / 4, 0);
    if (args.has("total-samples") && limit == 0) usage_error("batch", "--total-samples must be at least 1");
    // hardware_concurrency may return 0 when the number is unknown; the maximum keeps at least one
    // thread.
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    unsigned threads = static_cast<unsigned>(args.number("jobs", 1024, 0));
    if (threads == 0) threads = cores;
    const std::string out_path = output_path(args);
    const SampleFormat format = output_format(args, out_path);
    const uint32_t rate = wav_rate(args, format);
    const bool quiet = args.has("quiet");
    // An explicit segment size settles the question, so the ambiguity check is left out.
    const bool check_segments = !args.has("segment-size");

    // The list of packets: the named files (standard input when none), or
    // the Space Packets of one file.
    std::vector<Job> jobs;
    // The jobs are built from pointers into this buffer, so it must not be changed or freed until
    // the threads have joined.
    std::vector<uint8_t> stream;
    // Stays as constructed when packet files are read; the summary and the exit status read it in
    // both modes.
    StreamPlan plan;
    uint64_t in_bytes = 0;
    if (space) {
        const std::string in = args.files().empty() ? "-" : args.files()[0];
        const std::string name = display_name(in);
        stream = read_input(in);
        if (stream.empty()) input_error(name + ": empty file");
        // Counts the whole stream, headers and skipped packets included, whereas packet files are
        // added one by one in the write loop.
        in_bytes = stream.size();
        plan = plan_stream(name, stream, so);
        for (const std::string &w : plan.warnings) std::fprintf(stderr, "vorlix: %s: warning: %s\n", name.c_str(), w.c_str());
        for (const StreamItem &it : plan.items) {
            Job j;
            j.label = it.label;
            j.framing_error = it.problem;
            j.quiet = it.quiet;
            j.gap = it.gap;
            j.trailing = it.sp.trailing;
            j.allow_fewer = it.last_of_apid;
            j.apid = it.sp.apid;
            // The offset and size are used only for an item without a problem; a broken one keeps
            // empty bytes and carries its message instead.
            if (it.problem.empty()) j.bytes = Bytes(stream.data() + it.sp.data_offset, it.sp.data_size);
            jobs.push_back(std::move(j));
        }
    } else {
        const std::vector<std::string> files = args.files().empty() ? std::vector<std::string>{"-"} : args.files();
        // Checked only when no file is named, as the command would otherwise sit waiting for typed
        // input.
        if (args.files().empty() && ::isatty(STDIN_FILENO) == 1)
            usage_error("batch", "no packet files, and standard input is a terminal (name files, or give "
                                 "--space-packets for a Space Packet file)");
        for (const auto &f : files) {
            Job j;
            j.path = f;
            j.label = display_name(f);
            jobs.push_back(std::move(j));
        }
    }

    Output out(out_path, args.has("force"));
    if (format != SampleFormat::Csv && out.is_terminal())
        usage_error("batch", "refusing to write binary samples to a terminal; use -o FILE or -f csv");
    // A .npy or WAV header names the count; a pipe cannot be rewound to fix
    // it, so then everything is kept until the end.
    const std::string header0 = sample_header(format, 0, rate);
    // On a seekable output the placeholder is written now and overwritten at the end, so the final
    // header must be as long as this one. Otherwise the whole body is kept in memory.
    const bool hold_all = !header0.empty() && !out.seekable();
    std::string held;
    if (!header0.empty() && !hold_all) out.write(header0);
    // The .npy header is written once for the whole output, so each packet's samples are appended
    // as plain little-endian data.
    const SampleFormat body_format = format == SampleFormat::Npy ? SampleFormat::RawLE : format;

    const size_t total = jobs.size();
    // More threads than packets would have nothing to do; the inner maximum keeps one thread even
    // for an empty list.
    threads = static_cast<unsigned>(std::min<size_t>(threads, std::max<size_t>(total, 1)));
    // Limits how far decoding may run ahead of writing, and so how many results wait in memory: 4
    // threads get 32 slots, 16 threads get 128.
    const size_t window = std::max<size_t>(32, 8 * static_cast<size_t>(threads));
    std::vector<Slot> slots(window);
    std::mutex mu;
    // Workers wait on work_cv for room in the window, the writer on done_cv for its next packet.
    // Keeping them apart lets notify_one reach the right side.
    std::condition_variable work_cv, done_cv;
    // next is the next packet to claim and written the number the writer has finished. Both, like
    // stop and the slots, are touched only under mu while the threads run.
    size_t next = 0, written = 0;
    bool stop = false;

    auto worker = [&]() {
        // One per worker, reused from packet to packet, so no two threads share a decoder result.
        Decoded d;
        for (;;) {
            size_t i;
            {
                std::unique_lock<std::mutex> lock(mu);
                // The window test keeps packets i and i + window from sharing a slot: with 32
                // slots, packet 32 can be claimed only once packet 0 has been written and slot 0
                // is empty.
                work_cv.wait(lock, [&] { return stop || next >= total || next < written + window; });
                if (stop || next >= total) return;
                i = next++;
            }
            Slot result;
            try {
                // Runs without the lock, so packets decode in parallel.
                decode_job(jobs[i], p, expected, check_segments, body_format, d, result);
            } catch (const std::bad_alloc &) {
                // Drops whatever was built so far, so the failed packet counts as damaged and adds
                // no samples. Left uncaught, the exception would leave the thread function and end
                // the whole program.
                result = Slot{};
                result.problem = "out of memory";
            }
            result.done = true;
            {
                std::lock_guard<std::mutex> lock(mu);
                // done arrives together with the rest of the result under the lock, so the writer
                // cannot see a half-filled slot.
                slots[i % window] = std::move(result);
            }
            done_cv.notify_one();  // only the writer waits here
        }
    };

    // Packet-sized buffers pass between threads all the time; returning them
    // to the system each time costs more than the decoding on many cores.
    mallopt(M_TRIM_THRESHOLD, 256 << 20);
    // Blocks below 16 MiB now come from the heap instead of separate mappings, and the heap keeps
    // up to 256 MiB free at its top. Setting these also turns off glibc's own adjustment of the
    // thresholds.
    mallopt(M_MMAP_THRESHOLD, 16 << 20);
    Progress progress(!quiet && ::isatty(STDERR_FILENO) == 1);
    // A Space Packet stream has already been read here, so its time covers decoding and writing;
    // packet files are read by the workers and count in full.
    const auto start = std::chrono::steady_clock::now();
    std::vector<std::thread> pool;
    for (unsigned t = 0; t < threads; ++t) pool.emplace_back(worker);
    // Wakes every worker still waiting for a slot (the wake-ups above go to
    // one at a time) and lets them leave.
    auto finish = [&]() {
        {
            // Setting stop under the mutex means a worker that has just tested the condition but
            // is not yet asleep cannot miss the wake-up. Workers finish the packet in hand and
            // claim no other.
            std::lock_guard<std::mutex> lock(mu);
            stop = true;
        }
        work_cv.notify_all();
        for (auto &t : pool) t.join();
    };
    // decoded counts sound packets. Trailing bytes are left out of both packets and damaged and
    // affect the exit status through the plan.
    size_t damaged = 0, decoded = 0, packets = 0;
    uint64_t samples = 0, out_bytes = 0;
    // Without --samples a damaged packet can decode cleanly to fewer samples;
    // one short of the packets of its APID before it, though not their last,
    // is named (most packets of a stream hold the same count).
    std::map<int, uint64_t> most_of_apid;
    try {
        for (size_t i = 0; i < total; ++i) {
            Slot s;
            {
                std::unique_lock<std::mutex> lock(mu);
                // The bar is drawn with the lock released, so a slow terminal does not hold up the
                // workers. The wait ends after 100 ms even without a result, which keeps the bar
                // current during a long packet.
                while (!slots[i % window].done) {
                    lock.unlock();
                    progress.show(i, total);
                    lock.lock();
                    done_cv.wait_for(lock, std::chrono::milliseconds(100), [&] { return slots[i % window].done; });
                }
                s = std::move(slots[i % window]);
                // Clears done for the next user of the slot; otherwise the writer would take this
                // emptied slot as the result of packet i + window.
                slots[i % window] = Slot{};
            }
            const Job &job = jobs[i];
            // Told before the packet's own result, and also when that packet is damaged.
            if (!job.gap.empty()) {
                progress.clear();
                std::fprintf(stderr, "vorlix: %s: %s\n", job.label.c_str(), job.gap.c_str());
            }
            if (!job.trailing) ++packets;
            if (!s.problem.empty()) {
                if (!job.trailing) ++damaged;
                // A problem already told once for the stream is still counted, just not printed
                // again.
                if (!job.quiet) {
                    progress.clear();
                    std::fprintf(stderr, "vorlix: %s: %s\n", job.label.c_str(), s.problem.c_str());
                }
            } else {
                ++decoded;
                if (space && !expected) {
                    // A new APID starts at 0, so its first sound packet cannot trigger the
                    // warning.
                    uint64_t &most = most_of_apid[job.apid];
                    // After 4096 and 4096 samples, a packet of 4000 is named but still written,
                    // and the maximum stays 4096 for the next comparison.
                    if (!job.allow_fewer && s.samples < most) {
                        progress.clear();
                        std::fprintf(stderr,
                                     "vorlix: %s: warning: %llu samples, fewer than the %llu of a packet before it "
                                     "of its APID: damaged? '--samples %llu' checks every packet's count\n",
                                     job.label.c_str(), static_cast<unsigned long long>(s.samples),
                                     static_cast<unsigned long long>(most), static_cast<unsigned long long>(most));
                    }
                    most = std::max(most, s.samples);
                }
            }
            // With a limit of 10000 and 8192 samples written, a packet of 4096 keeps 1808 samples,
            // or 3616 raw bytes. Later packets keep 0 but are still decoded and checked. samples
            // never passes limit, so the subtraction cannot wrap.
            if (limit && samples + s.samples > limit) {
                // Cut at the total asked for: bytes of raw samples, lines of CSV.
                const uint64_t keep = limit - samples;
                size_t bytes = static_cast<size_t>(2 * keep);
                if (format == SampleFormat::Csv) {
                    bytes = 0;
                    // Each pass moves just past the next newline, so this needs one newline-ended
                    // line per sample. With keep at 0 the text is cut to nothing.
                    for (uint64_t line = 0; line < keep; ++line) bytes = s.output.find('\n', bytes) + 1;
                }
                s.output.resize(bytes);
                s.samples = keep;
            }
            // Added after the cut, so the totals, the final header and the summary describe what
            // was written.
            samples += s.samples;
            in_bytes += s.in_bytes;
            out_bytes += s.output.size();
            if (hold_all) held += s.output;
            else out.write(s.output);
            {
                std::lock_guard<std::mutex> lock(mu);
                // Raised only after the slot was emptied and the output handed over; raising it
                // earlier would let a worker fill a slot still in use.
                written = i + 1;
            }
            work_cv.notify_one();  // one slot came free
            progress.show(i + 1, total, i + 1 == total);
        }
    } catch (...) {
        // The threads must be joined before the exception goes on: destroying a joinable
        // std::thread ends the program. The commit below is then not reached.
        finish();
        progress.clear();
        throw;
    }
    finish();
    progress.clear();
    // Tested once the total is known and before the commit.
    if (format == SampleFormat::Wav && samples > kMaxWavSamples)
        input_error(out.name() + ": " + std::to_string(samples) + " samples are more than a WAV file holds (" +
                    std::to_string(kMaxWavSamples) + ")");
    if (!header0.empty()) {
        // The same header as at the start, now with the true count.
        const std::string header = sample_header(format, samples, rate);
        if (hold_all) {
            out.write(header);
            out.write(held);
        } else if (!out.rewrite_start(header)) {
            input_error(out.name() + ": cannot finish the file's header");
        }
    }
    // With nothing decoded an existing output is left as it was.
    if (decoded > 0) out.commit();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!quiet) {
        std::fprintf(stderr,
                     "vorlix: %zu packet(s), %zu damaged%s; %llu samples; %s in, %s out; %.3f s, %s/s in, %.1f Msamples/s\n",
                     packets, damaged, stream_counts(plan).c_str(), static_cast<unsigned long long>(samples),
                     human_bytes(static_cast<double>(in_bytes)).c_str(),
                     human_bytes(static_cast<double>(out_bytes + header0.size())).c_str(), seconds,
                     human_bytes(seconds > 0 ? static_cast<double>(in_bytes) / seconds : 0).c_str(),
                     seconds > 0 ? static_cast<double>(samples) / seconds / 1e6 : 0.0);
    }
    // Leftover bytes at the end of a stream fail the run although they are not counted as a
    // damaged packet.
    bool failed = damaged > 0 || plan.trailing > 0;
    if (decoded == 0) {
        // Damage was told packet by packet; without any, say why nothing came.
        if (!damaged) std::fprintf(stderr, "vorlix: no packet was decoded\n");
        failed = true;
    }
    // Comes after the commit, so the samples that were decoded stay in the output even though the
    // exit status reports the shortfall.
    if (limit && samples < limit) {
        std::fprintf(stderr, "vorlix: --total-samples %llu: the packets decoded hold only %llu samples\n",
                     static_cast<unsigned long long>(limit), static_cast<unsigned long long>(samples));
        failed = true;
    }
    return failed ? kExitInput : kExitOk;
}

}  // namespace cli
