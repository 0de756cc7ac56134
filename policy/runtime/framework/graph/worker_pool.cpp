#include "policy/runtime/framework/graph/worker_pool.h"

#include <algorithm>
#include <utility>

#include "common/status.h"

namespace graph {

WorkerPool::WorkerPool(std::size_t maxThreads) : maxThreads_(maxThreads) {
  if (maxThreads == 0) common::Abort("worker pool needs at least one thread");
}

WorkerPool::~WorkerPool() {
  std::vector<std::thread> threads;
  {
    common::MutexLock lock(mu_);
    stopping_ = true;
    threads.swap(threads_);
  }
  wake_.NotifyAll();
  for (auto& t : threads) t.join();
}

WorkerPool& WorkerPool::Shared() {
  // Never destroyed: walks may still be running on other threads at exit.
  static WorkerPool* pool = new WorkerPool(
      std::max<std::size_t>(16, 4 * static_cast<std::size_t>(std::thread::hardware_concurrency())));
  return *pool;
}

bool WorkerPool::TrySubmit(std::function<void()>& task) {
  common::MutexLock lock(mu_);
  if (stopping_) return false;
  // Every handed task needs a thread of its own that is waiting or about to wait.
  if (idle_ + starting_ > handed_.size()) {
    handed_.push_back(std::move(task));
    lock.Unlock();
    wake_.NotifyOne();
    return true;
  }
  if (threads_.size() >= maxThreads_) return false;
  handed_.push_back(std::move(task));
  ++starting_;
  threads_.emplace_back([this] { workerLoop(); });
  return true;
}

std::size_t WorkerPool::Threads() const {
  common::MutexLock lock(mu_);
  return threads_.size();
}

void WorkerPool::workerLoop() {
  common::MutexLock lock(mu_);
  --starting_;
  for (;;) {
    ++idle_;
    while (!stopping_ && handed_.empty()) wake_.Wait(lock);
    --idle_;
    if (handed_.empty()) return;  // stopping, nothing left to run
    std::function<void()> task = std::move(handed_.front());
    handed_.pop_front();
    lock.Unlock();
    task();
    task = nullptr;  // release captured state before sleeping again
    lock.Lock();
  }
}

}  // namespace graph
