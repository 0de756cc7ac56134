// The texts of the policy vocabulary: contract messages and the diagnostics of
// the operations list, kept together as one table.
#pragma once

#include <string_view>

namespace types::msg {

inline constexpr std::string_view kUnknownResult = "unknown policy evaluation result";
inline constexpr std::string_view kUnknownPolicyType = "unknown_policy_type(%d)";

inline constexpr std::string_view kDuplicateOperation = "Duplicate operation";
inline constexpr std::string_view kDuplicateOperationDetail =
    "The operations list contains duplicate value %q, previously listed at %s.";
inline constexpr std::string_view kInvalidOperation = "Invalid operation";
inline constexpr std::string_view kInvalidOperationDetail =
    "The operations list must contain only `create`, `update`, or `delete`, but got %q.";

}  // namespace types::msg
