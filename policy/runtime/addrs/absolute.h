// Absolute addresses: a relative address paired with its file. Their String()
// is the key of the thing's graph node and the policy address reported to the host.
#pragma once

#include <compare>
#include <memory>
#include <string>

#include "policy/runtime/addrs/policy.h"
#include "policy/runtime/addrs/referenceable.h"
#include "policy/runtime/framework/file.h"

namespace addrs {

// Keyed by the policy set's directory: every file of a set shares its inputs.
struct AbsoluteInput {
  framework::File File;
  addrs::Input Input;
  std::string String() const;  // "<set dir>:input.<name>"
  friend auto operator<=>(const AbsoluteInput&, const AbsoluteInput&) = default;
};

// A set-level local (no policy) or a policy's own local (exactly one policy set).
struct AbsoluteLocal {
  addrs::Local Local;
  framework::File File;
  std::shared_ptr<const addrs::ResourcePolicy> ResourcePolicy;
  std::shared_ptr<const addrs::ProviderPolicy> ProviderPolicy;
  std::shared_ptr<const addrs::ModulePolicy> ModulePolicy;

  // "<file path>:<policy>:local.<name>" for a policy's local,
  // "<set dir>:local.<name>" for a set-level one.
  std::string String() const;
  bool IsPolicyScoped() const { return ResourcePolicy || ProviderPolicy || ModulePolicy; }
  // The address of the owning policy ("" for a set-level local).
  std::string PolicyString() const;
};

struct AbsoluteResourcePolicy {
  framework::File File;
  addrs::ResourcePolicy ResourcePolicy;
  std::string String() const;  // "<file path>:resource_policy.<type>.<name>"
  friend auto operator<=>(const AbsoluteResourcePolicy&, const AbsoluteResourcePolicy&) = default;
};

struct AbsoluteProviderPolicy {
  framework::File File;
  addrs::ProviderPolicy ProviderPolicy;
  std::string String() const;
  friend auto operator<=>(const AbsoluteProviderPolicy&, const AbsoluteProviderPolicy&) = default;
};

struct AbsoluteModulePolicy {
  framework::File File;
  addrs::ModulePolicy ModulePolicy;
  std::string String() const;
  friend auto operator<=>(const AbsoluteModulePolicy&, const AbsoluteModulePolicy&) = default;
};

// The node keys, built without an address value: what parents and scopes look up.
std::string InputKey(const std::string& policySetDirPath, const std::string& name);
std::string SetLocalKey(const std::string& policySetDirPath, const std::string& name);
// `policyKey` is the policy's own key ("<file path>:<policy>").
std::string PolicyLocalKey(const std::string& policyKey, const std::string& name);

}  // namespace addrs
