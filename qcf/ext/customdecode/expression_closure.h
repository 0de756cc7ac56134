// ExpressionClosure: an unevaluated expression with the context it would be
// evaluated in, carried in a capsule value. Used by functions such as try/can.
#pragma once

#include <memory>
#include <utility>

#include "qcf/diagnostic.h"
#include "qcf/eval_context.h"
#include "qcf/expression.h"
#include "qcf/ext/customdecode/decoder.h"
#include "value/type.h"
#include "value/value.h"

namespace customdecode {

struct ExpressionClosure {
  qcf::ExpressionPtr Expression;
  const qcf::EvalContext* EvalContext = nullptr;  // valid for the duration of the call

  // Evaluates the stored expression in the stored context.
  std::pair<value::Value, qcf::Diagnostics> Value() const;
};

// The capsule type "expression closure". Function calls hand parameters of
// this type the argument expression unevaluated.
const value::Type& ExpressionClosureType();

// Wraps a closure into a value of ExpressionClosureType.
value::Value ExpressionClosureVal(ExpressionClosure closure);

// The closure inside `v`; contract violations when `v` is not an unmarked
// known value of ExpressionClosureType.
const ExpressionClosure* ExpressionClosureFromVal(const value::Value& v);

}  // namespace customdecode
