/*
 * Checks that the pool grows to its bound, refuses work while its threads are busy, reuses idle
 * threads, and finishes accepted tasks before its destructor returns.
 */
#include "policy/runtime/framework/graph/worker_pool.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>

#include <gtest/gtest.h>

namespace graph {
namespace {

TEST(WorkerPoolTest, GrowsToItsBoundThenRefusesUntilAThreadIsFree) {
  WorkerPool pool(2);
  std::mutex mu;
  std::condition_variable cv;
  bool release = false;
  std::atomic<int> ran{0};
  std::function<void()> blocker = [&] {
    std::unique_lock lock(mu);
    cv.wait_for(lock, std::chrono::seconds(30), [&] { return release; });
    ++ran;
  };
  EXPECT_EQ(pool.Threads(), 0u);
  // Separate copies are needed because TrySubmit moves from a task it accepts.
  std::function<void()> t1 = blocker, t2 = blocker, t3 = blocker;
  ASSERT_TRUE(pool.TrySubmit(t1));
  ASSERT_TRUE(pool.TrySubmit(t2));
  EXPECT_EQ(pool.Threads(), 2u);
  // Both threads are still held by blockers, so no thread is free and none may be added.
  EXPECT_FALSE(pool.TrySubmit(t3));
  EXPECT_TRUE(static_cast<bool>(t3));  // a refused task is left with the caller
  {
    std::lock_guard lock(mu);
    release = true;
  }
  cv.notify_all();
  // Once a thread is idle again it takes new work without growing the pool.
  std::atomic<bool> done{false};
  std::function<void()> t4 = [&] { done = true; };
  while (!pool.TrySubmit(t4)) std::this_thread::yield();
  while (!done) std::this_thread::yield();
  EXPECT_EQ(pool.Threads(), 2u);
  EXPECT_EQ(ran.load(), 2);
}

TEST(WorkerPoolTest, DestructionFinishesHandedTasks) {
  std::atomic<int> ran{0};
  {
    // The inner scope destroys the pool first; its destructor joins the threads, so the count
    // below is final.
    WorkerPool pool(4);
    for (int i = 0; i < 4; ++i) {
      std::function<void()> t = [&] { ++ran; };
      while (!pool.TrySubmit(t)) std::this_thread::yield();
    }
  }
  EXPECT_EQ(ran.load(), 4);
}

}  // namespace
}  // namespace graph
