// EvalBudget: the work one evaluation may do, in elements built and bytes of
// text produced. Shared by the contexts of an evaluation; charged by the evaluators.
#pragma once

#include <atomic>
#include <cstdint>

namespace qcf {

// The limits of one evaluation. Each function call is bounded on its own, but
// a `for` (or a splat, or a template's `for` directive) repeats its body, and
// nesting multiplies: these bound the whole. Legitimate policies iterate over
// plans of some thousand resources and build messages of kilobytes; at the
// limits an evaluation takes about a second (a few under the sanitizers,
// below the fuzzers' timeout) and a few hundred megabytes.
//
// `for` iterations, splat items, and the elements of collections that
// function calls return (each about half a microsecond and 50 bytes):
// enough to iterate over the largest list one call may return.
inline constexpr uint64_t kMaxEvaluationElements = uint64_t{1} << 21;
// Bytes of the strings templates and function calls produce: eight results
// of the largest size one call may build.
inline constexpr uint64_t kMaxEvaluationBytes = uint64_t{128} << 20;

class EvalBudget {
 public:
  enum class Limit { kNone, kElements, kBytes };

  EvalBudget() = default;
  // Other limits, for tests that reach them without the work.
  EvalBudget(uint64_t maxElements, uint64_t maxBytes) : maxElements_(maxElements), maxBytes_(maxBytes) {}

  // Counts work; false once the total crosses a limit, now or earlier, so
  // that every step after the first refused one stops too.
  bool Charge(uint64_t elements, uint64_t bytes) {
    const uint64_t e = elements_.fetch_add(elements, std::memory_order_relaxed) + elements;
    const uint64_t b = bytes_.fetch_add(bytes, std::memory_order_relaxed) + bytes;
    return e <= maxElements_ && b <= maxBytes_;
  }

  // The limit crossed (elements first when both are); kNone within both.
  Limit Crossed() const {
    if (elements_.load(std::memory_order_relaxed) > maxElements_) return Limit::kElements;
    if (bytes_.load(std::memory_order_relaxed) > maxBytes_) return Limit::kBytes;
    return Limit::kNone;
  }
  bool Spent() const { return Crossed() != Limit::kNone; }
  uint64_t MaxElements() const { return maxElements_; }
  uint64_t MaxBytes() const { return maxBytes_; }

 private:
  const uint64_t maxElements_ = kMaxEvaluationElements;
  const uint64_t maxBytes_ = kMaxEvaluationBytes;
  // Atomic because nothing stops a caller from sharing one evaluation's
  // context between threads; relaxed, as only the totals matter.
  std::atomic<uint64_t> elements_{0};
  std::atomic<uint64_t> bytes_{0};
};

}  // namespace qcf
