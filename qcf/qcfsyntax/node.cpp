/*
 * Gives the expression nodes their shared operator records, their simpler evaluation methods and
 * the static views that read a node as a name, call or map without evaluating it. Evaluation
 * returns a value together with diagnostics, so a caller gets a result even when something went
 * wrong. Two recursive walks rest on WalkChildren: one gathers the outside references of an
 * expression while tracking the names that 'for' binds, the other drives a Walker. AnonSymbolExpr
 * is the node with changing state, a lock-guarded map from evaluation context to value, which has
 * to be set before it is read and cleared afterwards.
 */
#include "qcf/qcfsyntax/node.h"

#include <algorithm>
#include <mutex>

#include "common/status.h"
#include "qcf/qcfsyntax/eval_internal.h"
#include "value/operators.h"

namespace qcfsyntax {
namespace {

// Appends to out each reference whose root name is not in bound, in visiting order and with
// repeats kept. The special cases come first because the generic descent at the end knows nothing
// of scopes or literal keys. The node must not be null.
void collectVariables(const NodePtr& node, std::vector<std::string>& bound, std::vector<qcf::Traversal>& out) {
  if (auto trav = dynamic_cast<const ScopeTraversalExpr*>(node.get())) {
    const std::string& root = trav->Traversal.RootName();
    if (std::find(bound.begin(), bound.end(), root) == bound.end()) out.push_back(trav->Traversal);
    return;
  }
  if (auto forExpr = dynamic_cast<const ForExpr*>(node.get())) {
    // The collection is evaluated outside the loop's scope, so it is walked before the names are
    // bound. In [for x in x : x] the second x is reported and the last is not.
    collectVariables(forExpr->CollExpr, bound, out);
    // Remembers the depth of the name stack so that the resize below drops just this loop's names.
    // From 2 entries, a key and a value raise it to 4, and it returns to 2.
    const size_t mark = bound.size();
    if (!forExpr->KeyVar.empty()) bound.push_back(forExpr->KeyVar);
    bound.push_back(forExpr->ValVar);
    if (forExpr->KeyExpr) collectVariables(forExpr->KeyExpr, bound, out);
    if (forExpr->ValExpr) collectVariables(forExpr->ValExpr, bound, out);
    if (forExpr->CondExpr) collectVariables(forExpr->CondExpr, bound, out);
    bound.resize(mark);
    return;
  }
  if (auto key = dynamic_cast<const ObjectConsKeyExpr*>(node.get())) {
    // A bare name is a literal key, not a reference.
    if (!key->ForceNonLiteral && key->AsTraversal()) {
      auto trav = key->AsTraversal();
      // One step means a bare name. A key like a.b has two steps and goes on to be walked as a
      // reference.
      if (trav->size() == 1) return;
    }
    collectVariables(key->Wrapped, bound, out);
    return;
  }
  node->WalkChildren([&](const NodePtr& child) { collectVariables(child, bound, out); });
}

// Diagnostics come out in the order Enter, children, Exit. Exit runs even when Enter or a child
// reported problems, so a Walker can keep a balanced stack.
qcf::Diagnostics walk(const NodePtr& node, Walker& walker) {
  qcf::Diagnostics diags = walker.Enter(node);
  node->WalkChildren([&](const NodePtr& child) { diags.Extend(walk(child, walker)); });
  diags.Extend(walker.Exit(node));
  return diags;
}

}  // namespace

// The operator table.
const Operation& OpLogicalOr() {
  // A function-local static is built on first use, exactly once even with several threads, which
  // avoids depending on initialisation order between source files. Callers share this one object,
  // and the other operators follow the same pattern.
  static const Operation op{&value::OrFunc(), value::Type::Bool(), OpKind::kLogicalOr};
  return op;
}
const Operation& OpLogicalAnd() {
  static const Operation op{&value::AndFunc(), value::Type::Bool(), OpKind::kLogicalAnd};
  return op;
}
const Operation& OpLogicalNot() {
  static const Operation op{&value::NotFunc(), value::Type::Bool(), OpKind::kLogicalNot};
  return op;
}
const Operation& OpEqual() {
  static const Operation op{&value::EqualFunc(), value::Type::Bool(), OpKind::kEqual};
  return op;
}
const Operation& OpNotEqual() {
  static const Operation op{&value::NotEqualFunc(), value::Type::Bool(), OpKind::kNotEqual};
  return op;
}
const Operation& OpGreaterThan() {
  static const Operation op{&value::GreaterThanFunc(), value::Type::Bool(), OpKind::kGreaterThan};
  return op;
}
const Operation& OpGreaterThanOrEqual() {
  static const Operation op{&value::GreaterThanOrEqualToFunc(), value::Type::Bool(), OpKind::kGreaterThanOrEqual};
  return op;
}
const Operation& OpLessThan() {
  static const Operation op{&value::LessThanFunc(), value::Type::Bool(), OpKind::kLessThan};
  return op;
}
const Operation& OpLessThanOrEqual() {
  static const Operation op{&value::LessThanOrEqualToFunc(), value::Type::Bool(), OpKind::kLessThanOrEqual};
  return op;
}
const Operation& OpAdd() {
  static const Operation op{&value::AddFunc(), value::Type::Number(), OpKind::kAdd};
  return op;
}
const Operation& OpSubtract() {
  static const Operation op{&value::SubtractFunc(), value::Type::Number(), OpKind::kSubtract};
  return op;
}
const Operation& OpMultiply() {
  static const Operation op{&value::MultiplyFunc(), value::Type::Number(), OpKind::kMultiply};
  return op;
}
const Operation& OpDivide() {
  static const Operation op{&value::DivideFunc(), value::Type::Number(), OpKind::kDivide};
  return op;
}
const Operation& OpModulo() {
  static const Operation op{&value::ModuloFunc(), value::Type::Number(), OpKind::kModulo};
  return op;
}
const Operation& OpNegate() {
  static const Operation op{&value::NegateFunc(), value::Type::Number(), OpKind::kNegate};
  return op;
}

// Out-of-line destructors anchor each vtable in this file.
ConditionalExpr::~ConditionalExpr() = default;
IndexExpr::~IndexExpr() = default;
TupleConsExpr::~TupleConsExpr() = default;
SplatExpr::~SplatExpr() = default;
BinaryOpExpr::~BinaryOpExpr() = default;
UnaryOpExpr::~UnaryOpExpr() = default;
ParenthesesExpr::~ParenthesesExpr() = default;
ExprSyntaxError::~ExprSyntaxError() = default;
TemplateExpr::~TemplateExpr() = default;
TemplateJoinExpr::~TemplateJoinExpr() = default;
TemplateWrapExpr::~TemplateWrapExpr() = default;

// The qualified name is required: inside the class, plain Variables would find this member and not
// the free function.
std::vector<qcf::Traversal> Node::Variables() const { return qcfsyntax::Variables(*this); }

// Fallback for node types without their own evaluation: a dynamic value and no diagnostics, so
// reaching it is not reported as an error.
ValueResult Node::Value(const qcf::EvalContext*) const { return {value::DynamicVal(), qcf::Diagnostics()}; }

ValueResult LiteralValueExpr::Value(const qcf::EvalContext*) const { return {Val, qcf::Diagnostics()}; }

std::optional<qcf::Traversal> LiteralValueExpr::AsTraversal() const {
  // Only the keyword literals read as names; a number or string does not.
  if (!Val.IsKnown() || Val.IsEmpty()) return std::nullopt;
  std::string name;
  // Just an untyped null counts as the keyword. A null that carries a type, such as string, falls
  // through to the last branch and has no name.
  if (Val.IsNull() && Val.Type().IsDynamic()) {
    name = "null";
  } else if (!Val.IsNull() && Val.Type().IsBool()) {
    name = Val.True() ? "true" : "false";
  } else {
    return std::nullopt;
  }
  qcf::Traversal trav;
  trav.Steps.push_back(qcf::TraverseRoot{name, SrcRange});
  return trav;
}

ValueResult ScopeTraversalExpr::Value(const qcf::EvalContext* ctx) const {
  auto [result, diags] = Traversal.TraverseAbs(ctx);
  // Diagnostics gain the expression and context before they are returned. The value is passed on
  // in both cases.
  if (diags.empty()) return {std::move(result), std::move(diags)};
  return {std::move(result), detail::withExpression(diags, *this, ctx)};
}

ValueResult RelativeTraversalExpr::Value(const qcf::EvalContext* ctx) const {
  auto [src, diags] = Source->Value(ctx);
  auto [result, travDiags] = Traversal.TraverseRel(src);
  // Adds this expression to the traversal's own problems alone. Those of the source were produced
  // by its own evaluation and stay as they are.
  if (!travDiags.empty()) diags.Extend(detail::withExpression(travDiags, *this, ctx));
  return {std::move(result), std::move(diags)};
}

std::optional<qcf::Traversal> RelativeTraversalExpr::AsTraversal() const {
  auto src = dynamic_cast<const qcf::AsTraversalCapability*>(Source.get());
  if (src == nullptr) return std::nullopt;
  auto base = src->AsTraversal();
  // A relative base has no root name, so appending to it could not give an absolute path. With the
  // base a.b, the step [0] yields a.b[0].
  if (!base || base->IsRelative()) return std::nullopt;
  base->Steps.insert(base->Steps.end(), Traversal.Steps.begin(), Traversal.Steps.end());
  return base;
}

qcf::StaticCall FunctionCallExpr::ExprCall() const {
  qcf::StaticCall call;
  call.Name = Name;
  call.NameRange = NameRange;
  call.Arguments.assign(Args.begin(), Args.end());
  call.ArgsRange = qcf::RangeBetween(OpenParenRange, CloseParenRange);
  return call;
}

void ObjectConsExpr::WalkChildren(const std::function<void(const NodePtr&)>& fn) const {
  for (const auto& item : Items) {
    fn(item.KeyExpr);
    fn(item.ValueExpr);
  }
}

std::vector<qcf::KeyValuePair> ObjectConsExpr::ExprMap() const {
  std::vector<qcf::KeyValuePair> out;
  out.reserve(Items.size());
  for (const auto& item : Items) out.push_back({item.KeyExpr, item.ValueExpr});
  return out;
}

std::optional<qcf::Traversal> ObjectConsKeyExpr::AsTraversal() const {
  if (ForceNonLiteral) return std::nullopt;
  auto cap = dynamic_cast<const qcf::AsTraversalCapability*>(Wrapped.get());
  if (cap == nullptr) return std::nullopt;
  return cap->AsTraversal();
}

// KeyExpr and CondExpr are optional, but CollExpr and ValExpr are passed on unchecked. This walk
// says nothing about scope, which is why collectVariables handles ForExpr itself.
void ForExpr::WalkChildren(const std::function<void(const NodePtr&)>& fn) const {
  fn(CollExpr);
  if (KeyExpr) fn(KeyExpr);
  fn(ValExpr);
  if (CondExpr) fn(CondExpr);
}

// The value is looked up by context, so one node can hold different values for different
// evaluations at once. The result is copied while the shared lock is held. Without an entry, the
// answer is DynamicVal.
ValueResult AnonSymbolExpr::Value(const qcf::EvalContext* ctx) const {
  if (ctx == nullptr) return {value::DynamicVal(), qcf::Diagnostics()};
  std::shared_lock lock(mu_);
  auto it = values_.find(ctx);
  if (it == values_.end()) return {value::DynamicVal(), qcf::Diagnostics()};
  return {it->second, qcf::Diagnostics()};
}

// Replaces an earlier value for the same context. The key is the bare address, so an entry left
// behind could be picked up by a later context at that address; ClearValue prevents this.
void AnonSymbolExpr::SetValue(const qcf::EvalContext* ctx, value::Value v) const {
  if (ctx == nullptr) common::Abort("can't setValue for a nil EvalContext");
  std::unique_lock lock(mu_);
  values_[ctx] = std::move(v);
}

// Clearing a context that has no entry does nothing, but a null context aborts, as in SetValue.
void AnonSymbolExpr::ClearValue(const qcf::EvalContext* ctx) const {
  if (ctx == nullptr) common::Abort("can't clearValue for a nil EvalContext");
  std::unique_lock lock(mu_);
  values_.erase(ctx);
}

bool TemplateExpr::IsStringLiteral() const {
  // The size check comes first and guards front(), which is undefined on an empty vector. A
  // template without parts therefore gives false.
  return Parts.size() == 1 && dynamic_cast<const LiteralValueExpr*>(Parts.front().get()) != nullptr;
}

// Starts with no bound names, so names bound by a loop around this node count as free. A node not
// owned by a shared_ptr makes shared_from_this throw std::bad_weak_ptr.
std::vector<qcf::Traversal> Variables(const Node& expr) {
  std::vector<qcf::Traversal> out;
  std::vector<std::string> bound;
  // The walk needs a shared handle; nodes are always owned by shared_ptr.
  NodePtr self = std::dynamic_pointer_cast<const Node>(expr.shared_from_this());
  collectVariables(self, bound, out);
  return out;
}

qcf::Diagnostics Walk(const NodePtr& node, Walker& walker) { return walk(node, walker); }

}  // namespace qcfsyntax
