// The policy preparation pipeline: the framework configured with the six block
// parsers in their fixed order and the local-shadowing check. Used by the engine and the qcf-eval door.
#pragma once

#include <memory>
#include <optional>
#include <utility>

#include "policy/configs/policy_files.h"
#include "policy/runtime/evaluation_data.h"
#include "policy/runtime/framework/framework.h"

namespace configs {

using PolicyFramework = framework::Framework<PolicyFiles, runtime::EvaluationData>;

// policy, input, locals, resource_policy, provider_policy, module_policy; then
// LocalShadowingValidator. `data` starts with its input maps filled.
PolicyFramework NewPolicyFramework(std::shared_ptr<PolicyFiles> data);

}  // namespace configs
