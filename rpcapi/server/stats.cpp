#include "rpcapi/server/stats.h"

#include <malloc.h>
#include <unistd.h>

#include <fstream>
#include <string>

namespace server {
namespace {

constexpr uint64_t kMiB = uint64_t{1} << 20;

// Virtual memory of the process (bytes), from /proc; 0 when unreadable.
uint64_t processMemoryBytes() {
  std::ifstream statm("/proc/self/statm");
  uint64_t pages = 0;
  if (!(statm >> pages)) return 0;
  return pages * static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
}

}  // namespace

uint64_t logMemStats(const logging::Logger& logger, std::string_view phase, int64_t evaluations) {
  const struct mallinfo2 info = mallinfo2();
  const uint64_t heapAllocMB = info.uordblks / kMiB;
  if (logger.IsDebug()) {
    // There is no garbage collector: its two counters stay 0.
    logger.Debug("memstats", "phase", std::string(phase), "evaluations", evaluations, "heap_alloc_mb",
                 heapAllocMB, "heap_sys_mb", static_cast<uint64_t>((info.arena + info.hblkhd) / kMiB),
                 "sys_mb", processMemoryBytes() / kMiB, "num_gc", uint64_t{0}, "gc_pause_total_ms",
                 uint64_t{0});
  }
  return heapAllocMB;
}

}  // namespace server
