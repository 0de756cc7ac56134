// A deliberate data race for the thread-sanitizer build: one thread writes a
// field under its mutex, the other without it. tests/tsan expects the report.
#include <thread>

#include "common/mutex.h"

namespace {

struct Counter {
  common::Mutex mu;
  int value = 0;  // meant to be guarded by mu; the racer forgets
};

// Not inlined, so the report's top frame is this function in this file.
[[gnu::noinline]] void addLocked(Counter& c) {
  common::MutexLock lock(c.mu);
  ++c.value;
}

[[gnu::noinline]] void addUnlocked(Counter& c) { ++c.value; }

}  // namespace

int main() {
  Counter c;
  std::thread a([&c] { addLocked(c); });
  std::thread b([&c] { addUnlocked(c); });
  a.join();
  b.join();
  // Without a report the program succeeds, and the ctest fails on its output.
  return c.value == 2 ? 0 : 1;
}
