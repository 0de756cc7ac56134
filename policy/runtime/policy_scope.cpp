/*
 * Gathers what the nodes of one policy's graph report during an evaluation and turns it into a
 * single detail record. Results, diagnostics and block outcomes are added under mu_, so nodes on
 * different threads can share one scope. Commit copies that state into the store, so whatever is
 * added afterwards is absent from that record.
 */
#include "policy/runtime/policy_scope.h"

#include <utility>

#include "policy/runtime/framework/graph/errors.h"

namespace runtime {

using types::CompareAndSet;
using types::EvaluateResult;

std::string ShortAddress(const std::string& key) { return graph::ExtractReferenceName(key); }

PolicyScope::PolicyScope(ContextPtr context, std::string addr, std::string filePath, PolicyTarget target)
    : context_(std::move(context)), addr_(std::move(addr)), filePath_(std::move(filePath)), target_(std::move(target)) {}

void PolicyScope::SetResult(EvaluateResult r) {
  common::MutexLock lock(mu_);
  // Merges with the earlier value, so read and write need the same lock or a concurrent update
  // could be lost.
  result_ = CompareAndSet(result_, r);
}

EvaluateResult PolicyScope::GetResult() const {
  common::MutexLock lock(mu_);
  return result_;
}

void PolicyScope::SetFilterResult(EvaluateResult r) {
  common::MutexLock lock(mu_);
  // Commit does not copy filter_; an outcome that must show in the record has to reach result_ as
  // well.
  filter_ = CompareAndSet(filter_, r);
}

EvaluateResult PolicyScope::FilterResult() const {
  common::MutexLock lock(mu_);
  return filter_;
}

void PolicyScope::AppendDiagnostic(const qcf::DiagnosticPtr& d) {
  if (d == nullptr) return;
  common::MutexLock lock(mu_);
  diagnostics_.Append(d);
}

void PolicyScope::AppendDiagnostics(const qcf::Diagnostics& diags) {
  if (diags.empty()) return;
  common::MutexLock lock(mu_);
  diagnostics_.Extend(diags);
}

void PolicyScope::AppendBlockResult(int index, EvaluateResult result, bool conditionPassed, std::string message,
                                    qcf::Diagnostics diags, std::optional<qcf::Range> range,
                                    snippet::SnippetPtr snippet) {
  EnforceBlockResult block{index,           result, conditionPassed, std::move(message), std::move(range),
                           std::move(snippet), std::move(diags)};
  common::MutexLock lock(mu_);
  // Blocks are stored in order of arrival, which may differ from their index.
  blockResults_.push_back(std::move(block));
}

void PolicyScope::SetMetadata(const qcf::Range& defRange, std::string policySetName, types::EnforcementLevel level,
                              EvaluateResult result) {
  common::MutexLock lock(mu_);
  defRange_ = defRange;
  policySetName_ = std::move(policySetName);
  policySetEnforcement_ = std::move(level);
  result_ = CompareAndSet(result_, result);
}

void PolicyScope::Commit(PolicyDetailStore& store) const {
  PolicyEvaluationDetail detail;
  detail.Address = ShortAddress(addr_);
  detail.Target = target_;
  detail.File = filePath_;
  {
    // One lock spans all the copies, so result, blocks and diagnostics belong to the same moment.
    common::MutexLock lock(mu_);
    detail.Result = result_;
    detail.DefRange = defRange_;
    detail.PolicySetName = policySetName_;
    detail.PolicySetEnforcement = policySetEnforcement_;
    detail.EnforceResults = blockResults_;
    detail.Diagnostics = diagnostics_;
  }
  // Keyed by the full address, and called once mu_ is released.
  store.Record(addr_, std::move(detail));
}

}  // namespace runtime
