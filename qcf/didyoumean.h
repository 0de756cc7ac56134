// Levenshtein edit distance and "Did you mean" name suggestions, used by
// body content checks, variable lookup and function lookup.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace qcf {

// The edit distance between two strings, counted in code points.
int LevenshteinDistance(std::string_view a, std::string_view b);

// The first candidate within edit distance 2 of `given`, or "" when none is.
std::string NameSuggestion(std::string_view given, const std::vector<std::string>& candidates);

}  // namespace qcf
