// Expression: the interface of every expression node of both syntaxes, and
// the optional static capabilities that analysis helpers look for.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "qcf/diagnostic.h"
#include "qcf/eval_context.h"
#include "qcf/range.h"
#include "qcf/traversal.h"
#include "value/value.h"

namespace qcf {

class Expression;
using ExpressionPtr = std::shared_ptr<const Expression>;

class Expression : public std::enable_shared_from_this<Expression> {
 public:
  virtual ~Expression() = default;

  // The whole expression.
  virtual qcf::Range Range() const = 0;
  // A short range at its start, suitable as a diagnostic subject.
  virtual qcf::Range StartRange() const = 0;
  // Evaluates in `ctx` (may be null: then no variable and no function exists).
  virtual std::pair<value::Value, Diagnostics> Value(const EvalContext* ctx) const = 0;
  // Every absolute reference to a root variable that evaluation could need,
  // in source order, without names bound inside the expression.
  virtual std::vector<Traversal> Variables() const = 0;
};

struct KeyValuePair {
  ExpressionPtr Key;
  ExpressionPtr Value;
};

struct StaticCall {
  std::string Name;
  qcf::Range NameRange;
  std::vector<ExpressionPtr> Arguments;
  qcf::Range ArgsRange;  // from the opening to the closing parenthesis
};

// Optional capabilities, found with dynamic_cast by the static helpers.
class ExprListCapability {
 public:
  virtual ~ExprListCapability() = default;
  virtual std::vector<ExpressionPtr> ExprList() const = 0;
};

class ExprMapCapability {
 public:
  virtual ~ExprMapCapability() = default;
  virtual std::vector<KeyValuePair> ExprMap() const = 0;
};

class ExprCallCapability {
 public:
  virtual ~ExprCallCapability() = default;
  virtual StaticCall ExprCall() const = 0;
};

class AsTraversalCapability {
 public:
  virtual ~AsTraversalCapability() = default;
  // Nothing when this particular expression is not a plain reference.
  virtual std::optional<Traversal> AsTraversal() const = 0;
};

class UnwrapExpressionCapability {
 public:
  virtual ~UnwrapExpressionCapability() = default;
  virtual ExpressionPtr UnwrapExpression() const = 0;
};

}  // namespace qcf
