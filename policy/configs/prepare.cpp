/*
 * Assembles the framework object: it takes over the shared data pointer, then queues the parsers
 * and the validator in the order listed.
 */
#include "policy/configs/prepare.h"

#include "policy/configs/input_local_parsers.h"
#include "policy/configs/policy_block_parsers.h"
#include "policy/configs/policy_parser.h"

namespace configs {

PolicyFramework NewPolicyFramework(std::shared_ptr<PolicyFiles> data) {
  PolicyFramework f;
  f.Data = std::move(data);
  // Each push_back appends, so moving a line changes the order of the list.
  f.Parsers.push_back(std::make_unique<PolicyParser>());
  f.Parsers.push_back(std::make_unique<InputParser>());
  f.Parsers.push_back(std::make_unique<LocalParser>());
  f.Parsers.push_back(std::make_unique<ResourcePolicyParser>());
  f.Parsers.push_back(std::make_unique<ProviderPolicyParser>());
  f.Parsers.push_back(std::make_unique<ModulePolicyParser>());
  f.Validators.push_back(std::make_unique<LocalShadowingValidator>());
  return f;
}

}  // namespace configs
