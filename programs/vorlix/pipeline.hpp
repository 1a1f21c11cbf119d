// Stages of one command on threads of their own, joined by channels: a
// stage hands its items on in order and never waits for a later stage but
// through a full channel, so no stage can wait on itself. The first failure
// of any stage stops them all and is thrown again by the caller's thread.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

namespace cli {

// Bytes whose growth is left uninitialised: a buffer about to be read or
// decoded into need not be zeroed first (its pages are touched only where
// written, which keeps a short command short).
template <class T>
struct UninitAllocator : std::allocator<T> {
    template <class U>
    struct rebind {
        using other = UninitAllocator<U>;
    };
    UninitAllocator() = default;
    template <class U>
    UninitAllocator(const UninitAllocator<U> &) noexcept {}
    template <class U>
    void construct(U *p) noexcept {
        ::new (static_cast<void *>(p)) U;
    }
    template <class U, class... A>
    void construct(U *p, A &&...a) {
        ::new (static_cast<void *>(p)) U(std::forward<A>(a)...);
    }
};
using Buffer = std::vector<uint8_t, UninitAllocator<uint8_t>>;

// Items from one stage to the next, at most `capacity` waiting. close() ends
// the items (the next stage takes those still waiting); stop() wakes every
// waiting side at once, and no item is taken or given after it. The items
// still waiting live on with the channel: a stage may still be reading what
// an item owns that it handed on.
template <class T>
class Channel {
  public:
    explicit Channel(size_t capacity) : capacity_(capacity) {}

    // False when the channel was stopped: the item is dropped.
    bool push(T item) {
        std::unique_lock<std::mutex> lock(m_);
        room_.wait(lock, [&] { return stopped_ || items_.size() < capacity_; });
        if (stopped_) return false;
        items_.push_back(std::move(item));
        ready_.notify_one();
        return true;
    }

    // None when the items have ended or the channel was stopped.
    std::optional<T> pop() {
        std::unique_lock<std::mutex> lock(m_);
        ready_.wait(lock, [&] { return stopped_ || closed_ || !items_.empty(); });
        if (stopped_ || items_.empty()) return std::nullopt;
        T item = std::move(items_.front());
        items_.pop_front();
        room_.notify_one();
        return item;
    }

    void close() {
        std::lock_guard<std::mutex> lock(m_);
        closed_ = true;
        ready_.notify_all();
    }

    bool stopped() {
        std::lock_guard<std::mutex> lock(m_);
        return stopped_;
    }

    void stop() {
        std::lock_guard<std::mutex> lock(m_);
        stopped_ = true;
        ready_.notify_all();
        room_.notify_all();
    }

  private:
    std::mutex m_;
    std::condition_variable ready_, room_;
    std::deque<T> items_;
    size_t capacity_;
    bool closed_ = false, stopped_ = false;
};

// Buffers handed back for reuse; a new one when none is free, so that taking
// one never waits (the channels bound how many are in use).
class BufferPool {
  public:
    Buffer take() {
        std::lock_guard<std::mutex> lock(m_);
        if (free_.empty()) return {};
        Buffer b = std::move(free_.back());
        free_.pop_back();
        return b;
    }
    void give(Buffer b) {
        std::lock_guard<std::mutex> lock(m_);
        free_.push_back(std::move(b));
    }

  private:
    std::mutex m_;
    std::vector<Buffer> free_;
};

// The threads of the stages beside the caller's. `stop` stops every channel
// of the command; it runs on the first failure and when the crew ends.
class Crew {
  public:
    explicit Crew(std::function<void()> stop) : stop_(std::move(stop)) {}
    ~Crew() {
        stop_();
        join();
    }
    Crew(const Crew &) = delete;
    Crew &operator=(const Crew &) = delete;

    template <class Work>
    void start(Work work) {
        threads_.emplace_back([this, work = std::move(work)]() mutable {
            try {
                work();
            } catch (...) {
                fail(std::current_exception());
            }
        });
    }

    // Waits for every stage, then throws the first failure of any.
    void finish() {
        join();
        if (failure_) std::rethrow_exception(failure_);
    }

    // A failure of the caller's own stage, or of a stage's thread: the
    // first one stands.
    void fail(std::exception_ptr e) {
        {
            std::lock_guard<std::mutex> lock(m_);
            if (!failure_) failure_ = std::move(e);
        }
        stop_();
    }

  private:
    void join() {
        for (std::thread &t : threads_)
            if (t.joinable()) t.join();
    }

    std::function<void()> stop_;
    std::vector<std::thread> threads_;
    std::mutex m_;
    std::exception_ptr failure_;
};

}  // namespace cli
