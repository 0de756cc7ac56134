#include "policy/lang/functions.h"

#include <re2/re2.h>

#include <mutex>
#include <shared_mutex>
#include <unordered_map>

#include "policy/lang/functions_internal.h"
#include "value/refinement.h"

namespace lang {
namespace detail {

value::Parameter param(std::string name, value::Type type, Allow allow, std::string_view description) {
  value::Parameter p;
  p.name = std::move(name);
  p.description = std::string(description);
  p.type = std::move(type);
  p.allowNull = allow.null;
  p.allowUnknown = allow.unknown;
  p.allowDynamicType = allow.dynamic;
  p.allowMarked = allow.marked;
  return p;
}

void notNull(value::RefinementBuilder& b) { b.NotNull(); }

namespace {

// Distinct patterns kept; past this the cache starts over, so a policy that
// builds patterns from data cannot grow it without bound.
constexpr size_t kMaxCachedPatterns = 1024;

struct StringHash {
  using is_transparent = void;
  size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};

class RegexCache {
 public:
  common::Result<std::shared_ptr<const re2::RE2>> Get(std::string_view pattern) {
    {
      std::shared_lock lock(mu_);
      if (auto it = compiled_.find(pattern); it != compiled_.end()) return it->second;
    }
    re2::RE2::Options opts;
    opts.set_log_errors(false);
    auto re = std::make_shared<const re2::RE2>(re2::StringPiece(pattern.data(), pattern.size()), opts);
    if (!re->ok()) return common::Status::Error(re->error());
    std::unique_lock lock(mu_);
    if (compiled_.size() >= kMaxCachedPatterns) compiled_.clear();
    compiled_.emplace(std::string(pattern), re);
    return std::shared_ptr<const re2::RE2>(std::move(re));
  }

 private:
  std::shared_mutex mu_;
  // Guarded by mu_.
  std::unordered_map<std::string, std::shared_ptr<const re2::RE2>, StringHash, std::equal_to<>> compiled_;
};

}  // namespace

common::Result<std::shared_ptr<const re2::RE2>> compiledRegex(std::string_view pattern) {
  static RegexCache* cache = new RegexCache();  // process-wide, never destroyed
  return cache->Get(pattern);
}

}  // namespace detail

namespace {

// The functions that capture nothing, built once per process; copies of a
// value::Function share their definition.
const FunctionMap& contextFreeFunctions() {
  static const FunctionMap* m = [] {
    auto* fm = new FunctionMap();
    detail::addSystemFunctions(*fm);
    // core::try and core::can take their arguments as unevaluated expressions;
    // they are registered here once the expression-closure decoder of the
    // language layer exists.
    return fm;
  }();
  return *m;
}

}  // namespace

FunctionMap GetFunctions(const common::Context& ctx, const Callbacks& callbacks) {
  return GetFunctions(ctx, callbacks, FunctionOptions{});
}

FunctionMap GetFunctions(const common::Context& ctx, const Callbacks& callbacks, const FunctionOptions& options) {
  FunctionMap m = contextFreeFunctions();
  detail::addCallbackFunctions(m, ctx, callbacks, options);
  return m;
}

}  // namespace lang
