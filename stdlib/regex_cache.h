// A bounded, thread-safe, process-wide cache of compiled RE2 patterns: each
// distinct pattern is compiled once. Used by regex/regexall and core::regex_match.
#pragma once

#include <cstddef>
#include <list>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>

#include "common/mutex.h"
#include "value/value_errors.h"

namespace re2 {
class RE2;
}

namespace stdlib {

// A compiled pattern, or the compiler's message.
using CompiledRegex = value::Expected<std::shared_ptr<const re2::RE2>, std::string>;

class RegexCache {
 public:
  explicit RegexCache(size_t capacity);

  // The pattern compiled with RE2 syntax (leftmost-first, Perl classes,
  // UTF-8). Failures are cached too, so a bad constant pattern is not
  // recompiled on every call. When full, the least recently used entry goes.
  CompiledRegex Get(std::string_view pattern);

  size_t Size() const;
  size_t Capacity() const { return capacity_; }

 private:
  struct Entry {
    std::shared_ptr<const re2::RE2> re;  // null when compilation failed
    std::string error;
    std::list<std::string>::iterator lru;
  };

  const size_t capacity_;
  mutable common::Mutex mu_;
  std::unordered_map<std::string, Entry> entries_ ZV_GUARDED_BY(mu_);
  std::list<std::string> lru_ ZV_GUARDED_BY(mu_);  // most recent first
};

// The process-wide cache (1024 patterns).
RegexCache& SharedRegexCache();

// Patterns longer than this are refused without compiling.
inline constexpr size_t kMaxRegexPatternBytes = size_t{64} * 1024;

}  // namespace stdlib
