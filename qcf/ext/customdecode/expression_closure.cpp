/*
 * Packs an expression and its context into a capsule value and unpacks it again, with the decoder
 * registered when the capsule type is first requested.
 */
#include "qcf/ext/customdecode/expression_closure.h"

#include "common/status.h"

namespace customdecode {

std::pair<value::Value, qcf::Diagnostics> ExpressionClosure::Value() const { return Expression->Value(EvalContext); }

const value::Type& ExpressionClosureType() {
  static const value::Type* type = [] {
    auto* t = new value::Type(value::Type::Capsule("expression closure"));
    // The decoder calls back into ExpressionClosureType, so it must not run before this
    // initializer has finished.
    SetCustomExpressionDecoder(*t, [](const qcf::ExpressionPtr& expr, const qcf::EvalContext* ctx) {
      return std::pair<value::Value, qcf::Diagnostics>{ExpressionClosureVal(ExpressionClosure{expr, ctx}), {}};
    });
    return t;
  }();
  return *type;
}

value::Value ExpressionClosureVal(ExpressionClosure closure) {
  return value::CapsuleVal(ExpressionClosureType(), std::make_shared<const ExpressionClosure>(std::move(closure)));
}

const ExpressionClosure* ExpressionClosureFromVal(const value::Value& v) {
  if (!v.Type().Equals(ExpressionClosureType())) common::Abort("value is not of ExpressionClosureType");
  if (v.IsMarked()) common::Abort("value is marked, so must be unmarked first");
  if (!v.IsKnown() || v.IsNull()) common::Abort("not a capsule-typed value");
  // The pointer carries no ownership; the value has to stay alive while the closure is in use.
  return static_cast<const ExpressionClosure*>(v.AsCapsule().get());
}

}  // namespace customdecode
