#include "policy/lang/functions.h"

#include <array>
#include <string_view>

#include "qcf/ext/tryfunc/tryfunc.h"
#include "policy/lang/functions_internal.h"
#include "value/refinement.h"
#include "stdlib/stdlib.h"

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

}  // namespace detail

namespace {

// The value system's standard functions offered to policies, each under
// "core::" and its own name. A fixed list: functions the library may add
// later do not become part of the policy language by accident.
constexpr std::array<std::string_view, 54> kStandardFunctions = {
    // numeric
    "abs", "ceil", "floor", "log", "pow", "signum", "max", "min", "parseint", "range",
    // strings
    "chomp", "indent", "lower", "upper", "title", "strrev", "substr", "trim", "trimprefix", "trimsuffix",
    "trimspace", "split", "join", "format", "formatlist",
    // regular expressions
    "regex", "regexall",
    // dates
    "formatdate", "timeadd",
    // collections
    "length", "element", "coalescelist", "compact", "concat", "contains", "distinct", "chunklist", "flatten",
    "keys", "values", "merge", "reverse", "slice", "sort", "zipmap",
    // sets
    "setintersection", "setproduct", "setsubtract", "setunion",
    // encodings
    "csvdecode", "jsondecode", "jsonencode", "yamldecode", "yamlencode",
};

}  // namespace

// Copies of a value::Function share their definition.
const FunctionMap& ContextFreeFunctions() {
  static const FunctionMap* m = [] {
    auto* fm = new FunctionMap();
    detail::addSystemFunctions(*fm);
    for (std::string_view name : kStandardFunctions) {
      fm->emplace("core::" + std::string(name), stdlib::Get(name));
    }
    // try and can take their arguments as unevaluated expressions; the
    // language layer provides them.
    fm->emplace("core::try", tryfunc::TryFunc());
    fm->emplace("core::can", tryfunc::CanFunc());
    return fm;
  }();
  return *m;
}

FunctionMap GetFunctions(const common::Context& ctx, const Callbacks& callbacks) {
  return GetFunctions(ctx, callbacks, FunctionOptions{});
}

FunctionMap GetFunctions(const common::Context& ctx, const Callbacks& callbacks, const FunctionOptions& options) {
  FunctionMap m = ContextFreeFunctions();
  detail::addCallbackFunctions(m, ctx, callbacks, options);
  return m;
}

FunctionMap CallFunctions(const common::Context& ctx, const Callbacks& callbacks, const FunctionOptions& options) {
  FunctionMap m;
  detail::addCallbackFunctions(m, ctx, callbacks, options);
  return m;
}

}  // namespace lang
