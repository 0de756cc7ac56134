// Run statistics of the policy service: finished evaluations by result and
// duration, peak heap, once-only error reports and the shutdown summary.
// Embedded in GrpcServer; updated from any gRPC thread.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <string_view>

#include "common/mutex.h"
#include "common/status.h"
#include "logging/logger.h"
#include "policy/types/evaluate_result.h"
#include "qcf/diagnostic.h"

namespace server {

using Clock = std::chrono::steady_clock;

// Logs Debug "memstats" (when Debug is enabled) and returns the live heap in MiB.
uint64_t logMemStats(const logging::Logger& logger, std::string_view phase, int64_t evaluations);

class Stats {
 public:
  explicit Stats(logging::Logger logger) : logger_(std::move(logger)) {}

  // Every successful evaluation call: the debug line, the count, the
  // once-only error report. `Details` is a list of records with `Diagnostics`.
  template <typename Details>
  void logEvaluateDone(std::string_view kind, std::string_view address, Clock::time_point start,
                       types::EvaluateResult result, const Details& details);
  // Every evaluation call that returns an error.
  void logEvaluateFailure(std::string_view kind, std::string_view address, Clock::time_point start,
                          const common::Status& err);
  // Logs a callback failure, once per callback and error text, at most 3 in all.
  void logCallbackErrorOnce(std::string_view callback, std::string_view type, const common::Status& err);

  void trackHeap(uint64_t mb);
  void trackEval(std::string_view resultName, int64_t ms);
  void advanceEvalCount();
  void setSetupMs(int64_t ms);

  // Logs Info "plugin stopped" with the totals (after a shutdown memory measurement).
  void logShutdown();

  int64_t evaluations() const { return evalCount.load(std::memory_order_relaxed); }

 private:
  // Logs the first error summary of `firstError` once, at most 5 distinct ones.
  void logEvalErrorOnce(std::string_view kind, std::string_view address, std::string_view summary);
  void logDone(std::string_view kind, std::string_view address, Clock::time_point start,
               types::EvaluateResult result, size_t evaluations, int64_t errors, int64_t warnings,
               const std::string* firstError);

  logging::Logger logger_;
  std::atomic<int64_t> evalCount{0};
  common::Mutex statsMu;
  std::map<std::string, int64_t> resultCounts ZV_GUARDED_BY(statsMu);
  int64_t evalTotalMs ZV_GUARDED_BY(statsMu) = 0;
  int64_t setupMs ZV_GUARDED_BY(statsMu) = 0;
  uint64_t peakHeapMB ZV_GUARDED_BY(statsMu) = 0;
  std::set<std::string, std::less<>> evalErrorsSeen ZV_GUARDED_BY(statsMu);
  std::set<std::string, std::less<>> callbackErrorsSeen ZV_GUARDED_BY(statsMu);
};

// Logs "plugin stopped" for a plugin the host never connected to.
void logShutdownWithoutServer(const logging::Logger& logger);

// ---- template definitions ----

template <typename Details>
void Stats::logEvaluateDone(std::string_view kind, std::string_view address, Clock::time_point start,
                            types::EvaluateResult result, const Details& details) {
  int64_t errors = 0;
  int64_t warnings = 0;
  const std::string* firstError = nullptr;
  const bool debug = logger_.IsDebug();
  if (debug || result == types::EvaluateResult::kError) {
    for (const auto& detail : details) {
      for (const qcf::DiagnosticPtr& d : detail.Diagnostics) {
        if (d->Severity == qcf::DiagnosticSeverity::kError) {
          ++errors;
          if (firstError == nullptr) firstError = &d->Summary;
        } else if (d->Severity == qcf::DiagnosticSeverity::kWarning) {
          ++warnings;
        }
      }
    }
  }
  logDone(kind, address, start, result, std::size(details), errors, warnings, firstError);
}

}  // namespace server
