// PolicyScope: the per-policy scope of one evaluation: a child expression
// context plus the policy's result, diagnostics and enforce-block results. Shared by a policy's nodes.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/mutex.h"
#include "policy/runtime/context.h"
#include "policy/runtime/policy_detail.h"
#include "policy/runtime/policy_detail_store.h"

namespace runtime {

class PolicyScope {
 public:
  PolicyScope(ContextPtr context, std::string addr, std::string filePath, PolicyTarget target);

  // The scope's expression context (a child of the policy set's).
  const ContextPtr& Context() const { return context_; }
  Evaluated EvaluateExpression(const PreparedExpression& expr, const value::Type& want) const {
    return context_->EvaluateExpression(expr, want);
  }

  // The policy's node key: file path, ":" and policy address.
  const std::string& Address() const { return addr_; }
  const std::string& FilePath() const { return filePath_; }
  const PolicyTarget& Target() const { return target_; }

  // Results only grow more severe.
  void SetResult(types::EvaluateResult r);
  types::EvaluateResult GetResult() const;
  void SetFilterResult(types::EvaluateResult r);
  types::EvaluateResult FilterResult() const;

  void AppendDiagnostic(const qcf::DiagnosticPtr& d);
  void AppendDiagnostics(const qcf::Diagnostics& diags);
  void AppendBlockResult(int index, types::EvaluateResult result, bool conditionPassed, std::string message,
                         qcf::Diagnostics diags, std::optional<qcf::Range> range, snippet::SnippetPtr snippet);
  // Records the policy's definition range, set name and level, and raises the result.
  void SetMetadata(const qcf::Range& defRange, std::string policySetName, types::EnforcementLevel level,
                   types::EvaluateResult result);

  // Copies the scope into a detail and records it in the store under Address().
  void Commit(PolicyDetailStore& store) const;

 private:
  const ContextPtr context_;
  const std::string addr_;
  const std::string filePath_;
  const PolicyTarget target_;

  mutable common::Mutex mu_;
  types::EvaluateResult filter_ ZV_GUARDED_BY(mu_) = types::EvaluateResult::kAllow;
  types::EvaluateResult result_ ZV_GUARDED_BY(mu_) = types::EvaluateResult::kAllow;
  qcf::Diagnostics diagnostics_ ZV_GUARDED_BY(mu_);
  std::vector<EnforceBlockResult> blockResults_ ZV_GUARDED_BY(mu_);
  std::optional<qcf::Range> defRange_ ZV_GUARDED_BY(mu_);
  std::string policySetName_ ZV_GUARDED_BY(mu_);
  std::optional<types::EnforcementLevel> policySetEnforcement_ ZV_GUARDED_BY(mu_);
};

using PolicyScopePtr = std::shared_ptr<PolicyScope>;

// The short address of a node key: everything up to and including the first ":" removed.
std::string ShortAddress(const std::string& key);

}  // namespace runtime
