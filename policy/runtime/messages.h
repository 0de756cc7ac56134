// The diagnostic texts of the input and local nodes, kept together as one table.
#pragma once

#include <string_view>

namespace runtime::msg {

inline constexpr std::string_view kInvalidInputValue = "Invalid input value";
inline constexpr std::string_view kInvalidInputValueDetail =
    "The value for input %q is not of the expected type: %s.";
inline constexpr std::string_view kNullInputValue = "Null input value";
inline constexpr std::string_view kNullInputValueDetail =
    "The value for input %q is null, but the input is not marked as nullable.";

inline constexpr std::string_view kNotBuilt = "node execution is not built yet";

}  // namespace runtime::msg
