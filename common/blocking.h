// AboutToBlock: how code that is about to wait on another process (a host
// callback, an HTTP request, a plugin call) tells the scheduler running it.
#pragma once

namespace common {

// Told when the thread it is installed on is about to block. The graph
// walker installs one while a thread runs a node, so that nodes queued behind
// the waiting one move to other threads instead of waiting too.
class BlockingObserver {
 public:
  virtual void AboutToBlock() = 0;

 protected:
  ~BlockingObserver() = default;
};

// Tells the calling thread's observer, if any, that the thread is about to block.
void AboutToBlock();

// Installs `observer` (borrowed; outlives the scope) for the calling thread
// until the scope ends, then restores the one before it.
class ScopedBlockingObserver {
 public:
  explicit ScopedBlockingObserver(BlockingObserver* observer);
  ~ScopedBlockingObserver();
  ScopedBlockingObserver(const ScopedBlockingObserver&) = delete;
  ScopedBlockingObserver& operator=(const ScopedBlockingObserver&) = delete;

 private:
  BlockingObserver* previous_;
};

}  // namespace common
