/*
 * Reads settings through a replaceable lookup function and turns them into typed values. Lookup
 * settles which variable counts, and the typed readers build on it, warning and falling back when
 * the text does not fit. The name is chosen before the text is checked, so a malformed value under
 * the first name does not lead to a try of the next one. ParseKeyValueList leaves the reporting of
 * errors to its caller.
 */
#include "otlp/env.h"

#include <cerrno>
#include <cstdlib>

#include "common/quote.h"

namespace otlp {
namespace {

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    // Only ASCII letters change, so the result does not depend on the process locale.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::optional<std::string> percentDecode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '%') {
      out.push_back(s[i]);
      continue;
    }
    // Both digits must lie inside the text: "%41" has size 3 and passes at i = 0 (2 < 3), while
    // "%4" has size 2 and fails.
    if (i + 2 >= s.size()) return std::nullopt;
    const int hi = hexDigit(s[i + 1]), lo = hexDigit(s[i + 2]);
    if (hi < 0 || lo < 0) return std::nullopt;
    // For "%20", hi is 2 and lo is 0, which gives 32, a space.
    out.push_back(static_cast<char>(hi << 4 | lo));
    i += 2;
  }
  return out;
}

}  // namespace

Getenv ProcessEnv() {
  return [](const char* name) {
    const char* v = std::getenv(name);
    return std::string(v ? v : "");
  };
}

// list   = member *( "," member )
// member = key "=" value   (blanks around either are dropped; value is percent-encoded)
common::Result<std::vector<std::pair<std::string, std::string>>> ParseKeyValueList(std::string_view text) {
  std::vector<std::pair<std::string, std::string>> out;
  size_t position = 0;
  while (!text.empty()) {
    const size_t comma = text.find(',');
    std::string_view member = trim(text.substr(0, comma));
    text = comma == std::string_view::npos ? std::string_view() : text.substr(comma + 1);
    if (member.empty()) continue;
    // Skipped empty members are not counted, so in "a=1,,b" the faulty member is reported as
    // number 2.
    ++position;
    const size_t eq = member.find('=');
    std::string_view key = eq == std::string_view::npos ? std::string_view() : trim(member.substr(0, eq));
    if (key.empty()) {
      return common::Status::Error("member " + std::to_string(position) + " is not of the form key=value");
    }
    // The split is at the first '=', so later ones belong to the value. Trimming comes before
    // decoding, which lets an encoded blank at either end survive.
    auto value = percentDecode(trim(member.substr(eq + 1)));
    if (!value) {
      return common::Status::Error("member " + std::to_string(position) + " has an invalid percent-encoding");
    }
    out.emplace_back(std::string(key), std::move(*value));
  }
  return out;
}

std::optional<std::pair<std::string, std::string>> EnvReader::Lookup(Names names) const {
  for (const char* name : names) {
    std::string v(trim(getenv_(name)));
    // A variable that holds only blanks counts as unset, and the next name is tried.
    if (!v.empty()) return std::make_pair(std::string(name), std::move(v));
  }
  return std::nullopt;
}

std::string EnvReader::String(Names names, std::string fallback) const {
  auto found = Lookup(names);
  return found ? found->second : fallback;
}

std::string EnvReader::OneOf(Names names, std::initializer_list<std::string_view> allowed,
                             std::string fallback) const {
  auto found = Lookup(names);
  if (!found) return fallback;
  std::string v = lower(found->second);
  for (std::string_view a : allowed) {
    // Only the found value is lowered, so the entries of `allowed` must be in lower case to match.
    // The fallback is returned as given, without a check against the list.
    if (v == a) return v;
  }
  warn_("ignoring " + found->first + "=" + common::Quote(found->second) + ": unsupported value; using " +
        common::Quote(fallback));
  return fallback;
}

int64_t EnvReader::Positive(Names names, int64_t fallback) const {
  auto found = Lookup(names);
  if (!found) return fallback;
  const std::string& v = found->second;
  char* end = nullptr;
  errno = 0;
  const long long n = std::strtoll(v.c_str(), &end, 10);
  // errno catches a number too large for long long, and the end pointer catches trailing text such
  // as "10s", where it stops at the 's'.
  if (errno != 0 || end != v.c_str() + v.size() || n <= 0) {
    warn_("ignoring " + found->first + "=" + common::Quote(v) + ": not a positive integer; using " +
          std::to_string(fallback));
    return fallback;
  }
  return n;
}

std::chrono::milliseconds EnvReader::Millis(Names names, std::chrono::milliseconds fallback) const {
  return std::chrono::milliseconds(Positive(names, fallback.count()));
}

bool EnvReader::Bool(Names names, bool fallback) const {
  auto found = Lookup(names);
  if (!found) return fallback;
  const std::string v = lower(found->second);
  if (v == "true") return true;
  if (v == "false") return false;
  warn_("ignoring " + found->first + "=" + common::Quote(found->second) + ": not true or false; using " +
        (fallback ? "true" : "false"));
  return fallback;
}

std::vector<std::pair<std::string, std::string>> EnvReader::KeyValues(Names names) const {
  auto found = Lookup(names);
  if (!found) return {};
  auto parsed = ParseKeyValueList(found->second);
  if (!parsed.ok()) {
    // The value is left out of this warning, unlike in the other readers, because it may hold
    // header secrets.
    warn_("ignoring " + found->first + ": " + parsed.status().message());
    return {};
  }
  return std::move(parsed).value();
}

}  // namespace otlp
