/*
 * Keeps the policy details of one evaluation in a map that is touched only under the lock, so
 * nodes on several threads can write to it. Readers get copies or the moved-out details, not
 * references into the map.
 */
#include "policy/runtime/policy_detail_store.h"

namespace runtime {

void PolicyDetailStore::Record(const std::string& key, PolicyEvaluationDetail detail) {
  common::MutexLock lock(mu_);
  details_[key] = std::move(detail);
}

void PolicyDetailStore::Update(const std::string& key, const std::function<void(PolicyEvaluationDetail&)>& change) {
  common::MutexLock lock(mu_);
  auto it = details_.find(key);
  PolicyEvaluationDetail copy = it == details_.end() ? PolicyEvaluationDetail{} : it->second;
  // Runs with the lock held, so it must not call the store. If it throws, the stored detail is
  // unchanged.
  change(copy);
  details_[key] = std::move(copy);
}

std::vector<PolicyEvaluationDetail> PolicyDetailStore::Snapshot() const {
  common::MutexLock lock(mu_);
  std::vector<PolicyEvaluationDetail> out;
  out.reserve(details_.size());
  for (const auto& [key, detail] : details_) out.push_back(detail);
  return out;
}

std::vector<PolicyEvaluationDetail> PolicyDetailStore::Take() {
  common::MutexLock lock(mu_);
  std::vector<PolicyEvaluationDetail> out;
  out.reserve(details_.size());
  for (auto& [key, detail] : details_) out.push_back(std::move(detail));
  details_.clear();
  return out;
}

}  // namespace runtime
