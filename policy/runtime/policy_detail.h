// The records an evaluation returns: one PolicyEvaluationDetail per evaluated
// policy with its EnforceBlockResults. Built by the engine's nodes, read by the wire conversion.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "policy/diagnostics/snippet/snippet.h"
#include "policy/types/enforcement_level.h"
#include "policy/types/evaluate_result.h"
#include "policy/types/policy_type.h"
#include "qcf/diagnostic.h"
#include "qcf/range.h"

namespace runtime {

// What a policy is about.
struct PolicyTarget {
  types::PolicyType Type = types::PolicyType::kResourcePolicy;
  std::string Label;  // resource type, provider type or module source pattern
  std::string Name;   // the policy's name
};

// The outcome of one executed `enforce` block.
struct EnforceBlockResult {
  int EnforceIndex = 0;  // position within its policy, from 0
  types::EvaluateResult Result = types::EvaluateResult::kAllow;
  bool ConditionPassed = false;  // a known true condition
  std::string Message;           // the redacted info_message, or ""
  // The info_message's range when it evaluated to a known, non-null value,
  // else the enforce block's range; the snippet only in the first case.
  std::optional<qcf::Range> Range;
  snippet::SnippetPtr Snippet;
  qcf::Diagnostics Diagnostics;  // the block's verdict diagnostic, if any
};

// One evaluated policy, or a system entry ("system.file", "system.error").
struct PolicyEvaluationDetail {
  std::string Address;  // "<kind>.<label>.<name>" or the system entry's name
  PolicyTarget Target;
  types::EvaluateResult Result = types::EvaluateResult::kAllow;
  std::string File;
  // The next three are set only when the policy has an enforce block.
  std::optional<qcf::Range> DefRange;
  std::string PolicySetName;
  std::optional<types::EnforcementLevel> PolicySetEnforcement;
  std::vector<EnforceBlockResult> EnforceResults;  // in completion order
  qcf::Diagnostics Diagnostics;
};

}  // namespace runtime
