// ExpressionValue: the value of one reference in a failing expression, with
// sensitive values hidden. Built for diagnostics by the wire conversion.
#pragma once

#include <vector>

#include "qcf/diagnostic.h"
#include "value/path.h"
#include "value/value.h"

namespace snippet {

struct ExpressionValue {
  // The reference as a path: its root name and attribute names as attribute
  // steps, its index keys as index steps.
  value::Path Path;
  // The referenced value, or the text "(sensitive value)" when it holds a
  // sensitive value anywhere.
  value::Value Value;
};

// One entry per reference of the diagnostic's expression that resolves
// without error in the diagnostic's evaluation context, in order; nothing when
// the diagnostic carries no expression.
std::vector<ExpressionValue> BuildExpressionValues(const qcf::Diagnostic& diag);

}  // namespace snippet
