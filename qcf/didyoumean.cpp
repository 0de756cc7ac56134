/*
 * Measures the edit distance between names over decoded code points and picks a suggestion by it.
 */
#include "qcf/didyoumean.h"

#include <unicode/utf8.h>

#include <algorithm>

namespace qcf {
namespace {

std::u32string codePoints(std::string_view s) {
  std::u32string out;
  out.reserve(s.size());
  int32_t i = 0;
  const int32_t n = static_cast<int32_t>(s.size());
  while (i < n) {
    UChar32 c;
    U8_NEXT(reinterpret_cast<const uint8_t*>(s.data()), i, n, c);
    // U8_NEXT yields a negative value for ill-formed bytes; as U+FFFD they still count and match
    // one another.
    out.push_back(static_cast<char32_t>(c < 0 ? 0xFFFD : c));
  }
  return out;
}

}  // namespace

int LevenshteinDistance(std::string_view a, std::string_view b) {
  const std::u32string s = codePoints(a);
  const std::u32string t = codePoints(b);
  std::vector<int> row(t.size() + 1);
  for (size_t j = 0; j <= t.size(); ++j) row[j] = static_cast<int>(j);
  for (size_t i = 1; i <= s.size(); ++i) {
    int diag = row[0];
    row[0] = static_cast<int>(i);
    for (size_t j = 1; j <= t.size(); ++j) {
      // One row stands for the whole table: until overwritten, row[j] holds the value from above,
      // and diag carries the previous row's value at j - 1.
      int above = row[j];
      int cost = s[i - 1] == t[j - 1] ? 0 : 1;
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diag + cost});
      diag = above;
    }
  }
  return row[t.size()];
}

std::string NameSuggestion(std::string_view given, const std::vector<std::string>& candidates) {
  for (const auto& c : candidates) {
    // List order decides, not closeness: an earlier candidate at distance 2 wins over a later
    // exact match.
    if (LevenshteinDistance(given, c) <= 2) return c;
  }
  return "";
}

}  // namespace qcf
