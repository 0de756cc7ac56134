// PolicyType: the three kinds of policy block. Used by addresses, the parsers
// of policy blocks and the engine's targets.
#pragma once

#include <string>

namespace types {

enum class PolicyType : int {
  kResourcePolicy = 0,
  kProviderPolicy = 1,
  kModulePolicy = 2,
};

// The block keyword ("resource_policy", ...); "unknown_policy_type(N)" otherwise.
std::string String(PolicyType type);

}  // namespace types
