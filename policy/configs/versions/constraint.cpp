/*
 * Reads comma-separated version constraints and answers two questions: whether one version
 * satisfies them, and whether their bounds exclude each other. Both paths split the text with
 * forEachTerm and read each piece with parseTerm, but they treat bad input differently:
 * NewConstraint fails with the first bad term, while ConstraintsDisjoint skips it. Check then
 * compares a version term by term, whereas ConstraintsDisjoint reduces the terms to one lower and
 * one upper bound.
 */
#include "policy/configs/versions/constraint.h"

#include <charconv>
#include <cstdint>

#include "common/textfmt.h"
#include "policy/configs/versions/versions_messages.h"

namespace configs {
namespace {

namespace msg = configs::messages;

// White space inside a term (the ASCII set of regular-expression \s).
bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

size_t skipSpace(std::string_view text, size_t i) {
  while (i < text.size() && isSpace(text[i])) ++i;
  return i;
}

// Also strips vertical tabs, which skipSpace does not.
std::string_view trimSpace(std::string_view text) {
  size_t b = 0, e = text.size();
  while (b < e && (isSpace(text[b]) || text[b] == '\v')) ++b;
  while (e > b && (isSpace(text[e - 1]) || text[e - 1] == '\v')) --e;
  return text.substr(b, e - b);
}

struct OperatorSpelling {
  std::string_view text;
  ConstraintOperator op;
};

// Two-character operators first so that "<=" is not read as "<".
constexpr OperatorSpelling kOperators[] = {
    {"<=", ConstraintOperator::kLessEqual}, {">=", ConstraintOperator::kGreaterEqual},
    {"!=", ConstraintOperator::kNotEqual},  {"~>", ConstraintOperator::kPessimistic},
    {"<", ConstraintOperator::kLess},       {">", ConstraintOperator::kGreater},
    {"=", ConstraintOperator::kEqual},
};

// versionText points into the term given to parseTerm, so it is valid as long as that text is.
struct ParsedTerm {
  ConstraintOperator op = ConstraintOperator::kEqual;
  std::string_view versionText;
  detail::VersionMatch match;
};

// term := ws* [ operator ] ws* version ws*
std::optional<ParsedTerm> parseTerm(std::string_view term) {
  ParsedTerm parsed;
  size_t i = skipSpace(term, 0);
  for (const OperatorSpelling& o : kOperators) {
    // An operator is read at most once: in "== 1.0" the first "=" is taken and the rest, "= 1.0",
    // is no version, so the term fails.
    if (term.substr(i).starts_with(o.text)) {
      parsed.op = o.op;
      i = skipSpace(term, i + o.text.size());
      break;
    }
  }
  const std::string_view rest = term.substr(i);
  auto m = detail::MatchVersion(rest);
  // The version must reach the end of the term apart from white space; otherwise "1.0 2.0" would
  // pass as 1.0.
  if (!m || skipSpace(rest, m->end) != rest.size()) return std::nullopt;
  parsed.versionText = rest.substr(0, m->end);
  parsed.match = *m;
  return parsed;
}

// Calls fn for each piece of text between commas (an empty text is one empty piece).
template <typename Fn>
void forEachTerm(std::string_view text, Fn&& fn) {
  // A comma always leads to one more piece, so ">= 1.0," yields ">= 1.0" and an empty text, which
  // NewConstraint then rejects.
  for (size_t start = 0;;) {
    const size_t comma = text.find(',', start);
    fn(text.substr(start, comma == std::string_view::npos ? text.npos : comma - start));
    if (comma == std::string_view::npos) return;
    start = comma + 1;
  }
}

// Ordering terms accept pre-releases only of their own release line, and
// only when the reference version is itself a pre-release.
bool prereleaseCheck(const Version& v, const Version& c) {
  // "< 2.0.0-rc" accepts 2.0.0-beta because both have the segments 2, 0, 0; ">= 2.0.0-alpha"
  // refuses 2.0.1-beta and also the release 2.0.1.
  if (!c.Prerelease().empty()) return !v.Prerelease().empty() && v.Segments() == c.Segments();
  return v.Prerelease().empty();
}

// Segments before the last written one must match and the last may grow. For "~> 1.2" the last
// written index is 1: 1.9.9 passes with 1 equal and 9 at least 2, while 2.0.0 fails at index 0.
bool pessimistic(const Version& v, const Version& c) {
  if (!prereleaseCheck(v, c)) return false;
  if (!c.Prerelease().empty() && v.Prerelease().empty()) return false;
  if (Compare(v, c) < 0) return false;
  const auto& vs = v.Segments();
  const auto& cs = c.Segments();
  // The written count matters because "~> 1.2" and "~> 1.2.0" allow different ranges: 1.3.0 meets
  // the first but not the second.
  const size_t last = c.SegmentsWritten() - 1;
  // A shorter version is refused before the indexing below, which could otherwise run past its
  // end.
  if (vs.size() < cs.size()) return false;
  for (size_t i = 0; i < last; ++i) {
    if (vs[i] != cs[i]) return false;
  }
  return vs[last] >= cs[last];
}

struct Bound {
  Version v;
  bool inclusive;
};

// Keeps the tighter of two bounds; at equal versions an exclusive bound is
// the tighter one. wantHigher picks lower bounds (the highest wins).
void tighten(std::optional<Bound>& current, const Version& v, bool inclusive, bool wantHigher) {
  if (!current) {
    current = Bound{v, inclusive};
    return;
  }
  const int c = Compare(v, current->v);
  // After ">= 5.0", a "> 5.0" compares equal and replaces it since it is exclusive; in the other
  // order the exclusive bound is already held and ">= 5.0" changes nothing.
  if ((wantHigher ? c > 0 : c < 0) || (c == 0 && !inclusive)) current = Bound{v, inclusive};
}

std::optional<int64_t> parseDecimal(std::string_view text) {
  if (text.empty()) return std::nullopt;
  // from_chars would accept a leading minus sign, so the characters are checked first.
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  int64_t n = 0;
  const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  // A number beyond int64_t ends here with no value.
  if (ec != std::errc() || ptr != text.data() + text.size()) return std::nullopt;
  return n;
}

}  // namespace

// The equality operators skip the pre-release rule: "!= 2.0.0" accepts 2.0.0-beta, while "< 2.0.0"
// refuses it although it orders lower.
bool ConstraintTerm::Check(const Version& v) const {
  const Version& c = version_;
  switch (op_) {
    case ConstraintOperator::kEqual: return Compare(v, c) == 0;
    case ConstraintOperator::kNotEqual: return Compare(v, c) != 0;
    // The strict cases test for exactly 1 and -1, so they depend on Compare returning those values
    // and not just a sign.
    case ConstraintOperator::kGreater: return prereleaseCheck(v, c) && Compare(v, c) == 1;
    case ConstraintOperator::kLess: return prereleaseCheck(v, c) && Compare(v, c) == -1;
    case ConstraintOperator::kGreaterEqual: return prereleaseCheck(v, c) && Compare(v, c) >= 0;
    case ConstraintOperator::kLessEqual: return prereleaseCheck(v, c) && Compare(v, c) <= 0;
    case ConstraintOperator::kPessimistic: return pessimistic(v, c);
  }
  return false;
}

// A list without terms would accept every version, but NewConstraint yields at least one term or
// an error.
bool Constraint::Check(const Version& v) const {
  for (const ConstraintTerm& t : terms_) {
    if (!t.Check(v)) return false;
  }
  return true;
}

common::Result<Constraint> NewConstraint(std::string_view text) {
  std::vector<ConstraintTerm> terms;
  common::Status failure;
  forEachTerm(text, [&](std::string_view term) {
    // forEachTerm cannot be stopped, so later pieces are ignored once a term has failed and the
    // first error is kept.
    if (!failure.ok()) return;
    auto parsed = parseTerm(term);
    if (!parsed) {
      failure = common::Status::Error(common::Sprintf(msg::kMalformedConstraint, term));
      return;
    }
    auto version = detail::VersionFromMatch(parsed->versionText, parsed->match);
    // A term can have the right shape and still fail here, as when a segment is too large a
    // number.
    if (!version.ok()) {
      failure = version.status();
      return;
    }
    // The original is an owned copy with its white space, so it does not depend on the input text.
    terms.emplace_back(parsed->op, std::move(version).value(), std::string(term));
  });
  if (!failure.ok()) return failure;
  return Constraint(std::move(terms));
}

std::optional<std::string> TildeLimit(std::string_view versionText) {
  const std::string_view release = versionText.substr(0, versionText.find('-'));
  std::vector<int64_t> parts;
  for (size_t start = 0;;) {
    const size_t dot = release.find('.', start);
    const size_t len = dot == std::string_view::npos ? release.npos : dot - start;
    auto n = parseDecimal(trimSpace(release.substr(start, len)));
    // Build metadata and a "v" prefix end here too: "1.2.3+build" has the last part "3+build", so
    // there is no limit.
    if (!n) return std::nullopt;
    parts.push_back(*n);
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  const size_t bump = parts.size() == 1 ? 0 : parts.size() - 2;
  // Raising the largest int64_t would overflow, which is undefined for signed integers.
  if (parts[bump] == INT64_MAX) return std::nullopt;
  ++parts[bump];
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += '.';
    out += std::to_string(i > bump ? 0 : parts[i]);
  }
  return out;
}

// A readable term can tighten the bounds but not loosen them. In "~> 4.1, >= 5.0" the first term
// sets lower 4.1 and exclusive upper 5.0, and the second lifts lower to 5.0; equal ends with one
// exclusive leave no version.
bool ConstraintsDisjoint(std::string_view text) {
  std::optional<Bound> lower, upper;
  forEachTerm(text, [&](std::string_view raw) {
    const std::string_view term = trimSpace(raw);
    if (term.empty()) return;
    auto parsed = parseTerm(term);
    if (!parsed) return;
    auto parsedVersion = detail::VersionFromMatch(parsed->versionText, parsed->match);
    if (!parsedVersion.ok()) return;
    const Version& v = *parsedVersion;
    switch (parsed->op) {
      case ConstraintOperator::kEqual:
        // An exact version is both ends at once, so "= 1.0, = 2.0" gives lower 2.0 above upper
        // 1.0.
        tighten(lower, v, true, true);
        tighten(upper, v, true, false);
        break;
      case ConstraintOperator::kGreaterEqual: tighten(lower, v, true, true); break;
      case ConstraintOperator::kGreater: tighten(lower, v, false, true); break;
      case ConstraintOperator::kLessEqual: tighten(upper, v, true, false); break;
      case ConstraintOperator::kLess: tighten(upper, v, false, false); break;
      case ConstraintOperator::kPessimistic: {
        tighten(lower, v, true, true);
        // Without a limit the term still gives its lower bound.
        if (auto limit = TildeLimit(parsed->versionText)) {
          if (auto limitVersion = NewVersion(*limit); limitVersion.ok()) {
            tighten(upper, *limitVersion, false, false);
          }
        }
        break;
      }
      case ConstraintOperator::kNotEqual: break;
    }
  });
  // With one end open the bounds cannot cross.
  if (!lower || !upper) return false;
  const int c = Compare(lower->v, upper->v);
  if (c != 0) return c > 0;
  // Equal ends leave room for just that version, and both must include it.
  return !(lower->inclusive && upper->inclusive);
}

}  // namespace configs
