// ValidateRequiredProviderConstraints: whether the version constraints every
// policy set gives for one provider can still be met together. Called once by the engine.
#pragma once

#include <map>
#include <memory>
#include <string>

#include "policy/configs/policy_files.h"
#include "qcf/diagnostic.h"

namespace configs {

// One error per provider whose combined constraints no single version satisfies.
qcf::Diagnostics ValidateRequiredProviderConstraints(const std::map<std::string, std::shared_ptr<PolicyFile>>& files);

}  // namespace configs
