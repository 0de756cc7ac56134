// Syntax tree nodes of native-syntax expressions and templates. Built by the
// qcfsyntax parser, read by dependency analysis and the evaluator.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <utility>
#include <vector>

#include "qcf/diagnostic.h"
#include "qcf/eval_context.h"
#include "qcf/expression.h"
#include "qcf/range.h"
#include "qcf/traversal.h"
#include "value/function.h"
#include "value/type.h"
#include "value/value.h"

namespace qcfsyntax {

class Node;
using NodePtr = std::shared_ptr<const Node>;
using ValueResult = std::pair<value::Value, qcf::Diagnostics>;

// Every expression node. Children are visited in source order.
class Node : public qcf::Expression {
 public:
  // Calls `fn` with each direct child node in source order.
  virtual void WalkChildren(const std::function<void(const NodePtr&)>& fn) const = 0;
  std::vector<qcf::Traversal> Variables() const override;
  // Evaluation comes with the expression evaluator; until then nodes without
  // their own Value() yield the dynamic unknown and no diagnostics.
  ValueResult Value(const qcf::EvalContext* ctx) const override;

  // Height of the subtree (a leaf is 1); the parser bounds it so that walks
  // and destruction never recurse too deeply.
  int Height() const { return height_; }
  void SetHeight(int h) { height_ = h; }

 private:
  int height_ = 1;
};

// The fifteen operators by kind (lets the evaluator call a value operation
// directly where the function's generic checks cannot change the result).
enum class OpKind : uint8_t {
  kLogicalOr,
  kLogicalAnd,
  kLogicalNot,
  kEqual,
  kNotEqual,
  kGreaterThan,
  kGreaterThanOrEqual,
  kLessThan,
  kLessThanOrEqual,
  kAdd,
  kSubtract,
  kMultiply,
  kDivide,
  kModulo,
  kNegate,
};

// One of the fifteen operators: the value-system function and its result type.
struct Operation {
  const value::Function* Impl;
  value::Type Type;
  OpKind Kind;
};

const Operation& OpLogicalOr();
const Operation& OpLogicalAnd();
const Operation& OpLogicalNot();
const Operation& OpEqual();
const Operation& OpNotEqual();
const Operation& OpGreaterThan();
const Operation& OpGreaterThanOrEqual();
const Operation& OpLessThan();
const Operation& OpLessThanOrEqual();
const Operation& OpAdd();
const Operation& OpSubtract();
const Operation& OpMultiply();
const Operation& OpDivide();
const Operation& OpModulo();
const Operation& OpNegate();

class LiteralValueExpr : public Node, public qcf::AsTraversalCapability {
 public:
  value::Value Val;
  qcf::Range SrcRange;

  qcf::Range Range() const override { return SrcRange; }
  qcf::Range StartRange() const override { return SrcRange; }
  ValueResult Value(const qcf::EvalContext* ctx) const override;
  void WalkChildren(const std::function<void(const NodePtr&)>&) const override {}
  // `null`, `true` and `false` read as one-step references to those names.
  std::optional<qcf::Traversal> AsTraversal() const override;
};

class ScopeTraversalExpr : public Node, public qcf::AsTraversalCapability {
 public:
  qcf::Traversal Traversal;  // absolute
  qcf::Range SrcRange;

  qcf::Range Range() const override { return SrcRange; }
  qcf::Range StartRange() const override { return SrcRange; }
  ValueResult Value(const qcf::EvalContext* ctx) const override;
  void WalkChildren(const std::function<void(const NodePtr&)>&) const override {}
  std::optional<qcf::Traversal> AsTraversal() const override { return Traversal; }
};

class RelativeTraversalExpr : public Node, public qcf::AsTraversalCapability {
 public:
  NodePtr Source;
  qcf::Traversal Traversal;  // relative
  qcf::Range SrcRange;

  qcf::Range Range() const override { return SrcRange; }
  qcf::Range StartRange() const override { return SrcRange; }
  ValueResult Value(const qcf::EvalContext* ctx) const override;
  void WalkChildren(const std::function<void(const NodePtr&)>& fn) const override { fn(Source); }
  std::optional<qcf::Traversal> AsTraversal() const override;
};

class FunctionCallExpr : public Node, public qcf::ExprCallCapability {
 public:
  std::string Name;  // may contain "::"
  std::vector<NodePtr> Args;
  bool ExpandFinal = false;
  qcf::Range NameRange;
  qcf::Range OpenParenRange;
  qcf::Range CloseParenRange;

  qcf::Range Range() const override { return qcf::RangeBetween(NameRange, CloseParenRange); }
  qcf::Range StartRange() const override { return qcf::RangeBetween(NameRange, OpenParenRange); }
  ValueResult Value(const qcf::EvalContext* ctx) const override;
  void WalkChildren(const std::function<void(const NodePtr&)>& fn) const override {
    for (const auto& a : Args) fn(a);
  }
  qcf::StaticCall ExprCall() const override;
};

class ConditionalExpr : public Node {
 public:
  ~ConditionalExpr() override;
  NodePtr Condition;
  NodePtr TrueResult;
  NodePtr FalseResult;
  qcf::Range SrcRange;

  qcf::Range Range() const override { return SrcRange; }
  qcf::Range StartRange() const override { return Condition->StartRange(); }
  ValueResult Value(const qcf::EvalContext* ctx) const override;
  void WalkChildren(const std::function<void(const NodePtr&)>& fn) const override {
    fn(Condition);
    fn(TrueResult);
    fn(FalseResult);
  }
};

class IndexExpr : public Node {
 public:
  ~IndexExpr() override;
  NodePtr Collection;
  NodePtr Key;
  qcf::Range SrcRange;
  qcf::Range OpenRange;
  qcf::Range BracketRange;

  qcf::Range Range() const override { return SrcRange; }
  qcf::Range StartRange() const override { return OpenRange; }
  ValueResult Value(const qcf::EvalContext* ctx) const override;
  void WalkChildren(const std::function<void(const NodePtr&)>& fn) const override {
    fn(Collection);
    fn(Key);
  }
};

class TupleConsExpr : public Node, public qcf::ExprListCapability {
 public:
  ~TupleConsExpr() override;
  std::vector<NodePtr> Exprs;
  qcf::Range SrcRange;
  qcf::Range OpenRange;

  qcf::Range Range() const override { return SrcRange; }
  qcf::Range StartRange() const override { return OpenRange; }
  ValueResult Value(const qcf::EvalContext* ctx) const override;
  void WalkChildren(const std::function<void(const NodePtr&)>& fn) const override {
    for (const auto& e : Exprs) fn(e);
  }
  std::vector<qcf::ExpressionPtr> ExprList() const override { return {Exprs.begin(), Exprs.end()}; }
};

class ObjectConsKeyExpr;

struct ObjectConsItem {
  std::shared_ptr<const ObjectConsKeyExpr> KeyExpr;
  NodePtr ValueExpr;
};

class ObjectConsExpr : public Node, public qcf::ExprMapCapability {
 public:
  std::vector<ObjectConsItem> Items;
  qcf::Range SrcRange;
  qcf::Range OpenRange;

  qcf::Range Range() const override { return SrcRange; }
  qcf::Range StartRange() const override { return OpenRange; }
  ValueResult Value(const qcf::EvalContext* ctx) const override;
  void WalkChildren(const std::function<void(const NodePtr&)>& fn) const override;
  std::vector<qcf::KeyValuePair> ExprMap() const override;
};

// The key of an object constructor item: a bare name is a literal key unless
// the key was written in parentheses.
class ObjectConsKeyExpr : public Node, public qcf::AsTraversalCapability, public qcf::UnwrapExpressionCapability {
 public:
  NodePtr Wrapped;
  bool ForceNonLiteral = false;

  qcf::Range Range() const override { return Wrapped->Range(); }
  qcf::Range StartRange() const override { return Wrapped->StartRange(); }
  ValueResult Value(const qcf::EvalContext* ctx) const override;
  void WalkChildren(const std::function<void(const NodePtr&)>& fn) const override { fn(Wrapped); }
  std::optional<qcf::Traversal> AsTraversal() const override;
  qcf::ExpressionPtr UnwrapExpression() const override { return Wrapped; }
};

class ForExpr : public Node {
 public:
  std::string KeyVar;  // may be empty
  std::string ValVar;
  NodePtr CollExpr;
  NodePtr KeyExpr;  // null when building a tuple
  NodePtr ValExpr;
  NodePtr CondExpr;  // may be null
  bool Group = false;
  qcf::Range SrcRange;
  qcf::Range OpenRange;
  qcf::Range CloseRange;

  qcf::Range Range() const override { return SrcRange; }
  qcf::Range StartRange() const override { return OpenRange; }
  ValueResult Value(const qcf::EvalContext* ctx) const override;
  void WalkChildren(const std::function<void(const NodePtr&)>& fn) const override;
};

// The item placeholder of a splat; holds one value per evaluation context
// while a splat is being evaluated.
class AnonSymbolExpr : public Node {
 public:
  qcf::Range SrcRange;

  qcf::Range Range() const override { return SrcRange; }
  qcf::Range StartRange() const override { return SrcRange; }
  ValueResult Value(const qcf::EvalContext* ctx) const override;
  void WalkChildren(const std::function<void(const NodePtr&)>&) const override {}

  void SetValue(const qcf::EvalContext* ctx, value::Value v) const;
  void ClearValue(const qcf::EvalContext* ctx) const;

 private:
  mutable std::shared_mutex mu_;
  mutable std::map<const qcf::EvalContext*, value::Value> values_;  // guarded by mu_
};

class SplatExpr : public Node {
 public:
  ~SplatExpr() override;
  NodePtr Source;
  NodePtr Each;
  std::shared_ptr<const AnonSymbolExpr> Item;
  qcf::Range SrcRange;
  qcf::Range MarkerRange;

  qcf::Range Range() const override { return SrcRange; }
  qcf::Range StartRange() const override { return MarkerRange; }
  ValueResult Value(const qcf::EvalContext* ctx) const override;
  void WalkChildren(const std::function<void(const NodePtr&)>& fn) const override {
    fn(Source);
    fn(Each);
  }
};

class BinaryOpExpr : public Node {
 public:
  ~BinaryOpExpr() override;
  NodePtr LHS;
  const Operation* Op = nullptr;
  NodePtr RHS;
  qcf::Range SrcRange;

  qcf::Range Range() const override { return SrcRange; }
  qcf::Range StartRange() const override { return LHS->StartRange(); }
  ValueResult Value(const qcf::EvalContext* ctx) const override;
  void WalkChildren(const std::function<void(const NodePtr&)>& fn) const override {
    fn(LHS);
    fn(RHS);
  }
};

class UnaryOpExpr : public Node {
 public:
  ~UnaryOpExpr() override;
  const Operation* Op = nullptr;
  NodePtr Val;
  qcf::Range SrcRange;
  qcf::Range SymbolRange;

  qcf::Range Range() const override { return SrcRange; }
  qcf::Range StartRange() const override { return SymbolRange; }
  ValueResult Value(const qcf::EvalContext* ctx) const override;
  void WalkChildren(const std::function<void(const NodePtr&)>& fn) const override { fn(Val); }
};

class ParenthesesExpr : public Node {
 public:
  ~ParenthesesExpr() override;
  NodePtr Expression;
  qcf::Range SrcRange;  // parentheses included

  qcf::Range Range() const override { return SrcRange; }
  qcf::Range StartRange() const override { return Expression->StartRange(); }
  ValueResult Value(const qcf::EvalContext* ctx) const override { return Expression->Value(ctx); }
  void WalkChildren(const std::function<void(const NodePtr&)>& fn) const override { fn(Expression); }
};

// Stands where an expression could not be parsed.
class ExprSyntaxError : public Node {
 public:
  ~ExprSyntaxError() override;
  value::Value Placeholder;
  qcf::Diagnostics ParseDiags;
  qcf::Range SrcRange;

  qcf::Range Range() const override { return SrcRange; }
  qcf::Range StartRange() const override { return SrcRange; }
  ValueResult Value(const qcf::EvalContext*) const override { return {Placeholder, ParseDiags}; }
  void WalkChildren(const std::function<void(const NodePtr&)>&) const override {}
};

// A string template: literal parts and interpolated expressions.
class TemplateExpr : public Node {
 public:
  ~TemplateExpr() override;
  std::vector<NodePtr> Parts;  // never empty
  qcf::Range SrcRange;

  bool IsStringLiteral() const;
  qcf::Range Range() const override { return SrcRange; }
  qcf::Range StartRange() const override { return Parts.front()->StartRange(); }
  ValueResult Value(const qcf::EvalContext* ctx) const override;
  void WalkChildren(const std::function<void(const NodePtr&)>& fn) const override {
    for (const auto& p : Parts) fn(p);
  }
};

// The joined string of a `%{ for }` directive's tuple.
class TemplateJoinExpr : public Node {
 public:
  ~TemplateJoinExpr() override;
  NodePtr Tuple;

  qcf::Range Range() const override { return Tuple->Range(); }
  qcf::Range StartRange() const override { return Tuple->StartRange(); }
  ValueResult Value(const qcf::EvalContext* ctx) const override;
  void WalkChildren(const std::function<void(const NodePtr&)>& fn) const override { fn(Tuple); }
};

// A template that is exactly one interpolation: yields the value itself.
class TemplateWrapExpr : public Node {
 public:
  ~TemplateWrapExpr() override;
  NodePtr Wrapped;
  qcf::Range SrcRange;

  qcf::Range Range() const override { return SrcRange; }
  qcf::Range StartRange() const override { return Wrapped->StartRange(); }
  ValueResult Value(const qcf::EvalContext* ctx) const override { return Wrapped->Value(ctx); }
  void WalkChildren(const std::function<void(const NodePtr&)>& fn) const override { fn(Wrapped); }
};

// Every root-variable reference of `expr`, without locally bound names.
std::vector<qcf::Traversal> Variables(const Node& expr);

// Depth-first walk: Enter before and Exit after each node's children.
class Walker {
 public:
  virtual ~Walker() = default;
  virtual qcf::Diagnostics Enter(const NodePtr& node) = 0;
  virtual qcf::Diagnostics Exit(const NodePtr& node) = 0;
};
qcf::Diagnostics Walk(const NodePtr& node, Walker& walker);

}  // namespace qcfsyntax
