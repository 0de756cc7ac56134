/*
 * Lists the variables a diagnostic's expression refers to, each with its path and its value in the
 * diagnostic's evaluation context, and with sensitive values masked.
 */
#include "policy/diagnostics/snippet/expression_values.h"

#include <type_traits>
#include <variant>

#include "policy/lang/marks.h"
#include "policy/lang/messages.h"
#include "qcf/expression.h"

namespace snippet {
namespace {

// Keeps the order of the steps: a root a, an attribute b and an index 0 become Attr(a), Attr(b),
// Index(0).
value::Path pathOf(const qcf::Traversal& traversal) {
  value::Path path;
  for (const qcf::Traverser& step : traversal.Steps) {
    std::visit(
        [&path](const auto& s) {
          using S = std::decay_t<decltype(s)>;
          if constexpr (std::is_same_v<S, qcf::TraverseRoot> || std::is_same_v<S, qcf::TraverseAttr>) {
            path.Push(value::PathStep::Attr(s.Name));
          } else if constexpr (std::is_same_v<S, qcf::TraverseIndex>) {
            path.Push(value::PathStep::Index(s.Key));
          }
          // Splat steps name no single value; they are left out.
        },
        step);
  }
  return path;
}

}  // namespace

std::vector<ExpressionValue> BuildExpressionValues(const qcf::Diagnostic& diag) {
  std::vector<ExpressionValue> out;
  if (diag.Expression == nullptr) return out;
  for (const qcf::Traversal& traversal : diag.Expression->Variables()) {
    auto [v, diags] = traversal.TraverseAbs(diag.EvalContext.get());
    // A variable that cannot be resolved is left out, and the others are still listed.
    if (diags.HasErrors()) continue;
    // The whole value is replaced before it is stored, so the marked one never enters the result.
    if (lang::Contains(v, lang::SensitiveMark().Name())) v = value::StringVal(lang::msg::kSensitiveValue);
    out.push_back(ExpressionValue{pathOf(traversal), std::move(v)});
  }
  return out;
}

}  // namespace snippet
