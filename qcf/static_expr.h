// Static analysis helpers: read constructs that must be written literally
// (lists, maps, calls, references, keywords) without evaluating them.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "qcf/diagnostic.h"
#include "qcf/expression.h"

namespace qcf {

// `expr` itself when `predicate` holds, else the first wrapped expression
// that satisfies it, else null.
ExpressionPtr UnwrapExpressionUntil(const ExpressionPtr& expr,
                                    const std::function<bool(const ExpressionPtr&)>& predicate);

std::pair<std::vector<ExpressionPtr>, Diagnostics> ExprList(const ExpressionPtr& expr);
std::pair<std::vector<KeyValuePair>, Diagnostics> ExprMap(const ExpressionPtr& expr);
std::pair<std::optional<StaticCall>, Diagnostics> ExprCall(const ExpressionPtr& expr);
std::pair<Traversal, Diagnostics> AbsTraversalForExpr(const ExpressionPtr& expr);
// The bare name of a one-step reference, or "".
std::string ExprAsKeyword(const ExpressionPtr& expr);

}  // namespace qcf
