// EnforcementLevel and Operation: the text values of the policy vocabulary.
// Used by policy-set configuration, the policy block parsers and the engine's nodes.
#pragma once

#include <compare>
#include <string>
#include <string_view>
#include <utility>

namespace types {

// How strongly a failed policy is enforced. Only the three texts below are
// meaningful; others are carried as written so that callers can report them.
class EnforcementLevel {
 public:
  EnforcementLevel() = default;
  explicit EnforcementLevel(std::string text) : text_(std::move(text)) {}

  const std::string& String() const { return text_; }

  friend auto operator<=>(const EnforcementLevel&, const EnforcementLevel&) = default;

 private:
  std::string text_;
};

inline constexpr std::string_view kAdvisory = "advisory";
inline constexpr std::string_view kMandatoryOverridable = "mandatory_overridable";
inline constexpr std::string_view kMandatory = "mandatory";

// The level of a policy set that configures none.
inline EnforcementLevel DefaultEnforcementLevel() { return EnforcementLevel(std::string(kMandatory)); }

// A lifecycle operation a resource policy applies to: "create", "update" or "delete".
class Operation {
 public:
  Operation() = default;
  explicit Operation(std::string text) : text_(std::move(text)) {}

  const std::string& String() const { return text_; }

  friend auto operator<=>(const Operation&, const Operation&) = default;

 private:
  std::string text_;
};

inline constexpr std::string_view kCreate = "create";
inline constexpr std::string_view kUpdate = "update";
inline constexpr std::string_view kDelete = "delete";

}  // namespace types
