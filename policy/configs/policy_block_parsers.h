// The parsers of the policy blocks (resource_policy, provider_policy,
// module_policy): each block into one policy node with its locals, filter and enforce blocks.
#pragma once

#include <memory>
#include <string>
#include <utility>

#include "policy/configs/policy_files.h"
#include "policy/runtime/framework/framework.h"
#include "policy/runtime/policy_node.h"

namespace configs {

// Besides returning nodes, Parse writes into data: the declared address, the policy's locals, the
// index by type and the operations by full address. The validator for shadowed locals depends on
// the second of these.
class ResourcePolicyParser final : public framework::Parser<PolicyFiles> {
 public:
  framework::ParseResult Parse(const common::Context& ctx, const framework::File& file, PolicyFiles& data,
                               const qcf::BodyPtr& body) override;
  std::string TypeName() const override { return "ResourcePolicyParser"; }
};

// Works like the resource parser but stores no operations; its index is keyed by provider type.
class ProviderPolicyParser final : public framework::Parser<PolicyFiles> {
 public:
  framework::ParseResult Parse(const common::Context& ctx, const framework::File& file, PolicyFiles& data,
                               const qcf::BodyPtr& body) override;
  std::string TypeName() const override { return "ProviderPolicyParser"; }
};

// The first label is a module source, and the index is keyed by it.
class ModulePolicyParser final : public framework::Parser<PolicyFiles> {
 public:
  framework::ParseResult Parse(const common::Context& ctx, const framework::File& file, PolicyFiles& data,
                               const qcf::BodyPtr& body) override;
  std::string TypeName() const override { return "ModulePolicyParser"; }
};

// These three parse one block and touch no PolicyFiles, so repeated policies go unnoticed here.
// The block must carry two labels. The pointer is set even when parsing failed in part, so callers
// have to look at the diagnostics to tell whether the policy is complete.
std::pair<std::shared_ptr<runtime::ResourcePolicy>, qcf::Diagnostics> parseResourcePolicy(const qcf::Block& block,
                                                                                         const framework::File& file);
std::pair<std::shared_ptr<runtime::ProviderPolicy>, qcf::Diagnostics> parseProviderPolicy(const qcf::Block& block,
                                                                                         const framework::File& file);
std::pair<std::shared_ptr<runtime::ModulePolicy>, qcf::Diagnostics> parseModulePolicy(const qcf::Block& block,
                                                                                     const framework::File& file);

// Whether the policy reads prior_attrs, with the errors of reading it where
// the operations do not allow it.
std::pair<bool, qcf::Diagnostics> validatePriorAttrsUsage(const runtime::ResourcePolicy& policy, bool operationsPresent,
                                                          const framework::File& file);

}  // namespace configs
