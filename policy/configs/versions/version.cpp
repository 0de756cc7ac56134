#include "policy/configs/versions/version.h"

#include <charconv>

#include "common/textfmt.h"
#include "policy/configs/versions/versions_messages.h"

namespace configs {
namespace {

namespace msg = configs::messages;

constexpr size_t kMinSegments = 3;

bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
// Characters of pre-release and metadata parts.
bool isPartChar(char c) { return isDigit(c) || isLetter(c) || c == '-' || c == '~'; }
// First character of a pre-release that is not introduced by "-<digit>".
bool isPreStart(char c) { return isLetter(c) || c == '-' || c == '~'; }

// After a first character already taken at text[i-1]:
//   part-char* ( "." part-char+ )*
size_t scanDottedParts(std::string_view text, size_t i) {
  while (i < text.size() && isPartChar(text[i])) ++i;
  while (i + 1 < text.size() && text[i] == '.' && isPartChar(text[i + 1])) {
    i += 2;
    while (i < text.size() && isPartChar(text[i])) ++i;
  }
  return i;
}

bool isNumeric(std::string_view part) {
  if (part.empty()) return false;
  for (char c : part) {
    if (!isDigit(c)) return false;
  }
  return true;
}

// Numeric parts by value without a size limit: strip leading zeros, then
// the longer is larger, then byte order.
int compareNumeric(std::string_view a, std::string_view b) {
  const std::string_view x = a.substr(std::min(a.find_first_not_of('0'), a.size()));
  const std::string_view y = b.substr(std::min(b.find_first_not_of('0'), b.size()));
  if (x.size() != y.size()) return x.size() < y.size() ? -1 : 1;
  const int c = x.compare(y);
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

int comparePart(std::string_view a, std::string_view b) {
  if (a == b) return 0;
  const bool aNum = isNumeric(a);
  const bool bNum = isNumeric(b);
  // An empty part (the shorter pre-release ran out) sorts between numbers
  // and words.
  if (a.empty()) return bNum ? -1 : 1;
  if (b.empty()) return aNum ? 1 : -1;
  if (aNum != bNum) return aNum ? -1 : 1;
  if (!aNum) return a < b ? -1 : 1;
  const int c = compareNumeric(a, b);
  // 01 against 1: equal in value, different in text; the left one is lower.
  return c == 0 ? -1 : c;
}

std::string_view nextPart(std::string_view& rest, bool& exhausted) {
  if (exhausted) return {};
  const size_t dot = rest.find('.');
  std::string_view part = rest.substr(0, dot);
  if (dot == std::string_view::npos) {
    exhausted = true;
    rest = {};
  } else {
    rest.remove_prefix(dot + 1);
  }
  return part;
}

}  // namespace

namespace detail {

// version    := [ "v" ] numeric [ prerelease ] [ metadata ]
// numeric    := digit+ ( "." digit+ )*
// prerelease := "-" digit part-char* ( "." part-char+ )*
//             | [ "-" ] ( letter | "-" | "~" ) part-char* ( "." part-char+ )*
// metadata   := "+" part-char+ ( "." part-char+ )*
// part-char  := letter | digit | "-" | "~"
std::optional<VersionMatch> MatchVersion(std::string_view text) {
  size_t i = 0;
  if (i < text.size() && text[i] == 'v') ++i;
  const size_t numStart = i;
  if (i >= text.size() || !isDigit(text[i])) return std::nullopt;
  while (i < text.size() && isDigit(text[i])) ++i;
  while (i + 1 < text.size() && text[i] == '.' && isDigit(text[i + 1])) {
    i += 2;
    while (i < text.size() && isDigit(text[i])) ++i;
  }
  VersionMatch m;
  m.numeric = text.substr(numStart, i - numStart);

  if (i < text.size()) {
    size_t preStart = std::string_view::npos;
    if (text[i] == '-' && i + 1 < text.size() && (isDigit(text[i + 1]) || isPreStart(text[i + 1]))) {
      preStart = i + 1;  // the "-" introduces the pre-release
    } else if (isPreStart(text[i])) {
      preStart = i;  // a lone "-" or a letter starts the pre-release itself
    }
    if (preStart != std::string_view::npos) {
      i = scanDottedParts(text, preStart + 1);
      m.pre = text.substr(preStart, i - preStart);
    }
  }

  if (i + 1 < text.size() && text[i] == '+' && isPartChar(text[i + 1])) {
    const size_t metaStart = i + 1;
    i = scanDottedParts(text, metaStart + 1);
    m.metadata = text.substr(metaStart, i - metaStart);
  }
  m.end = i;
  return m;
}

common::Result<Version> VersionFromMatch(std::string_view original, const VersionMatch& m) {
  Version v;
  v.segments_.reserve(kMinSegments);
  std::string_view rest = m.numeric;
  bool exhausted = false;
  while (!exhausted) {
    const std::string_view digits = nextPart(rest, exhausted);
    int64_t n = 0;
    const auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
    if (ec != std::errc() || ptr != digits.data() + digits.size()) {
      return common::Status::Error(
          common::Sprintf(msg::kVersionSegment, common::Sprintf(msg::kSegmentOutOfRange, digits)));
    }
    v.segments_.push_back(n);
  }
  v.si_ = v.segments_.size();
  while (v.segments_.size() < kMinSegments) v.segments_.push_back(0);
  v.pre_ = m.pre;
  v.metadata_ = m.metadata;
  v.original_ = original;
  return v;
}

}  // namespace detail

common::Result<Version> NewVersion(std::string_view text) {
  const auto m = detail::MatchVersion(text);
  if (!m || m->end != text.size()) return common::Status::Error(common::Sprintf(msg::kMalformedVersion, text));
  return detail::VersionFromMatch(text, *m);
}

std::string Version::String() const {
  std::string out;
  for (size_t i = 0; i < segments_.size(); ++i) {
    if (i > 0) out += '.';
    out += std::to_string(segments_[i]);
  }
  if (!pre_.empty()) {
    out += '-';
    out += pre_;
  }
  if (!metadata_.empty()) {
    out += '+';
    out += metadata_;
  }
  return out;
}

int ComparePrerelease(std::string_view a, std::string_view b) {
  std::string_view restA = a, restB = b;
  bool doneA = false, doneB = false;
  while (!doneA || !doneB) {
    const int c = comparePart(nextPart(restA, doneA), nextPart(restB, doneB));
    if (c != 0) return c;
  }
  return 0;
}

int Compare(const Version& a, const Version& b) {
  const auto& sa = a.Segments();
  const auto& sb = b.Segments();
  // Equal canonical texts, without building them.
  if (sa == sb && a.Prerelease() == b.Prerelease() && a.Metadata() == b.Metadata()) return 0;

  if (sa == sb) {
    const bool preA = !a.Prerelease().empty();
    const bool preB = !b.Prerelease().empty();
    if (!preA && !preB) return 0;
    if (!preA) return 1;
    if (!preB) return -1;
    return ComparePrerelease(a.Prerelease(), b.Prerelease());
  }

  const size_t common = std::min(sa.size(), sb.size());
  for (size_t i = 0; i < common; ++i) {
    if (sa[i] != sb[i]) return sa[i] < sb[i] ? -1 : 1;
  }
  // One ran out: the longer is higher only if its extra segments are not all zero.
  const auto& longer = sa.size() > sb.size() ? sa : sb;
  for (size_t i = common; i < longer.size(); ++i) {
    if (longer[i] != 0) return sa.size() > sb.size() ? 1 : -1;
  }
  return 0;
}

}  // namespace configs
