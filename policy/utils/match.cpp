/*
 * Matches wildcards without backtracking: the fixed ends are cut off the value first, then the
 * parts between the stars are searched in what is left.
 */
#include "policy/utils/match.h"

namespace utils {

bool MatchesPattern(std::string_view pattern, std::string_view value) {
  if (pattern == "*") return true;
  const size_t firstStar = pattern.find('*');
  if (firstStar == std::string_view::npos) return pattern == value;

  const size_t lastStar = pattern.rfind('*');
  const std::string_view prefix = pattern.substr(0, firstStar);
  const std::string_view suffix = pattern.substr(lastStar + 1);
  if (!value.starts_with(prefix)) return false;
  value.remove_prefix(prefix.size());
  // The prefix is already gone here, so the suffix cannot reuse its characters: for "ab*ba", the
  // value "aba" leaves "a", which fails.
  if (!value.ends_with(suffix)) return false;
  value.remove_suffix(suffix.size());

  // The parts between the first and the last `*`, each found left to right.
  std::string_view middle = pattern.substr(firstStar + 1, lastStar - firstStar);
  while (!middle.empty()) {
    const size_t star = middle.find('*');
    const std::string_view part = middle.substr(0, star);
    middle.remove_prefix(star == std::string_view::npos ? middle.size() : star + 1);
    if (part.empty()) continue;
    // Taking the earliest hit leaves the most text for later parts, so no other position needs
    // trying.
    const size_t at = value.find(part);
    if (at == std::string_view::npos) return false;
    value.remove_prefix(at + part.size());
  }
  return true;
}

}  // namespace utils
