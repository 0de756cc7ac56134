/*
 * Collects the totals of the policy service and writes its log lines. Each finished call, good or
 * failed, is timed, added to its result's count under statsMu, and then numbered by the atomic
 * counter, which at fixed steps triggers a heap measurement. Error reports go through sets that
 * remember what was already logged. The shutdown line takes one more measurement and prints the
 * totals.
 */
#include "rpcapi/server/stats.h"

#include <malloc.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "rpcapi/server/messages.h"

namespace server {
namespace {

constexpr uint64_t kMiB = uint64_t{1} << 20;

// Virtual memory of the process (bytes), from /proc; 0 when unreadable.
uint64_t processMemoryBytes() {
  std::ifstream statm("/proc/self/statm");
  uint64_t pages = 0;
  if (!(statm >> pages)) return 0;
  // The first figure in statm is a number of pages: 1000 pages of 4096 bytes give 4096000 bytes.
  return pages * static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
}

}  // namespace

// The heap figure is worked out at every log level because callers need it for the peak; /proc is
// read only for the Debug line. Division rounds down, so 1.9 MiB is reported as 1.
uint64_t logMemStats(const logging::Logger& logger, std::string_view phase, int64_t evaluations) {
  const struct mallinfo2 info = mallinfo2();
  // Blocks above the mmap threshold are outside the arenas (hblkhd) but live all the same.
  const uint64_t heapAllocMB = (info.uordblks + info.hblkhd) / kMiB;
  if (logger.IsDebug()) {
    // There is no garbage collector: its two counters stay 0.
    logger.Debug("memstats", "phase", std::string(phase), "evaluations", evaluations, "heap_alloc_mb",
                 heapAllocMB, "heap_sys_mb", static_cast<uint64_t>((info.arena + info.hblkhd) / kMiB),
                 "sys_mb", processMemoryBytes() / kMiB, "num_gc", uint64_t{0}, "gc_pause_total_ms",
                 uint64_t{0});
  }
  return heapAllocMB;
}

namespace {

int64_t millisSince(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

}  // namespace

void Stats::trackHeap(uint64_t mb) {
  common::MutexLock lock(statsMu);
  if (mb > peakHeapMB) peakHeapMB = mb;
}

void Stats::trackEval(std::string_view resultName, int64_t ms) {
  common::MutexLock lock(statsMu);
  ++resultCounts[std::string(resultName)];
  evalTotalMs += ms;
}

void Stats::advanceEvalCount() {
  // fetch_add returns the old value, so adding 1 gives this call its own number. Even with many
  // threads, exactly one call gets 100. Relaxed order is enough, as no other data depends on the
  // counter.
  const int64_t n = evalCount.fetch_add(1, std::memory_order_relaxed) + 1;
  if (n % msg::kMemCheckpointEvery == 0) trackHeap(logMemStats(logger_, msg::kPhaseCheckpoint, n));
}

void Stats::setSetupMs(int64_t ms) {
  common::MutexLock lock(statsMu);
  setupMs = ms;
}

void Stats::logDone(std::string_view kind, std::string_view address, Clock::time_point start,
                    types::EvaluateResult result, size_t evaluations, int64_t errors, int64_t warnings,
                    const std::string* firstError) {
  const int64_t ms = millisSince(start);
  const std::string resultName = types::String(result);
  if (logger_.IsDebug()) {
    logger_.Debug(msg::kEvaluateComplete, "kind", kind, "address", address, "result", resultName, "evaluations",
                  static_cast<int64_t>(evaluations), "diag_errors", errors, "diag_warnings", warnings,
                  "duration_ms", ms);
  }
  trackEval(resultName, ms);
  // Only the result decides: a denied call with error diagnostics is not reported here.
  if (result == types::EvaluateResult::kError) {
    logEvalErrorOnce(kind, address, firstError != nullptr ? std::string_view(*firstError) : msg::kUnknownEvalError);
  }
  advanceEvalCount();
}

void Stats::logEvaluateFailure(std::string_view kind, std::string_view address, Clock::time_point start,
                               const common::Status& err) {
  const int64_t ms = millisSince(start);
  logger_.Error(msg::kEvaluateFailed, "kind", kind, "address", address, "error", err.message(), "duration_ms", ms);
  trackEval(msg::kRPCErrorResult, ms);
  advanceEvalCount();
}

void Stats::logEvalErrorOnce(std::string_view kind, std::string_view address, std::string_view summary) {
  {
    common::MutexLock lock(statsMu);
    // Once the set is full, a new summary is neither logged nor stored, so the set stops growing.
    if (evalErrorsSeen.contains(summary) || evalErrorsSeen.size() >= msg::kMaxEvalErrorsReported) return;
    evalErrorsSeen.emplace(summary);
  }
  // Logged after the lock is released, so slow output does not hold up threads that update the
  // totals.
  logger_.Error(msg::kEvalErrored, "kind", kind, "address", address, "summary", summary, "note",
                msg::kEvalErroredNote);
}

void Stats::logCallbackErrorOnce(std::string_view callback, std::string_view type, const common::Status& err) {
  std::string key(callback);
  // The zero byte keeps the two parts apart; without it, "ab" with "c" and "a" with "bc" would
  // give the same key.
  key += '\0';
  key += err.message();
  {
    common::MutexLock lock(statsMu);
    if (callbackErrorsSeen.contains(key) || callbackErrorsSeen.size() >= msg::kMaxCallbackErrorsReported) return;
    callbackErrorsSeen.emplace(std::move(key));
  }
  logger_.Error(msg::kCallbackFailed, "callback", callback, "type", type, "error", err.message(), "note",
                msg::kCallbackFailedNote);
}

void Stats::logShutdown() {
  const int64_t n = evalCount.load(std::memory_order_relaxed);
  // Comes before the lock because trackHeap takes statsMu itself, and before the summary so that
  // this last measurement counts towards the peak.
  trackHeap(logMemStats(logger_, msg::kPhaseShutdown, n));
  common::MutexLock lock(statsMu);
  logger_.Info(msg::kPluginStopped, "evaluations", n, "results", resultCounts, "setup_ms", setupMs, "eval_total_ms",
               evalTotalMs, "peak_heap_mb", peakHeapMB);
}

void logShutdownWithoutServer(const logging::Logger& logger) {
  logger.Info(msg::kPluginStopped, "evaluations", int64_t{0});
  // Without a Stats object there is no peak to update, so the returned figure is dropped and only
  // the Debug line matters.
  logMemStats(logger, msg::kPhaseShutdown, 0);
}

}  // namespace server
