// framework::File: one loaded policy file with the policy set it belongs to.
// Built by policy loading, keyed by the preparation framework, named by addresses and diagnostics.
#pragma once

#include <compare>
#include <optional>
#include <string>

#include "policy/types/enforcement_level.h"
#include "qcf/body.h"

namespace framework {

// A plain value, compared field by field (the parsed file by identity).
struct File {
  std::string Path{};  // policy-set directory joined with Name
  std::string Name{};  // file name within the directory
  qcf::FilePtr Content{};
  std::optional<types::EnforcementLevel> EnforcementLevel{};  // absent when the set configures none
  std::string PolicySetName{};                                 // may be empty
  std::string PolicySetDirPath{};

  const std::string& String() const { return Path; }
  const std::string& GetPolicySetName() const { return PolicySetName; }

  friend bool operator==(const File&, const File&) = default;
  friend std::strong_ordering operator<=>(const File& a, const File& b) {
    if (auto c = a.Path <=> b.Path; c != 0) return c;
    if (auto c = a.Name <=> b.Name; c != 0) return c;
    if (auto c = a.Content <=> b.Content; c != 0) return c;
    if (auto c = a.EnforcementLevel <=> b.EnforcementLevel; c != 0) return c;
    if (auto c = a.PolicySetName <=> b.PolicySetName; c != 0) return c;
    return a.PolicySetDirPath <=> b.PolicySetDirPath;
  }
};

}  // namespace framework
