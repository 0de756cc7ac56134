// regex and regexall. The result shape follows the pattern's capture groups:
// none -> the matched string; all named -> an object of the groups; all
// unnamed -> a list of the groups. A group that did not take part in the
// match is null. Mixing named and unnamed groups is an error.
#include <re2/re2.h>

#include "stdlib/funcs.h"
#include "stdlib/regex_cache.h"

namespace stdlib::detail {
namespace {

FuncResult<std::shared_ptr<const RE2>> compile(const Value& pattern) {
  auto re = SharedRegexCache().Get(pattern.AsString());
  if (!re.ok()) return FunctionError::Arg(0, "error parsing pattern: " + re.error());
  return *re;
}

FuncResult<Type> matchType(const RE2& re) {
  int groups = re.NumberOfCapturingGroups();
  if (groups == 0) return Type::String();
  const auto& names = re.CapturingGroupNames();
  if (names.empty()) return Type::List(Type::String());
  if (static_cast<int>(names.size()) != groups) {
    return FunctionError::Arg(0, "invalid regular expression pattern: cannot mix both named and unnamed capture "
                                 "groups");
  }
  std::map<std::string, Type> attrs;
  for (const auto& [idx, name] : names) attrs[name] = Type::String();
  return Type::Object(std::move(attrs));
}

FuncResult<Type> regexType(std::span<const Value> a, bool all) {
  if (!a[0].IsKnown()) return Type::DynamicPseudoType();
  ASSIGN_OR_RETURN(auto re, compile(a[0]));
  ASSIGN_OR_RETURN(auto t, matchType(*re));
  return all ? Type::List(t) : t;
}

Value groupValue(const re2::StringPiece& g) {
  if (g.data() == nullptr) return NullVal(Type::String());
  return StringVal(std::string_view(g.data(), g.size()));
}

// The value of one match: groups[0] is the whole match.
Value matchValue(const RE2& re, const std::vector<re2::StringPiece>& groups, const Type& t) {
  if (t.IsString()) return StringVal(std::string_view(groups[0].data(), groups[0].size()));
  if (t.IsListType()) {
    std::vector<Value> out;
    for (size_t i = 1; i < groups.size(); i++) out.push_back(groupValue(groups[i]));
    return ListVal(std::move(out));
  }
  std::vector<Value> attrs(t.AttributeTypes().size());
  for (const auto& [idx, name] : re.CapturingGroupNames()) {
    attrs[static_cast<size_t>(t.AttributeIndex(name))] = groupValue(groups[static_cast<size_t>(idx)]);
  }
  return ObjectValOfType(t, std::move(attrs));
}

// Finds a match starting the search at `pos`, into groups[0], then its
// capture groups. The match itself is found without captures (a DFA, linear
// in the text); the groups are then read from the matched part only, and
// that work, groups times bytes, is counted against kMaxRegexCaptureWork.
struct Matcher {
  const RE2& re;
  const std::string& text;
  std::vector<re2::StringPiece> groups;
  size_t work = 0;

  FuncResult<bool> find(size_t pos) {
    if (!re.Match(text, pos, text.size(), RE2::UNANCHORED, groups.data(), 1)) return false;
    if (groups.size() == 1) return true;
    size_t start = static_cast<size_t>(groups[0].data() - text.data());
    size_t end = start + groups[0].size();
    work += (end - start) * (groups.size() - 1);
    if (work > kMaxRegexCaptureWork) {
      return FunctionError::General(common::Sprintf(msg::kCaptureWorkTooLarge, groups.size() - 1, text.size()));
    }
    // The anchored match over exactly that span picks the same groups as the
    // unanchored search would: it is the preferred match there.
    if (!re.Match(text, start, end, RE2::ANCHOR_BOTH, groups.data(), static_cast<int>(groups.size()))) {
      return FunctionError::General("the pattern's groups could not be matched again");
    }
    return true;
  }
};

FuncResult<Value> regexImpl(std::span<const Value> a, const Type& retType, bool all) {
  ASSIGN_OR_RETURN(auto re, compile(a[0]));
  const RE2& r = *re;
  const int groupCount = r.NumberOfCapturingGroups();
  if (groupCount > kMaxRegexCaptureGroups) {
    return FunctionError::Arg(0, common::Sprintf(msg::kTooManyGroups, groupCount, kMaxRegexCaptureGroups));
  }
  const std::string& text = a[1].AsString();
  Matcher m{r, text, std::vector<re2::StringPiece>(static_cast<size_t>(groupCount) + 1)};
  const Type& matchT = all ? retType.ElementType() : retType;
  if (!all) {
    auto found = m.find(0);
    if (!found.ok()) return found.error();
    if (!*found) return FunctionError::General("pattern did not match any part of the given string");
    return matchValue(r, m.groups, matchT);
  }
  // Non-overlapping matches left to right; an empty match right after the
  // previous match is skipped and moves on by one character.
  std::vector<Value> out;
  size_t pos = 0;
  int64_t prevEnd = -1;
  while (pos <= text.size()) {
    auto found = m.find(pos);
    if (!found.ok()) return found.error();
    if (!*found) break;
    size_t start = static_cast<size_t>(m.groups[0].data() - text.data());
    size_t end = start + m.groups[0].size();
    bool accept = true;
    if (end == pos) {
      if (static_cast<int64_t>(start) == prevEnd) accept = false;
      if (pos >= text.size()) {
        pos = text.size() + 1;
      } else {
        unsigned char c = static_cast<unsigned char>(text[pos]);
        size_t w = c < 0x80 ? 1 : c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
        pos = std::min(text.size(), pos + w);
      }
    } else {
      pos = end;
    }
    prevEnd = static_cast<int64_t>(end);
    if (!accept) continue;
    if (out.size() >= kMaxResultElements / m.groups.size()) return TooManyElements();
    out.push_back(matchValue(r, m.groups, matchT));
  }
  if (out.empty()) return ListValEmpty(matchT);
  return ListVal(std::move(out));
}

}  // namespace

void AddRegexFunctions(FunctionTable& t) {
  t["regex"] = Make(
      "Applies the given regular expression pattern to the given string and returns information about a single "
      "match, or raises an error if there is no match.",
      {Param("pattern", Type::String()), Param("string", Type::String())},
      [](std::span<const Value> a) { return regexType(a, false); },
      [](std::span<const Value> a, const Type& rt) { return regexImpl(a, rt, false); }, NotNull);
  t["regexall"] = Make(
      "Applies the given regular expression pattern to the given string and returns a list of information about all "
      "non-overlapping matches, or an empty list if there are no matches.",
      {Param("pattern", Type::String()), Param("string", Type::String())},
      [](std::span<const Value> a) { return regexType(a, true); },
      [](std::span<const Value> a, const Type& rt) { return regexImpl(a, rt, true); }, NotNull);
}

}  // namespace stdlib::detail
