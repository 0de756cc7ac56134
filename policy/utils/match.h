// MatchesPattern: `*` wildcards in the first label of a policy, matched
// against the type or source of the evaluated object. Used by the engine's selection.
#pragma once

#include <string_view>

namespace utils {

// "*" matches everything; a pattern without `*` matches only the identical
// text; otherwise each `*` stands for any run of characters (none included).
// Case-sensitive, byte for byte; the fixed prefix and suffix may not overlap.
bool MatchesPattern(std::string_view pattern, std::string_view value);

}  // namespace utils
