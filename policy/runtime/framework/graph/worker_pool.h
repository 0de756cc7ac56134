// WorkerPool: a bounded set of threads that run the walker's node tasks;
// one pool is shared by every walk of the process (evaluations on gRPC threads).
#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <thread>
#include <vector>

#include "common/mutex.h"

namespace graph {

// Hands each task straight to an idle thread, starting a new one while fewer
// than the bound exist, and refuses a task when every thread is busy; it never
// queues. The walker then runs a refused node on the walking thread itself, so
// a walk always makes progress on its own thread however busy (or blocked in
// host callbacks, or walking nested graphs) the pool's threads are: many walks
// on a small pool slow down, they never starve or deadlock.
//
// Why this model (bench/graph/graph_bench, 2 shared cores, no-op nodes): a
// thread started and joined per node task costs about 90 µs per node; handing
// every node to a pool thread and waking the walking thread afterwards cost
// 50-110 µs per node on a loaded machine (two context switches per node). The
// walker therefore lets whichever thread finishes a node take the next ready
// one itself and only hands nodes to the pool once the walk has spread (it
// ran for WalkOpts::SpreadAfter, or a node announced a blocking wait): about
// 0.13 µs per node with parallelism 1 and 1-2.5 µs with parallelism 4 (the
// walker's lock shared by four threads). Threads start lazily and stay until
// the pool is destroyed.
class WorkerPool {
 public:
  explicit WorkerPool(std::size_t maxThreads);
  // Waits for running tasks to end and joins every thread.
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // The process-wide pool: max(16, 4 x hardware threads) threads, never destroyed.
  static WorkerPool& Shared();

  // Starts `task` on a pool thread and returns true, or returns false (and
  // leaves `task` alone) when all threads are busy.
  bool TrySubmit(std::function<void()>& task) ZV_EXCLUDES(mu_);

  std::size_t MaxThreads() const { return maxThreads_; }
  // Threads started so far.
  std::size_t Threads() const;

 private:
  void workerLoop() ZV_EXCLUDES(mu_);

  const std::size_t maxThreads_;
  mutable common::Mutex mu_;
  common::CondVar wake_;
  std::deque<std::function<void()>> handed_ ZV_GUARDED_BY(mu_);  // each has a waiting or starting thread
  std::size_t idle_ ZV_GUARDED_BY(mu_) = 0;      // threads waiting for a task
  std::size_t starting_ ZV_GUARDED_BY(mu_) = 0;  // threads started but not yet waiting
  bool stopping_ ZV_GUARDED_BY(mu_) = false;
  std::vector<std::thread> threads_ ZV_GUARDED_BY(mu_);
};

}  // namespace graph
