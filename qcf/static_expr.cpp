/*
 * Reads lists, maps, calls and references straight from an expression's form, without evaluating
 * it. Each reader looks through wrapper expressions for the first one that offers the needed
 * capability, then asks that one for its parts. When none is found, the readers return an empty
 * result with an error diagnostic, except ExprAsKeyword, which reports nothing.
 */
#include "qcf/static_expr.h"

#include "qcf/messages.h"

namespace qcf {
namespace {

// The returned pointer refers to the object held by holder, so holder must stay in scope while the
// pointer is used. The unwrapped expression may have no other owner.
template <typename Cap>
const Cap* findCapability(const ExpressionPtr& expr, ExpressionPtr* holder) {
  ExpressionPtr found = UnwrapExpressionUntil(
      expr, [](const ExpressionPtr& e) { return dynamic_cast<const Cap*>(e.get()) != nullptr; });
  *holder = found;
  return found ? dynamic_cast<const Cap*>(found.get()) : nullptr;
}

Diagnostics invalid(std::string_view detail, const Range& subject) {
  Diagnostics diags;
  diags.Append(NewError(std::string(msg::kInvalidExpression), std::string(detail), subject));
  return diags;
}

// A null expression gives the zero Range, so the diagnostics can be built without a null check in
// each reader.
Range startOf(const ExpressionPtr& expr) { return expr ? expr->StartRange() : Range{}; }

}  // namespace

ExpressionPtr UnwrapExpressionUntil(const ExpressionPtr& expr,
                                    const std::function<bool(const ExpressionPtr&)>& predicate) {
  ExpressionPtr current = expr;
  // The bound guards against a wrapper that wraps itself.
  for (int hops = 0; current != nullptr && hops < 1024; ++hops) {
    // The predicate runs before unwrapping, so an outer expression wins over what it wraps.
    if (predicate(current)) return current;
    auto unwrapper = dynamic_cast<const UnwrapExpressionCapability*>(current.get());
    if (unwrapper == nullptr) return nullptr;
    current = unwrapper->UnwrapExpression();
  }
  return nullptr;
}

std::pair<std::vector<ExpressionPtr>, Diagnostics> ExprList(const ExpressionPtr& expr) {
  ExpressionPtr holder;
  if (auto cap = findCapability<ExprListCapability>(expr, &holder)) return {cap->ExprList(), Diagnostics()};
  return {{}, invalid(msg::kStaticList, startOf(expr))};
}

std::pair<std::vector<KeyValuePair>, Diagnostics> ExprMap(const ExpressionPtr& expr) {
  ExpressionPtr holder;
  if (auto cap = findCapability<ExprMapCapability>(expr, &holder)) return {cap->ExprMap(), Diagnostics()};
  return {{}, invalid(msg::kStaticMap, startOf(expr))};
}

std::pair<std::optional<StaticCall>, Diagnostics> ExprCall(const ExpressionPtr& expr) {
  ExpressionPtr holder;
  if (auto cap = findCapability<ExprCallCapability>(expr, &holder)) return {cap->ExprCall(), Diagnostics()};
  return {std::nullopt, invalid(msg::kStaticCall, startOf(expr))};
}

std::pair<Traversal, Diagnostics> AbsTraversalForExpr(const ExpressionPtr& expr) {
  ExpressionPtr holder;
  if (auto cap = findCapability<AsTraversalCapability>(expr, &holder)) {
    // Having the capability is not enough: the expression may still return no traversal, which
    // falls through to the same error.
    if (auto trav = cap->AsTraversal()) return {std::move(*trav), Diagnostics()};
  }
  return {Traversal(), invalid(msg::kStaticTraversal, expr ? expr->Range() : Range{})};
}

std::string ExprAsKeyword(const ExpressionPtr& expr) {
  ExpressionPtr holder;
  auto cap = findCapability<AsTraversalCapability>(expr, &holder);
  if (cap == nullptr) return "";
  auto trav = cap->AsTraversal();
  // A reference foo gives "foo", while foo.bar has two steps and gives "". The relative check must
  // precede RootName, which aborts on a relative traversal.
  if (!trav || trav->size() != 1 || trav->IsRelative()) return "";
  return trav->RootName();
}

}  // namespace qcf
