// The error texts of the wire conversions, kept together as one table.
#pragma once

#include <string_view>

namespace proto::msg {

inline constexpr std::string_view kUnsupportedIndexKey = "unsupported index key type %s";
inline constexpr std::string_view kUnsupportedStep = "unsupported path step type %s";
inline constexpr std::string_view kNilStep = "<nil>";
inline constexpr std::string_view kUnserializeAttributes = "failed to unserialize attributes";

}  // namespace proto::msg
