// InputParser and LocalParser: `input` and top-level `locals` blocks into
// graph nodes, and the check that policy locals do not reuse set-level names.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "policy/configs/policy_files.h"
#include "policy/runtime/framework/framework.h"
#include "policy/runtime/local_expression.h"

namespace configs {

class InputParser final : public framework::Parser<PolicyFiles> {
 public:
  framework::ParseResult Parse(const common::Context& ctx, const framework::File& file, PolicyFiles& data,
                               const qcf::BodyPtr& body) override;
  std::string TypeName() const override { return "InputParser"; }
};

class LocalParser final : public framework::Parser<PolicyFiles> {
 public:
  framework::ParseResult Parse(const common::Context& ctx, const framework::File& file, PolicyFiles& data,
                               const qcf::BodyPtr& body) override;
  std::string TypeName() const override { return "LocalParser"; }
};

// A local inside a policy block may not reuse the name of a set-level local of the same set.
class LocalShadowingValidator final : public framework::Validator<PolicyFiles> {
 public:
  qcf::Diagnostics Validate(const PolicyFiles& data) override;
};

// One `locals` block into its locals, owned by the given policy (null: set-level).
using ParsedLocals = std::pair<std::vector<std::shared_ptr<runtime::LocalExpression>>, qcf::Diagnostics>;
ParsedLocals parseLocals(const qcf::Block& block, const framework::File& file,
                         std::shared_ptr<const addrs::ResourcePolicy> resourcePolicy);
ParsedLocals parseLocalsForProvider(const qcf::Block& block, const framework::File& file,
                                    std::shared_ptr<const addrs::ProviderPolicy> providerPolicy);
ParsedLocals parseLocalsForModule(const qcf::Block& block, const framework::File& file,
                                  std::shared_ptr<const addrs::ModulePolicy> modulePolicy);

}  // namespace configs
