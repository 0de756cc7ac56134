// The relative addresses of the three policy blocks, unique within a policy
// set. Used by the block parsers, the engine's selection and the policy nodes.
#pragma once

#include <compare>
#include <string>

namespace framework {
struct File;
}

namespace addrs {

struct AbsoluteResourcePolicy;
struct AbsoluteProviderPolicy;
struct AbsoluteModulePolicy;

// Type and Source are the first labels as written (may hold * wildcards).
struct ResourcePolicy {
  std::string Type;
  std::string Name;
  std::string String() const;  // "resource_policy.<type>.<name>"
  AbsoluteResourcePolicy Absolute(const framework::File& file) const;
  friend auto operator<=>(const ResourcePolicy&, const ResourcePolicy&) = default;
};

struct ProviderPolicy {
  std::string Type;
  std::string Name;
  std::string String() const;  // "provider_policy.<type>.<name>"
  AbsoluteProviderPolicy Absolute(const framework::File& file) const;
  friend auto operator<=>(const ProviderPolicy&, const ProviderPolicy&) = default;
};

struct ModulePolicy {
  std::string Source;
  std::string Name;
  std::string String() const;  // "module_policy.<source>.<name>", the source inserted as written
  AbsoluteModulePolicy Absolute(const framework::File& file) const;
  friend auto operator<=>(const ModulePolicy&, const ModulePolicy&) = default;
};

}  // namespace addrs
