// EvaluateResult: the outcome of evaluating a policy, ordered by severity.
// Recorded by the engine's nodes, combined per policy and per call, sent to the host.
#pragma once

#include <string>

namespace types {

// The numeric order is the severity order; the zero value is kAllow.
enum class EvaluateResult : int {
  kAllow = 0,
  kUnknown = 1,
  kDeny = 2,
  kError = 3,
  kSetupError = 4,
};

// The more severe of the two. Results only ever grow more severe: every place
// that records a result stores CompareAndSet(old, new) in place of old.
constexpr EvaluateResult CompareAndSet(EvaluateResult current, EvaluateResult other) {
  return static_cast<int>(other) > static_cast<int>(current) ? other : current;
}

// "allow", "unknown", "deny", "error" or "setup_error"; any other number aborts.
std::string String(EvaluateResult result);

}  // namespace types
