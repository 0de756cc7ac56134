// Reading the standard OTEL_* environment variables: typed lookups that fall
// back to their default with one reported line when a value is malformed.
// Used by the exporter settings here and by the program's tracing start-up.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/status.h"

namespace otlp {

using Getenv = std::function<std::string(const char* name)>;
using Warn = std::function<void(const std::string& message)>;

// The process environment ("" for an unset variable).
Getenv ProcessEnv();

// "key1=value1,key2=value2": members trimmed of blanks, empty members skipped,
// values percent-decoded. The form of OTEL_RESOURCE_ATTRIBUTES and
// OTEL_EXPORTER_OTLP_HEADERS. The error names the member by position only,
// since header values may be secrets.
common::Result<std::vector<std::pair<std::string, std::string>>> ParseKeyValueList(std::string_view text);

// Lookups over a list of names, most specific first (the signal's own variable,
// then the general one): the first that is set decides.
class EnvReader {
 public:
  EnvReader(Getenv getenv, Warn warn) : getenv_(std::move(getenv)), warn_(std::move(warn)) {}

  using Names = std::initializer_list<const char*>;

  // The value (trimmed) and the name it came from; nothing when none is set.
  std::optional<std::pair<std::string, std::string>> Lookup(Names names) const;
  std::string String(Names names, std::string fallback) const;
  // One of `allowed` (compared case-insensitively, returned in lower case).
  std::string OneOf(Names names, std::initializer_list<std::string_view> allowed, std::string fallback) const;
  // A positive integer.
  int64_t Positive(Names names, int64_t fallback) const;
  std::chrono::milliseconds Millis(Names names, std::chrono::milliseconds fallback) const;
  // "true" or "false", case-insensitively.
  bool Bool(Names names, bool fallback) const;
  // A key/value list; a malformed one is dropped whole and reported without its content.
  std::vector<std::pair<std::string, std::string>> KeyValues(Names names) const;

  void Warning(const std::string& message) const { warn_(message); }

 private:
  Getenv getenv_;
  Warn warn_;
};

}  // namespace otlp
