// VariableResolver: what the policy-set metadata files and the host tags say
// about a Setup. Setup fills it per policy set; evaluations read it to enrich `meta`.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/status.h"
#include "policy/lang/inputs/input.h"
#include "value/value.h"

namespace metadata {

// Reads ZV_POLICY_TAGS: no tags (and no error) when it is unset or empty,
// otherwise a JSON object whose values are all strings. A decoding error is
// returned as it is, with no tags.
common::Result<std::optional<std::map<std::string, std::string>>> LoadZVHTagsFromEnv();

// The `zvh_stack` object of `meta`.
value::Value stackObject(std::string_view stackName, std::string_view deploymentName,
                         std::string_view deploymentGroup);

// One resolver serves all locations of a Setup. The name, enforcement level,
// variables and sensitive names of a policy set come from that set's own
// metadata file only: each load starts them empty, so a set without a file
// (or whose file leaves them out) never inherits another set's. The host tags
// and the stack metadata are shared by the whole Setup: a set without
// "stack_metadata" keeps the stack of the sets loaded before it.
//
// Written only during Setup and read concurrently afterwards.
class VariableResolver {
 public:
  VariableResolver() = default;

  // Loads <directory>/.zvpolicy.metadata.json. No file is not an error.
  common::Status LoadPolicySetMetadata(const std::string& directory);

  // The set's variables as string inputs: a JSON string as it is, any other
  // value in its compact JSON encoding (numbers as 64-bit floats, keys sorted).
  lang::InputMap ResolveInputs() const;
  const std::vector<std::string>& GetSensitiveVariables() const { return sensitiveVariables_; }

  // `meta` (null or an object) with `zvh_workspace` = {tags} and `zvh_stack`
  // = {stack_name, deployment_name, deployment_group} set; an existing object
  // `zvh_workspace` keeps its other attributes. Anything else fails and gives
  // the empty value.
  common::Result<value::Value> EnhanceMetadata(const value::Value& meta) const;

  // Copies every entry into the tags (same key overwrites).
  void MergeTags(const std::map<std::string, std::string>& tags);
  const std::map<std::string, std::string>& GetTags() const { return tags_; }
  const std::string& GetPolicySetName() const { return policySetName_; }
  // "advisory" or "mandatory" when the level is exactly that word; none otherwise.
  std::optional<std::string> GetPolicySetEnforcementLevel() const;
  const std::string& GetStackName() const { return stackName_; }
  const std::string& GetDeploymentName() const { return deploymentName_; }
  const std::string& GetDeploymentGroup() const { return deploymentGroup_; }

 private:
  std::map<std::string, nlohmann::json> policySetVars_;
  std::vector<std::string> sensitiveVariables_;
  std::string policySetName_;
  std::string enforcementLevel_;
  std::map<std::string, std::string> tags_;
  std::string stackName_;
  std::string deploymentName_;
  std::string deploymentGroup_;
  // `meta` attributes built when the tags or the stack change, so that an
  // evaluation only copies them.
  value::Value tagsObject_ = value::EmptyObjectVal();
  value::Value workspaceObject_ = value::ObjectVal({{"tags", value::EmptyObjectVal()}});  // {tags = tagsObject_}
  value::Value stackObject_ = stackObject("", "", "");
};

}  // namespace metadata
