#include "stdlib/regex_cache.h"

#include <re2/re2.h>

namespace stdlib {

RegexCache::RegexCache(size_t capacity) : capacity_(capacity == 0 ? 1 : capacity) {}

CompiledRegex RegexCache::Get(std::string_view pattern) {
  if (pattern.size() > kMaxRegexPatternBytes) return std::string("pattern too long");
  std::string key(pattern);
  {
    common::MutexLock lock(mu_);
    auto it = entries_.find(key);
    if (it != entries_.end()) {
      lru_.splice(lru_.begin(), lru_, it->second.lru);
      if (it->second.re) return it->second.re;
      return it->second.error;
    }
  }
  // Compile outside the lock: a slow pattern must not stall other callers.
  // Two threads may race to compile the same pattern; the first insert wins.
  RE2::Options opts;
  opts.set_log_errors(false);
  auto re = std::make_shared<const RE2>(key, opts);
  Entry e;
  if (re->ok()) {
    e.re = re;
  } else {
    e.error = re->error();
  }
  common::MutexLock lock(mu_);
  auto it = entries_.find(key);
  if (it == entries_.end()) {
    while (entries_.size() >= capacity_) {
      entries_.erase(lru_.back());
      lru_.pop_back();
    }
    lru_.push_front(key);
    e.lru = lru_.begin();
    it = entries_.emplace(std::move(key), std::move(e)).first;
  }
  if (it->second.re) return it->second.re;
  return it->second.error;
}

size_t RegexCache::Size() const {
  common::MutexLock lock(mu_);
  return entries_.size();
}

RegexCache& SharedRegexCache() {
  static RegexCache* cache = new RegexCache(1024);
  return *cache;
}

}  // namespace stdlib
