/*
 * Builds the text addresses of policies, inputs and locals, which double as graph node keys. Each
 * Absolute method pairs a relative address with its file, and String() on the result renders the
 * key. Inputs and set-level locals start with the set directory, while policies and their locals
 * start with the file path. The address types and the free key functions share the same helpers,
 * so a key looked up from plain strings equals the one a node reports for itself.
 */
#include <string>
#include <string_view>

#include "policy/runtime/addrs/absolute.h"
#include "policy/runtime/addrs/policy.h"
#include "policy/runtime/addrs/referenceable.h"
#include "policy/types/policy_type.h"

namespace addrs {

namespace {

std::string join(std::string_view a, std::string_view b) {
  std::string out;
  out.reserve(a.size() + 1 + b.size());
  out.append(a).append(":").append(b);
  return out;
}

// The 2 in the reserved size is for the two dots, as in "resource_policy.aws_instance.open_ports".
// The label and name are not escaped.
std::string policyString(types::PolicyType type, std::string_view label, std::string_view name) {
  std::string out = types::String(type);
  out.reserve(out.size() + label.size() + name.size() + 2);
  out.append(".").append(label).append(".").append(name);
  return out;
}

}  // namespace

std::string ResourcePolicy::String() const { return policyString(types::PolicyType::kResourcePolicy, Type, Name); }
std::string ProviderPolicy::String() const { return policyString(types::PolicyType::kProviderPolicy, Type, Name); }
std::string ModulePolicy::String() const { return policyString(types::PolicyType::kModulePolicy, Source, Name); }

AbsoluteResourcePolicy ResourcePolicy::Absolute(const framework::File& file) const { return {file, *this}; }
AbsoluteProviderPolicy ProviderPolicy::Absolute(const framework::File& file) const { return {file, *this}; }
AbsoluteModulePolicy ModulePolicy::Absolute(const framework::File& file) const { return {file, *this}; }

AbsoluteInput Input::Absolute(const framework::File& file) const { return {file, *this}; }

// The initialisers follow the field order of AbsoluteLocal: local, file, then the resource,
// provider and module policy. A null `policy` leaves all three empty, which makes the local a
// set-level one.
AbsoluteLocal Local::Absolute(const framework::File& file, std::shared_ptr<const addrs::ResourcePolicy> policy) const {
  return {*this, file, std::move(policy), nullptr, nullptr};
}
AbsoluteLocal Local::AbsoluteForProvider(const framework::File& file,
                                         std::shared_ptr<const addrs::ProviderPolicy> policy) const {
  return {*this, file, nullptr, std::move(policy), nullptr};
}
AbsoluteLocal Local::AbsoluteForModule(const framework::File& file,
                                       std::shared_ptr<const addrs::ModulePolicy> policy) const {
  return {*this, file, nullptr, nullptr, std::move(policy)};
}

// Uses the set directory and not File.Path, so an input reached from two files of one set gives
// one key.
std::string AbsoluteInput::String() const { return InputKey(File.PolicySetDirPath, Input.Name); }

std::string AbsoluteLocal::PolicyString() const {
  if (ResourcePolicy) return ResourcePolicy->String();
  if (ProviderPolicy) return ProviderPolicy->String();
  if (ModulePolicy) return ModulePolicy->String();
  return {};
}

// A policy's local nests two joins: file path and policy first, then the local. For file
// "s/a.qcf", policy "provider_policy.aws.p" and local "x" this gives
// "s/a.qcf:provider_policy.aws.p:local.x".
std::string AbsoluteLocal::String() const {
  if (!IsPolicyScoped()) return SetLocalKey(File.PolicySetDirPath, Local.Name);
  return PolicyLocalKey(join(File.Path, PolicyString()), Local.Name);
}

std::string AbsoluteResourcePolicy::String() const { return join(File.Path, ResourcePolicy.String()); }
std::string AbsoluteProviderPolicy::String() const { return join(File.Path, ProviderPolicy.String()); }
std::string AbsoluteModulePolicy::String() const { return join(File.Path, ModulePolicy.String()); }

std::string InputKey(const std::string& policySetDirPath, const std::string& name) {
  return join(policySetDirPath, "input." + name);
}
std::string SetLocalKey(const std::string& policySetDirPath, const std::string& name) {
  return join(policySetDirPath, "local." + name);
}
// `policyKey` already holds the file path, so it must be the absolute key; the relative policy
// string would give a key that no node has.
std::string PolicyLocalKey(const std::string& policyKey, const std::string& name) {
  return join(policyKey, "local." + name);
}

}  // namespace addrs
