#include "policy/runtime/policy_graph.h"

#include <optional>
#include <vector>

#include "common/textfmt.h"
#include "policy/diagnostics/builder.h"
#include "policy/diagnostics/extras.h"
#include "policy/lang/redaction.h"
#include "policy/runtime/eval_messages.h"
#include "policy/runtime/span_attrs.h"

namespace runtime {
namespace {

using types::EvaluateResult;

// A policy's own local, run in the policy's scope.
class policyScopedLocal final : public graph::ExecutableGraphNode<EvaluationData>, public graph::SpannableGraphNode {
 public:
  policyScopedLocal(LocalExpressionPtr local, PolicyScopePtr scope) : local_(std::move(local)), scope_(std::move(scope)) {}

  common::Status Execute(const common::Context& ctx, const std::shared_ptr<EvaluationData>&) const override {
    Evaluated e = scope_->EvaluateExpression(local_->Expression, value::Type::DynamicPseudoType());
    scope_->AppendDiagnostics(e.Diagnostics);
    scope_->Context()->SetReference(local_->Address.Local, e.Value);
    const tracing::Span& span = ctx.Span();
    if (span.IsRecording()) {
      span.SetAttributes(valueResultAttrs(evalmsg::kAttrLocalResult, e.Value));
      span.SetAttribute(std::string(evalmsg::kAttrLocalDiagnosticsCount), static_cast<int64_t>(e.Diagnostics.size()));
    }
    return {};
  }
  tracing::Attributes SpanAttributes() const override { return local_->SpanAttributes(); }
  std::string SpanNameSuffix() const override { return {}; }

 private:
  LocalExpressionPtr local_;
  PolicyScopePtr scope_;
};

// Records the policy's detail once every other node of its graph completed.
class policyCommitNode final : public graph::ExecutableGraphNode<EvaluationData>, public graph::SpannableGraphNode {
 public:
  policyCommitNode(std::string addr, PolicyScopePtr scope) : addr_(std::move(addr)), scope_(std::move(scope)) {}

  std::string Key() const { return addr_ + ".commit"; }
  common::Status Execute(const common::Context&, const std::shared_ptr<EvaluationData>& data) const override {
    scope_->Commit(data->Store());
    return {};
  }
  tracing::Attributes SpanAttributes() const override {
    return {{std::string(evalmsg::kAttrNodeAddress), addr_},
            {std::string(evalmsg::kAttrNodeKindShort), std::string(evalmsg::kKindCommit)}};
  }
  std::string SpanNameSuffix() const override { return {}; }

 private:
  std::string addr_;
  PolicyScopePtr scope_;
};

// A diagnostic about `expr` within the policy, with its evaluation context and the set information.
diagnostics::DiagnosticBuilder exprDiagnostic(qcf::DiagnosticSeverity severity, std::string_view summary,
                                              std::string detail, const qcf::ExpressionPtr& expr,
                                              const qcf::EvalContextPtr& evalCtx, const framework::File& file,
                                              std::optional<qcf::Range> context = std::nullopt) {
  qcf::Diagnostic d;
  d.Severity = severity;
  d.Summary = std::string(summary);
  d.Detail = std::move(detail);
  d.Subject = expr->Range();
  d.Context = std::move(context);
  d.Expression = expr;
  d.EvalContext = evalCtx;
  diagnostics::DiagnosticBuilder b(std::move(d));
  b.WithPolicySetInfo(file);
  return b;
}

// Gives every error diagnostic the result extra error.
qcf::Diagnostics errorsWithResult(const qcf::Diagnostics& diags) {
  qcf::Diagnostics out;
  for (const qcf::DiagnosticPtr& d : diags) {
    if (d->Severity != qcf::DiagnosticSeverity::kError) {
      out.Append(d);
      continue;
    }
    auto existing = qcf::DiagnosticExtra<diagnostics::Result>(*d);
    if (existing && existing->EvaluateResult >= EvaluateResult::kError) {
      out.Append(d);  // already carries it; no copy
      continue;
    }
    diagnostics::DiagnosticBuilder b(*d);
    b.WithEvaluateResult(EvaluateResult::kError);
    out.Append(b.Build());
  }
  return out;
}

// The one-step path to the attribute when the condition reads exactly one `attrs.<name>`.
std::optional<value::Path> singleAttribute(const qcf::ExpressionPtr& condition) {
  std::optional<std::string> name;
  int count = 0;
  for (const qcf::Traversal& t : condition->Variables()) {
    if (t.RootName() != "attrs" || t.size() < 2) continue;
    auto [ref, diags] = addrs::ParseReference(t);
    if (!ref) continue;
    if (const auto* a = std::get_if<addrs::Attrs>(&ref->Referenceable)) {
      ++count;
      name = a->Name;
    }
  }
  if (count != 1) return std::nullopt;
  return value::Path().GetAttr(*name);
}

std::string_view deferredDetailFor(types::PolicyType type) {
  switch (type) {
    case types::PolicyType::kProviderPolicy:
      return evalmsg::kProviderDeferredDetail;
    case types::PolicyType::kModulePolicy:
      return evalmsg::kModuleDeferredDetail;
    default:
      return {};
  }
}

std::string enforceKey(const std::string& addr, int index) { return addr + ".enforce[" + std::to_string(index) + "]"; }

// Whether the evaluation context's `attrs` variable is present and wholly unknown.
bool attrsUnknown(const qcf::EvalContextPtr& ctx) {
  if (ctx == nullptr || !ctx->Variables) return false;
  auto it = ctx->Variables->find("attrs");
  return it != ctx->Variables->end() && !it->second.IsKnown();
}

}  // namespace

// ---- filter

common::Status FilterExpression::Execute(const common::Context& ctx, const std::shared_ptr<EvaluationData>&) const {
  Evaluated e = scope_->EvaluateExpression(expression_, value::Type::Bool());
  qcf::Diagnostics diags = e.Diagnostics.HasErrors() ? errorsWithResult(e.Diagnostics) : e.Diagnostics;
  scope_->AppendDiagnostics(diags);
  const value::Value v = e.Value.IsEmpty() ? e.Value : e.Value.UnmarkDeep().first;

  EvaluateResult outcome;
  if (v.IsEmpty()) {
    scope_->SetResult(EvaluateResult::kError);
    outcome = EvaluateResult::kError;
  } else if (v.IsNull()) {
    auto b = exprDiagnostic(qcf::DiagnosticSeverity::kError, evalmsg::kInvalidFilter,
                            std::string(evalmsg::kInvalidFilterDetail), expression_, e.EvalContext, file_);
    b.WithEvaluateResult(EvaluateResult::kError);
    scope_->AppendDiagnostic(b.Build());
    scope_->SetResult(EvaluateResult::kError);
    outcome = EvaluateResult::kError;
  } else if (!v.IsKnown()) {
    auto b = exprDiagnostic(qcf::DiagnosticSeverity::kWarning, evalmsg::kUnknownFilter,
                            std::string(evalmsg::kUnknownFilterDetail), expression_, e.EvalContext, file_);
    b.WithEvaluateResult(EvaluateResult::kUnknown);
    scope_->AppendDiagnostic(b.Build());
    scope_->SetResult(EvaluateResult::kUnknown);
    outcome = EvaluateResult::kUnknown;
  } else {
    outcome = v.True() ? EvaluateResult::kAllow : EvaluateResult::kDeny;
  }
  scope_->SetFilterResult(outcome);

  const tracing::Span& span = ctx.Span();
  if (span.IsRecording()) {
    span.SetAttribute(std::string(evalmsg::kAttrFilterResult), types::String(outcome));
    span.SetAttribute(std::string(evalmsg::kAttrFilterDiagnosticsCount), static_cast<int64_t>(diags.size()));
  }
  return {};
}

tracing::Attributes FilterExpression::SpanAttributes() const {
  tracing::Attributes attrs{{std::string(evalmsg::kAttrNodeAddress), Key()},
                            {std::string(evalmsg::kAttrNodeKindShort), std::string(evalmsg::kKindFilter)},
                            {std::string(evalmsg::kAttrPolicyAddress), addr_}};
  auto loc = sourceLocationAttrs(evalmsg::kAttrFilterSource, expression_->Range());
  attrs.insert(attrs.end(), loc.begin(), loc.end());
  return attrs;
}

// ---- enforce

EnforceExpression::EnforceExpression(const PolicyNode& policy, int index, const EnforceCondition& condition,
                                     PolicyScopePtr scope)
    : policy_(policy),
      index_(index),
      condition_(condition),
      deferredAttrsDetail_(deferredDetailFor(policy.Type())),
      scope_(std::move(scope)) {}

std::string EnforceExpression::Key() const { return enforceKey(policy_.PolicyAddress(), index_); }

common::Status EnforceExpression::Execute(const common::Context&, const std::shared_ptr<EvaluationData>& data) const {
  const framework::File& file = policy_.File();

  // 1. The enforcement level.
  types::EnforcementLevel level = types::DefaultEnforcementLevel();
  EvaluateResult levelOutcome = EvaluateResult::kAllow;
  qcf::Diagnostics diags;
  if (const qcf::ExpressionPtr& levelExpr = policy_.GetEnforceLevelExpr()) {
    Evaluated l = scope_->EvaluateExpression(levelExpr, value::Type::String());
    diags = l.Diagnostics;
    if (!l.Diagnostics.HasErrors() && !l.Value.IsEmpty() && l.Value.IsKnown() && !l.Value.IsNull()) {
      const std::string& text = l.Value.UnmarkDeep().first.AsString();
      if (text == types::kAdvisory || text == types::kMandatory || text == types::kMandatoryOverridable) {
        level = types::EnforcementLevel(text);
      } else {
        diagnostics::NewError(std::string(evalmsg::kInvalidLevel), std::string(evalmsg::kInvalidLevelDetail),
                              levelExpr->Range())
            .Append(diags);
        levelOutcome = EvaluateResult::kError;
      }
    } else {
      levelOutcome = EvaluateResult::kError;
    }
  }

  // 2. Only the first block records the policy's metadata.
  if (index_ == 0) scope_->SetMetadata(policy_.GetRange(), file.PolicySetName, level, levelOutcome);

  // 3. The filter gate.
  if (!data->EvaluateAllConditions()) {
    const EvaluateResult filter = scope_->FilterResult();
    const bool unknownAllowed = data->EvaluateUnknownFilters() && filter == EvaluateResult::kUnknown;
    if (filter != EvaluateResult::kAllow && !unknownAllowed) return {};
  }

  // 4. The condition.
  const qcf::ExpressionPtr& condExpr = condition_.Condition;
  Evaluated c = scope_->EvaluateExpression(condExpr, value::Type::Bool());
  diags.Extend(c.Diagnostics);
  if (diags.HasErrors()) diags = errorsWithResult(diags);
  scope_->AppendDiagnostics(diags);
  const value::Value cond = c.Value.IsEmpty() ? c.Value : c.Value.UnmarkDeep().first;
  const std::optional<value::Path> attribute = singleAttribute(condExpr);
  auto verdictFor = [&](qcf::DiagnosticSeverity severity, std::string_view summary, std::string detail,
                        EvaluateResult result) {
    auto b = exprDiagnostic(severity, summary, std::move(detail), condExpr, c.EvalContext, file, condition_.Range);
    b.WithEvaluateResult(result);
    if (attribute) diagnostics::AddExtra(b.Diagnostic(), std::make_shared<diagnostics::Attribute>(*attribute));
    return b;
  };

  EvaluateResult outcome = EvaluateResult::kAllow;
  bool passed = false;
  qcf::DiagnosticPtr verdict;
  if (cond.IsEmpty()) {
    outcome = EvaluateResult::kError;
  } else if (cond.IsNull()) {
    outcome = EvaluateResult::kError;
    auto b = exprDiagnostic(qcf::DiagnosticSeverity::kError, evalmsg::kInvalidCondition,
                            std::string(evalmsg::kInvalidConditionDetail), condExpr, c.EvalContext, file,
                            condition_.Range);
    b.WithEvaluateResult(EvaluateResult::kError);
    verdict = b.Build();
  } else if (!cond.IsKnown()) {
    outcome = EvaluateResult::kUnknown;
    const bool deferred = !deferredAttrsDetail_.empty() && attrsUnknown(c.EvalContext);
    verdict = verdictFor(qcf::DiagnosticSeverity::kWarning, deferred ? evalmsg::kDeferred : evalmsg::kUnknownCondition,
                         std::string(deferred ? deferredAttrsDetail_ : evalmsg::kUnknownConditionDetail),
                         EvaluateResult::kUnknown)
                  .Build();
  } else if (cond.True()) {
    passed = true;
  } else {
    outcome = EvaluateResult::kDeny;
  }

  // 5. The error message, whatever the condition's outcome.
  std::string errorText;
  if (const qcf::ExpressionPtr& errExpr = condition_.ErrorMessage) {
    Evaluated m = scope_->EvaluateExpression(errExpr, value::Type::String());
    scope_->AppendDiagnostics(m.Diagnostics.HasErrors() ? errorsWithResult(m.Diagnostics) : m.Diagnostics);
    if (m.Value.IsEmpty()) {
      outcome = types::CompareAndSet(outcome, EvaluateResult::kError);
    } else if (m.Value.IsNull()) {
      auto b = exprDiagnostic(qcf::DiagnosticSeverity::kError, evalmsg::kInvalidErrorMessage,
                              std::string(evalmsg::kInvalidErrorMessageDetail), errExpr, m.EvalContext, file);
      b.WithEvaluateResult(EvaluateResult::kError);
      scope_->AppendDiagnostic(b.Build());
      outcome = types::CompareAndSet(outcome, EvaluateResult::kError);
    } else if (!m.Value.IsKnown()) {
      if (outcome == EvaluateResult::kDeny) {
        auto b = exprDiagnostic(qcf::DiagnosticSeverity::kWarning, evalmsg::kUnknownErrorMessage,
                                std::string(evalmsg::kUnknownErrorMessageDetail), errExpr, m.EvalContext, file);
        b.WithEvaluateResult(EvaluateResult::kAllow);
        scope_->AppendDiagnostic(b.Build());
      }
    } else {
      auto [text, redactDiags] = lang::EvaluateMessageWithRedaction(*errExpr, m.EvalContext.get());
      errorText = std::move(text);
      scope_->AppendDiagnostics(redactDiags);
    }
  }

  // 6. A failed condition's verdict carries the error text, at the level's severity.
  if (outcome == EvaluateResult::kDeny && !verdict) {
    auto b = diagnostics::ForEnforcementLevelf(level, evalmsg::kConditionNotMet);
    qcf::Diagnostic& d = b.Diagnostic();
    d.Detail = errorText;
    d.Subject = condExpr->Range();
    d.Context = condition_.Range;
    d.Expression = condExpr;
    d.EvalContext = c.EvalContext;
    b.WithPolicySetInfo(file).WithEvaluateResult(EvaluateResult::kDeny);
    if (attribute) diagnostics::AddExtra(d, std::make_shared<diagnostics::Attribute>(*attribute));
    verdict = b.Build();
  }

  // 7.
  scope_->SetResult(outcome);

  // 8. The info message.
  std::string message;
  std::optional<qcf::Range> range = condition_.Range;
  snippet::SnippetPtr snip;
  if (const qcf::ExpressionPtr& infoExpr = condition_.InfoMessage) {
    Evaluated m = scope_->EvaluateExpression(infoExpr, value::Type::String());
    qcf::Diagnostics infoDiags = m.Diagnostics;
    if (m.Value.IsEmpty()) {
      // Reported by the evaluation.
    } else if (m.Value.IsNull() || !m.Value.IsKnown()) {
      const bool null = m.Value.IsNull();
      auto b = exprDiagnostic(qcf::DiagnosticSeverity::kWarning,
                              null ? evalmsg::kInvalidInfoMessage : evalmsg::kUnknownInfoMessage,
                              std::string(null ? evalmsg::kInvalidInfoMessageDetail : evalmsg::kUnknownInfoMessageDetail),
                              infoExpr, m.EvalContext, file, condition_.Range);
      b.WithEvaluateResult(outcome);
      b.Append(infoDiags);
    } else {
      auto [text, redactDiags] = lang::EvaluateMessageWithRedaction(*infoExpr, m.EvalContext.get());
      message = std::move(text);
      infoDiags.Extend(redactDiags);
      range = infoExpr->Range();
      // 9. The message's snippet within its block.
      if (qcf::FilePtr content = file.Content) {
        qcf::Diagnostic where;
        where.Subject = infoExpr->Range();
        where.Context = condition_.Range;
        snip = snippet::Snippet(where, where.Subject->Filename, *content);
      }
    }
    scope_->AppendDiagnostics(infoDiags);
  }

  // 10.
  qcf::Diagnostics verdictDiags;
  if (verdict) verdictDiags.Append(verdict);
  scope_->AppendBlockResult(index_, outcome, passed, std::move(message), std::move(verdictDiags), std::move(range),
                            std::move(snip));
  return {};
}

tracing::Attributes EnforceExpression::SpanAttributes() const {
  tracing::Attributes attrs{{std::string(evalmsg::kAttrNodeAddress), Key()},
                            {std::string(evalmsg::kAttrNodeKindShort), std::string(evalmsg::kKindEnforce)}};
  auto loc = sourceLocationAttrs(evalmsg::kAttrConditionSource, condition_.Condition->Range());
  attrs.insert(attrs.end(), loc.begin(), loc.end());
  return attrs;
}

// ---- the policy graph

std::pair<qcf::Diagnostics, graph::GraphError> connectLocalEdges(graph::Graph<EvaluationData>& g,
                                                                 const PolicyNode& policy,
                                                                 const qcf::ExpressionPtr& expr,
                                                                 const std::string& key,
                                                                 addrs::ReferenceFilter filter) {
  auto [refs, diags] = addrs::ReferencesForExpression(expr, filter);
  const PolicyLocals& locals = policy.GetLocals();
  for (const addrs::Reference& ref : refs) {
    const auto* local = std::get_if<addrs::Local>(&ref.Referenceable);
    if (local == nullptr || !locals.contains(*local)) continue;
    if (graph::GraphError err = g.Connect(policy.AbsoluteLocalAddr(local->Name), key); !err.ok()) {
      return {std::move(diags), std::move(err)};
    }
  }
  return {std::move(diags), graph::GraphError()};
}

common::Result<graph::Graph<EvaluationData>> buildPolicyGraph(const common::Context& ctx,
                                                              const std::shared_ptr<EvaluationData>& data,
                                                              const PolicyNode& policy) {
  auto [file, diags] = data->getFileData(ctx, policy.PolicySetDirPath());
  const std::string addr = policy.PolicyAddress();
  auto scope = std::make_shared<PolicyScope>(Context::NewChild(file->Context()), addr, policy.FilePath(),
                                             PolicyTarget{policy.Type(), policy.TargetLabel(), policy.Name()});
  graph::Graph<EvaluationData> g;
  auto fail = [&](const graph::GraphError& err) -> common::Status {
    data->appendFileDiagnostics(diags);
    return err.ToStatus();
  };
  auto connect = [&](const qcf::ExpressionPtr& expr, const std::string& key, addrs::ReferenceFilter filter) {
    auto [refDiags, err] = connectLocalEdges(g, policy, expr, key, filter);
    diags.Extend(refDiags);
    return err;
  };

  for (const auto& [name, local] : policy.GetLocals()) {
    if (auto err = g.AddNode(local->Address.String(), std::make_shared<policyScopedLocal>(local, scope)); !err.ok()) {
      return fail(err);
    }
  }
  for (const auto& [name, local] : policy.GetLocals()) {
    if (auto err = connect(local->Expression, local->Address.String(), addrs::OnlyLocals); !err.ok()) return fail(err);
  }

  std::string filterKey;
  if (const qcf::ExpressionPtr& filter = policy.GetFilter()) {
    auto node = std::make_shared<FilterExpression>(addr, policy.File(), filter, scope);
    filterKey = node->Key();
    if (auto err = g.AddNode(filterKey, node); !err.ok()) return fail(err);
    if (auto err = connect(filter, filterKey, addrs::OnlyLocals); !err.ok()) return fail(err);
  }

  const std::vector<EnforceCondition>& conditions = policy.GetConditions();
  for (size_t i = 0; i < conditions.size(); ++i) {
    const EnforceCondition& cond = conditions[i];
    auto node = std::make_shared<EnforceExpression>(policy, static_cast<int>(i), cond, scope);
    const std::string key = node->Key();
    if (auto err = g.AddNode(key, node); !err.ok()) return fail(err);
    if (!filterKey.empty()) {
      if (auto err = g.Connect(filterKey, key); !err.ok()) return fail(err);
    }
    for (const qcf::ExpressionPtr& expr : {cond.Condition, cond.InfoMessage, cond.ErrorMessage}) {
      if (!expr) continue;
      if (auto err = connect(expr, key, addrs::OnlyLocals); !err.ok()) return fail(err);
    }
    if (const qcf::ExpressionPtr& level = policy.GetEnforceLevelExpr()) {
      if (auto err = connect(level, key, addrs::LocalsAndInputs); !err.ok()) return fail(err);
    }
  }

  const std::vector<std::string> finishers = g.Finishers();
  auto commit = std::make_shared<policyCommitNode>(addr, scope);
  const std::string commitKey = commit->Key();
  if (auto err = g.AddNode(commitKey, commit); !err.ok()) return fail(err);
  for (const std::string& f : finishers) {
    if (auto err = g.Connect(f, commitKey); !err.ok()) return fail(err);
  }
  data->appendFileDiagnostics(diags);
  return g;
}

}  // namespace runtime
