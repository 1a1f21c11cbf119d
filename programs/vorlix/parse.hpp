// What the tool's parsers share: a value or the reason it was refused, a
// view of bytes, numbers as users and text files write them, and names
// compared without regard to case. Nothing here prints or throws.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

namespace cli {

// A value or a one-line description of what is wrong with the input: bytes
// that are damaged or out of range (fail), or a sound file of a kind the
// tool does not take, such as WAV that is not PCM (refuse).
template <class T>
class Result {
  public:
    Result(T value) : value_(std::move(value)) {}
    static Result fail(std::string message) {
        Result r;
        r.error_ = std::move(message);
        return r;
    }
    static Result refuse(std::string message) {
        Result r = fail(std::move(message));
        r.refused_ = true;
        return r;
    }
    // The failure of another result, of the same kind.
    template <class U>
    static Result failure_of(const Result<U> &other) {
        return other.refused() ? refuse(other.error()) : fail(other.error());
    }
    explicit operator bool() const { return value_.has_value(); }
    bool refused() const { return refused_; }
    T &operator*() { return *value_; }
    const T &operator*() const { return *value_; }
    T *operator->() { return &*value_; }
    const std::string &error() const { return error_; }

  private:
    Result() = default;
    std::optional<T> value_;
    std::string error_;
    bool refused_ = false;
};

using Bytes = std::span<const uint8_t>;

// Unsigned decimal or 0x-prefixed hexadecimal, at most max_value.
Result<uint64_t> parse_number(std::string_view text, uint64_t max_value);

// The name with A to Z as a to z: formats and extensions are named either way.
std::string lower(std::string_view s);

}  // namespace cli
