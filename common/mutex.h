// Mutex, SharedMutex and their scoped locks: std::mutex and std::shared_mutex
// with thread-safety annotations, so that Clang checks every ZV_GUARDED_BY field.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <shared_mutex>
#include <utility>

#include "common/thread_annotations.h"

namespace common {

class ZV_CAPABILITY("mutex") Mutex {
 public:
  void lock() ZV_ACQUIRE() { mu_.lock(); }
  void unlock() ZV_RELEASE() { mu_.unlock(); }

 private:
  friend class MutexLock;
  std::mutex mu_;
};

// Holds a Mutex from construction to destruction (or Unlock), and is what
// CondVar waits with.
class ZV_SCOPED_CAPABILITY MutexLock {
 public:
  explicit MutexLock(Mutex& mu) ZV_ACQUIRE(mu) : lock_(mu.mu_) {}
  ~MutexLock() ZV_RELEASE() {}
  MutexLock(const MutexLock&) = delete;
  MutexLock& operator=(const MutexLock&) = delete;

  // Drops and retakes the lock in the middle of the scope.
  void Unlock() ZV_RELEASE() { lock_.unlock(); }
  void Lock() ZV_ACQUIRE() { lock_.lock(); }

 private:
  friend class CondVar;
  std::unique_lock<std::mutex> lock_;
};

// A condition variable over MutexLock. The analysis sees the lock held across
// a wait (it is, whenever the caller's code runs). A predicate runs with the
// lock held but the analysis cannot follow it into a lambda: write it as a loop
// around Wait, or annotate the lambda, `[&]() ZV_REQUIRES(mu_) { ... }`.
class CondVar {
 public:
  void Wait(MutexLock& lock) { cv_.wait(lock.lock_); }
  // False when the deadline passed.
  template <typename Clock, typename Duration>
  bool WaitUntil(MutexLock& lock, const std::chrono::time_point<Clock, Duration>& deadline) {
    return cv_.wait_until(lock.lock_, deadline) == std::cv_status::no_timeout;
  }
  // Until ready() holds; the timed forms return ready() when time is up.
  template <typename Pred>
  void Wait(MutexLock& lock, Pred ready) {
    cv_.wait(lock.lock_, std::move(ready));
  }
  template <typename Clock, typename Duration, typename Pred>
  bool WaitUntil(MutexLock& lock, const std::chrono::time_point<Clock, Duration>& deadline, Pred ready) {
    return cv_.wait_until(lock.lock_, deadline, std::move(ready));
  }
  template <typename Rep, typename Period, typename Pred>
  bool WaitFor(MutexLock& lock, const std::chrono::duration<Rep, Period>& timeout, Pred ready) {
    return cv_.wait_for(lock.lock_, timeout, std::move(ready));
  }
  void NotifyOne() { cv_.notify_one(); }
  void NotifyAll() { cv_.notify_all(); }

 private:
  std::condition_variable cv_;
};

class ZV_CAPABILITY("mutex") SharedMutex {
 public:
  void lock() ZV_ACQUIRE() { mu_.lock(); }
  void unlock() ZV_RELEASE() { mu_.unlock(); }
  void lock_shared() ZV_ACQUIRE_SHARED() { mu_.lock_shared(); }
  void unlock_shared() ZV_RELEASE_SHARED() { mu_.unlock_shared(); }
  bool try_lock() ZV_TRY_ACQUIRE(true) { return mu_.try_lock(); }
  bool try_lock_shared() ZV_TRY_ACQUIRE_SHARED(true) { return mu_.try_lock_shared(); }

 private:
  std::shared_mutex mu_;
};

// Holds a SharedMutex exclusively / shared for the scope.
class ZV_SCOPED_CAPABILITY WriterLock {
 public:
  explicit WriterLock(SharedMutex& mu) ZV_ACQUIRE(mu) : mu_(mu) { mu_.lock(); }
  ~WriterLock() ZV_RELEASE() { mu_.unlock(); }
  WriterLock(const WriterLock&) = delete;
  WriterLock& operator=(const WriterLock&) = delete;

 private:
  SharedMutex& mu_;
};

class ZV_SCOPED_CAPABILITY ReaderLock {
 public:
  explicit ReaderLock(SharedMutex& mu) ZV_ACQUIRE_SHARED(mu) : mu_(mu) { mu_.lock_shared(); }
  ~ReaderLock() ZV_RELEASE() { mu_.unlock_shared(); }
  ReaderLock(const ReaderLock&) = delete;
  ReaderLock& operator=(const ReaderLock&) = delete;

 private:
  SharedMutex& mu_;
};

}  // namespace common
