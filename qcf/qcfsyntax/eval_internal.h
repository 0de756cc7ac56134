// Helpers shared by the evaluators of the native syntax's nodes: building
// diagnostics that point at a node and its context. Internal to qcfsyntax.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/textfmt.h"
#include "qcf/diagnostic.h"
#include "qcf/diagnostic_limit.h"
#include "qcf/eval_context.h"
#include "qcf/qcfsyntax/messages.h"
#include "qcf/qcfsyntax/node.h"
#include "qcf/range.h"

namespace qcfsyntax::detail {

inline std::shared_ptr<const qcf::EvalContext> ctxHandle(const qcf::EvalContext* ctx) {
  return ctx == nullptr ? nullptr : ctx->weak_from_this().lock();
}

inline qcf::Diagnostic evalError(const Node& node, const qcf::EvalContext* ctx, std::string_view summary,
                                 std::string detail, std::optional<qcf::Range> subject,
                                 std::optional<qcf::Range> context = std::nullopt) {
  qcf::Diagnostic d;
  d.Severity = qcf::DiagnosticSeverity::kError;
  d.Summary = std::string(summary);
  d.Detail = std::move(detail);
  d.Subject = std::move(subject);
  d.Context = std::move(context);
  d.Expression = node.weak_from_this().lock();
  d.EvalContext = ctxHandle(ctx);
  return d;
}

// A diagnostic with a fixed text of the message table.
inline qcf::Diagnostic evalError(const Node& node, const qcf::EvalContext* ctx, const msg::Text& text,
                                 std::optional<qcf::Range> subject, std::optional<qcf::Range> context = std::nullopt) {
  return evalError(node, ctx, text.summary, std::string(text.detail), std::move(subject), std::move(context));
}

// Fills in the expression and context of diagnostics that lack them (those
// that come back from traversals and indexing).
inline qcf::Diagnostics withExpression(const qcf::Diagnostics& diags, const Node& node,
                                       const qcf::EvalContext* ctx) {
  qcf::Diagnostics out;
  for (const auto& d : diags) {
    if (d->Expression != nullptr) {
      out.Append(d);
      continue;
    }
    qcf::Diagnostic copy = *d;
    copy.Expression = node.weak_from_this().lock();
    if (copy.EvalContext == nullptr) copy.EvalContext = ctxHandle(ctx);
    out.Append(std::move(copy));
  }
  return out;
}

// Counts work against the evaluation's budget (nothing is counted outside
// one). Once the budget is spent, adds the error, unless `diags` already
// holds one (as when a nested step spent it and said so), and returns false:
// the caller stops and returns what it has as an error result.
inline bool chargeWork(const Node& node, const qcf::EvalContext* ctx, uint64_t elements, uint64_t bytes,
                       qcf::Diagnostics& diags) {
  if (ctx == nullptr || ctx->Budget == nullptr || ctx->Budget->Charge(elements, bytes)) return true;
  if (diags.HasErrors()) return false;
  const qcf::EvalBudget& budget = *ctx->Budget;
  const bool tooMany = budget.Crossed() == qcf::EvalBudget::Limit::kElements;
  const msg::Text& text = tooMany ? msg::kTooManyElements : msg::kTooManyBytes;
  std::string detail = tooMany ? common::Sprintf(text.detail, budget.MaxElements())
                               : common::Sprintf(text.detail, budget.MaxBytes() >> 20);
  diags.Append(evalError(node, ctx, std::string(text.summary), std::move(detail), node.Range()));
  return false;
}

// A loop whose body fails on every element would otherwise report one
// problem per element: once an evaluation holds as many as a file may, the
// loop stops, with one final diagnostic (added once, by the innermost loop).
inline bool tooManyErrors(const Node& node, const qcf::EvalContext* ctx, qcf::Diagnostics& diags) {
  if (diags.size() < qcf::kMaxDiagnosticsPerFile) return false;
  for (const auto& d : diags) {
    if (d->Summary == msg::kTooManyEvalErrors.summary) return true;
  }
  diags.Append(evalError(node, ctx, std::string(msg::kTooManyEvalErrors.summary),
                         common::Sprintf(msg::kTooManyEvalErrors.detail, qcf::kMaxDiagnosticsPerFile), node.Range()));
  return true;
}

}  // namespace qcfsyntax::detail
