// The tool's files: inputs (read in pieces, whole, or mapped, and windows of
// a stream as an index asks for them), outputs that appear only when
// complete (temporary files, removed on a failure or a signal), and how
// messages name them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "parse.hpp"

namespace cli {

// Bytes read or written at a time.
constexpr size_t kPiece = size_t{1} << 20;

// Standard input is "-" or "", standard output "-"; messages name standard
// input "(stdin)".
bool is_stdin(const std::string &path);
bool is_stdout(const std::string &path);
std::string display_name(const std::string &path);
// A pipe's buffer made as large as the system lets it be (up to kPiece).
void widen_pipe(int fd);

// An input file (or standard input for "-" or "") read in pieces, for
// streams of any size. A terminal on standard input is a usage error, a
// folder or an unreadable file an input failure naming it.
class Input {
  public:
    explicit Input(const std::string &path);
    ~Input();
    Input(const Input &) = delete;
    Input &operator=(const Input &) = delete;
    // Up to n bytes; fewer only at the end of the input.
    size_t read(uint8_t *p, size_t n);
    // Up to n bytes, as many as one read gives: from a pipe what its writer
    // has written so far (0 only at the end), so that decoding goes on
    // while the writer writes.
    size_t read_some(uint8_t *p, size_t n);
    std::vector<uint8_t> read_all();
    int fd() const { return fd_; }
    bool regular() const { return regular_; }
    uint64_t size() const { return size_; }  // a regular file's bytes from where it stands
    const std::string &name() const { return shown_; }
    // Whether path names the pipe (or other file that cannot seek) that this
    // input reads, such as /dev/stdin for standard input.
    bool same_pipe(const std::string &path) const;

  private:
    std::string shown_;
    int fd_ = -1;
    bool owned_ = false, regular_ = false;
    uint64_t size_ = 0;
};

// Whole file (or standard input for "-" or ""); throws an input failure
// naming the file.
std::vector<uint8_t> read_input(const std::string &path);
// The packet of a file: not empty and no longer than the decoder accepts.
std::vector<uint8_t> read_packet(const std::string &path);

// Output to a file or standard output ("-"). A file is written under a
// temporary name in its folder and renamed by commit(); until then, and on
// any failure or signal, the temporary file is removed and the target left
// alone. A file replaced keeps its mode, and its owner and group where the
// process may set them; a read-only one is replaced only with force.
class Output {
  public:
    Output(std::string path, bool force);
    ~Output();
    Output(const Output &) = delete;
    Output &operator=(const Output &) = delete;
    void write(std::string_view bytes);
    // Overwrites bytes at the start (a finished .npy header); false when the
    // output cannot seek (a pipe).
    bool rewrite_start(std::string_view bytes);
    bool seekable() const;
    void commit();
    bool is_terminal() const;
    const std::string &name() const { return shown_; }

  private:
    std::string path_, target_, temp_, shown_;
    int fd_ = -1;
    bool committed_ = false, pipe_ = false;
    uint64_t written_ = 0;  // counted up to kPiece, for a pipe
};

// The name by which a command can read the output again: the -o file, or the
// file standard output was redirected to; empty for a pipe or terminal.
std::string output_name_for_reuse(const std::string &out_path);

// Installs the signal handlers that remove temporary outputs.
void install_signal_handlers();

// The whole input at once: a regular file mapped (its pages come and go with
// the page cache), anything else read into memory.
class Whole {
  public:
    explicit Whole(Input &in);
    ~Whole();
    Whole(const Whole &) = delete;
    Whole &operator=(const Whole &) = delete;
    const uint8_t *data() const { return data_; }
    size_t size() const { return size_; }
    // The mapped pages before byte `end` are no longer needed: they leave
    // the process's resident set (the page cache keeps them).
    void release(uint64_t end) const;

  private:
    void *map_ = nullptr;
    mutable uint64_t released_ = 0;
    size_t map_len_ = 0;
    std::vector<uint8_t> held_;
    const uint8_t *data_ = nullptr;
    size_t size_ = 0;
};

// Stream bytes [a, b) as a decode from an index asks for them, a rising
// sequence of windows: from the whole input, or read as they come (a file
// seeks past what it skips, a pipe reads through it). A window is shorter
// than asked where the input ends.
class Windows {
  public:
    explicit Windows(const Whole &whole) : whole_(&whole), data_(whole.data()), size_(whole.size()) {}
    explicit Windows(Bytes held) : data_(held.data()), size_(held.size()) {}
    explicit Windows(Input &in) : in_(&in) {}

    Bytes window(uint64_t a, uint64_t b);
    // Whether every byte of the input from byte `from` on is zero (the input
    // is read to its end).
    bool rest_is_zero(uint64_t from);

  private:
    void skip(uint64_t n);

    const Whole *whole_ = nullptr;
    const uint8_t *data_ = nullptr;
    size_t size_ = 0;
    Input *in_ = nullptr;
    uint64_t base_ = 0;
    std::vector<uint8_t> buf_;
};

}  // namespace cli
