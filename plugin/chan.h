// Chan and Event: the small hand-off primitives the protocol's threads use
// (broker queues, pending entries, stdio chunks, done signals).
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>
#include <utility>

#include "common/mutex.h"

namespace plugin {

// A one-shot signal: Set once, observed by any number of waiters.
class Event {
 public:
  void Set() {
    common::MutexLock lock(mu_);
    set_ = true;
    cv_.NotifyAll();
  }
  bool IsSet() const {
    common::MutexLock lock(mu_);
    return set_;
  }
  void Wait() const {
    common::MutexLock lock(mu_);
    while (!set_) cv_.Wait(lock);
  }
  // True when set within `timeout`.
  template <typename Rep, typename Period>
  bool WaitFor(std::chrono::duration<Rep, Period> timeout) const {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    common::MutexLock lock(mu_);
    while (!set_) {
      if (!cv_.WaitUntil(lock, deadline)) return set_;
    }
    return true;
  }

 private:
  mutable common::Mutex mu_;
  mutable common::CondVar cv_;
  bool set_ ZV_GUARDED_BY(mu_) = false;
};

// A closable queue. With capacity 0 it is unbuffered: Send returns only once
// a receiver has taken the value.
//
// Close wins over queued items: once closed, receives report kClosed (nullopt)
// even while values sent before Close are still queued, and those values are
// dropped. Callers close a channel to stop its consumers, not to drain it; a
// queue that must hand over everything sent needs a draining close instead.
template <typename T>
class Chan {
 public:
  enum class RecvStatus { kValue, kClosed, kTimeout };

  explicit Chan(size_t capacity = 0) : capacity_(capacity) {}

  // Blocks until the value is taken (unbuffered) or queued (buffered); false
  // when the channel is or becomes closed first.
  bool Send(T value) {
    common::MutexLock lock(mu_);
    if (capacity_ > 0) {
      while (!closed_ && items_.size() >= capacity_) cv_.Wait(lock);
      if (closed_) return false;
      items_.push_back(std::move(value));
      cv_.NotifyAll();
      return true;
    }
    if (closed_) return false;
    const uint64_t ticket = ++pushed_;
    items_.push_back(std::move(value));
    cv_.NotifyAll();
    while (!closed_ && popped_ < ticket) cv_.Wait(lock);
    return popped_ >= ticket;
  }

  // Queues without waiting; false (the value dropped) when full or closed.
  bool TrySend(T value) {
    common::MutexLock lock(mu_);
    if (closed_ || capacity_ == 0 || items_.size() >= capacity_) return false;
    items_.push_back(std::move(value));
    cv_.NotifyAll();
    return true;
  }

  // Waits at most `timeout` for a value.
  template <typename Rep, typename Period>
  RecvStatus RecvFor(T& out, std::chrono::duration<Rep, Period> timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    common::MutexLock lock(mu_);
    while (!closed_ && items_.empty()) {
      if (!cv_.WaitUntil(lock, deadline) && !closed_ && items_.empty()) return RecvStatus::kTimeout;
    }
    return take(out);
  }

  // Waits for a value; nullopt once closed.
  std::optional<T> Recv() {
    common::MutexLock lock(mu_);
    while (!closed_ && items_.empty()) cv_.Wait(lock);
    T out;
    if (take(out) != RecvStatus::kValue) return std::nullopt;
    return out;
  }

  // Wakes every waiter; later sends fail and receives report kClosed.
  void Close() {
    common::MutexLock lock(mu_);
    closed_ = true;
    cv_.NotifyAll();
  }

 private:
  // Closed before queued items: see the class comment.
  RecvStatus take(T& out) ZV_REQUIRES(mu_) {
    if (closed_) return RecvStatus::kClosed;
    out = std::move(items_.front());
    items_.pop_front();
    ++popped_;
    cv_.NotifyAll();
    return RecvStatus::kValue;
  }

  const size_t capacity_;
  common::Mutex mu_;
  common::CondVar cv_;
  std::deque<T> items_ ZV_GUARDED_BY(mu_);
  uint64_t pushed_ ZV_GUARDED_BY(mu_) = 0;
  uint64_t popped_ ZV_GUARDED_BY(mu_) = 0;
  bool closed_ ZV_GUARDED_BY(mu_) = false;
};

}  // namespace plugin
