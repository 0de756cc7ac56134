// Chan and Event: the small hand-off primitives the protocol's threads use
// (broker queues, pending entries, stdio chunks, done signals).
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <utility>

namespace plugin {

// A one-shot signal: Set once, observed by any number of waiters.
class Event {
 public:
  void Set() {
    std::lock_guard<std::mutex> lock(mu_);
    set_ = true;
    cv_.notify_all();
  }
  bool IsSet() const {
    std::lock_guard<std::mutex> lock(mu_);
    return set_;
  }
  void Wait() const {
    std::unique_lock<std::mutex> lock(mu_);
    cv_.wait(lock, [&] { return set_; });
  }
  // True when set within `timeout`.
  template <typename Rep, typename Period>
  bool WaitFor(std::chrono::duration<Rep, Period> timeout) const {
    std::unique_lock<std::mutex> lock(mu_);
    return cv_.wait_for(lock, timeout, [&] { return set_; });
  }

 private:
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  bool set_ = false;  // GUARDED_BY(mu_)
};

// A closable queue. With capacity 0 it is unbuffered: Send returns only once
// a receiver has taken the value.
template <typename T>
class Chan {
 public:
  enum class RecvStatus { kValue, kClosed, kTimeout };

  explicit Chan(size_t capacity = 0) : capacity_(capacity) {}

  // Blocks until the value is taken (unbuffered) or queued (buffered); false
  // when the channel is or becomes closed first.
  bool Send(T value) {
    std::unique_lock<std::mutex> lock(mu_);
    if (capacity_ > 0) {
      cv_.wait(lock, [&] { return closed_ || items_.size() < capacity_; });
      if (closed_) return false;
      items_.push_back(std::move(value));
      cv_.notify_all();
      return true;
    }
    if (closed_) return false;
    const uint64_t ticket = ++pushed_;
    items_.push_back(std::move(value));
    cv_.notify_all();
    cv_.wait(lock, [&] { return closed_ || popped_ >= ticket; });
    return popped_ >= ticket;
  }

  // Queues without waiting; false (the value dropped) when full or closed.
  bool TrySend(T value) {
    std::lock_guard<std::mutex> lock(mu_);
    if (closed_ || capacity_ == 0 || items_.size() >= capacity_) return false;
    items_.push_back(std::move(value));
    cv_.notify_all();
    return true;
  }

  // Waits at most `timeout` for a value.
  template <typename Rep, typename Period>
  RecvStatus RecvFor(T& out, std::chrono::duration<Rep, Period> timeout) {
    std::unique_lock<std::mutex> lock(mu_);
    if (!cv_.wait_for(lock, timeout, [&] { return closed_ || !items_.empty(); })) {
      return RecvStatus::kTimeout;
    }
    return take(out);
  }

  // Waits for a value; nullopt once closed.
  std::optional<T> Recv() {
    std::unique_lock<std::mutex> lock(mu_);
    cv_.wait(lock, [&] { return closed_ || !items_.empty(); });
    T out;
    if (take(out) != RecvStatus::kValue) return std::nullopt;
    return out;
  }

  // Wakes every waiter; later sends fail and receives report kClosed.
  void Close() {
    std::lock_guard<std::mutex> lock(mu_);
    closed_ = true;
    cv_.notify_all();
  }

 private:
  RecvStatus take(T& out) {
    if (closed_) return RecvStatus::kClosed;
    out = std::move(items_.front());
    items_.pop_front();
    ++popped_;
    cv_.notify_all();
    return RecvStatus::kValue;
  }

  const size_t capacity_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<T> items_;  // GUARDED_BY(mu_)
  uint64_t pushed_ = 0;  // GUARDED_BY(mu_)
  uint64_t popped_ = 0;  // GUARDED_BY(mu_)
  bool closed_ = false;  // GUARDED_BY(mu_)
};

}  // namespace plugin
