// PolicyDetailStore: where the policies of one evaluation leave their details,
// keyed by the policy's node key. Written by commit nodes, read once by the engine.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "common/mutex.h"
#include "policy/runtime/policy_detail.h"

namespace runtime {

class PolicyDetailStore {
 public:
  // Stores the detail under the key, replacing any earlier one.
  void Record(const std::string& key, PolicyEvaluationDetail detail);
  // Lets `change` modify a copy of the stored detail (a zero detail when the
  // key is absent) and stores the copy.
  void Update(const std::string& key, const std::function<void(PolicyEvaluationDetail&)>& change);
  // Every stored detail, in no particular order.
  std::vector<PolicyEvaluationDetail> Snapshot() const;
  // The same, moved out: the store is empty afterwards.
  std::vector<PolicyEvaluationDetail> Take();

 private:
  mutable common::Mutex mu_;
  std::map<std::string, PolicyEvaluationDetail> details_ ZV_GUARDED_BY(mu_);
};

}  // namespace runtime
