/*
 * Builds the graph that evaluates one policy, and runs its nodes. Plan works out the keys, the
 * prepared expressions and the edges once; buildPolicyGraph repeats that layout for each
 * evaluation, with nodes that share one new PolicyScope. Locals put their values into the scope,
 * the filter leaves its result there, the enforce blocks read both and add their outcomes, and the
 * commit node passes the whole to the store last. This order comes from the edges alone. The nodes
 * refer to the policy and its plan, so both must outlive the walk.
 */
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

  // Does the work of LocalExpression::Execute for a local inside a policy, but the value and the
  // diagnostics go to the policy's scope. The shared data is not needed and so has no name here.
  common::Status Execute(const common::Context& ctx, const std::shared_ptr<EvaluationData>&) const override {
    // The prepared expression belongs to the local and is reused by later evaluations; only the
    // scope is new each time.
    Evaluated e = scope_->EvaluateExpression(local_->Prepared(), value::Type::DynamicPseudoType());
    scope_->AppendDiagnostics(e.Diagnostics);
    // Set even after a failed evaluation, so the nodes linked behind this one find an entry.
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
  // Only a reference to the address is kept, so a temporary string must not be passed.
  policyCommitNode(const std::string& addr, PolicyScopePtr scope) : addr_(addr), scope_(std::move(scope)) {}

  common::Status Execute(const common::Context&, const std::shared_ptr<EvaluationData>& data) const override {
    // Must run last: what a node adds to the scope after this point would be absent from the
    // recorded detail.
    scope_->Commit(data->Store());
    return {};
  }
  tracing::Attributes SpanAttributes() const override {
    return {{std::string(evalmsg::kAttrNodeAddress), addr_},
            {std::string(evalmsg::kAttrNodeKindShort), std::string(evalmsg::kKindCommit)}};
  }
  std::string SpanNameSuffix() const override { return {}; }

 private:
  const std::string& addr_;  // the plan's, which outlives every walk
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
  // The expression must not be null, as its range becomes the subject. The context is the wider
  // range around it, such as the whole enforce block, and may be absent.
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
    // Warnings go through unchanged and keep whatever result they carry.
    if (d->Severity != qcf::DiagnosticSeverity::kError) {
      out.Append(d);
      continue;
    }
    auto existing = qcf::DiagnosticExtra<diagnostics::Result>(*d);
    // Relies on the order of the EvaluateResult values: a result at or above error is kept, while
    // a lower or missing one leads to a rebuilt diagnostic.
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
std::optional<value::Path> singleAttribute(const PreparedExpression& condition) {
  // Points into the references of the condition, which live longer than this call.
  const std::string* name = nullptr;
  int count = 0;
  for (const auto& [ref, diags] : condition.References) {
    // A reference that could not be parsed has only diagnostics and is passed over.
    if (!ref) continue;
    if (const auto* a = std::get_if<addrs::Attrs>(&ref->Referenceable)) {
      // Counts references, not different names: a second entry for the same attribute makes the
      // count 2 and gives no path. A condition such as `attrs.size > 3` gives the path to `size`.
      ++count;
      name = &a->Name;
    }
  }
  if (count != 1) return std::nullopt;
  return value::Path().GetAttr(*name);
}

std::string_view deferredDetailFor(types::PolicyType type) {
  // Resource policies get the empty text, which the enforce block reads as "no deferred verdict
  // for this type".
  switch (type) {
    case types::PolicyType::kProviderPolicy:
      return evalmsg::kProviderDeferredDetail;
    case types::PolicyType::kModulePolicy:
      return evalmsg::kModuleDeferredDetail;
    default:
      return {};
  }
}

// The message's text with every sensitive value redacted. A message that
// evaluated to a string without marks or diagnostics holds nothing sensitive
// and is its own text; only the others are evaluated again, part by part.
std::pair<std::string, qcf::Diagnostics> messageText(const qcf::Expression& expr, const Evaluated& m) {
  // The callers have ruled out empty, null and unknown values before, so the text can be read
  // directly.
  if (m.Diagnostics.empty() && !m.Value.IsMarked() && m.Value.Type().IsString()) return {m.Value.AsString(), {}};
  // A new evaluation, with a budget of its own.
  auto again = m.EvalContext != nullptr ? m.EvalContext->NewEvaluation() : nullptr;
  // The new context is owned here and has to live until the call returns. A message without a
  // context is evaluated with null.
  return lang::EvaluateMessageWithRedaction(expr, again.get());
}

// Whether the evaluation context's `attrs` variable (held by one of its
// ancestors) is present and wholly unknown.
bool attrsUnknown(const qcf::EvalContextPtr& ctx) {
  // Goes from the innermost context outwards and stops at the first `attrs`, so an outer one of
  // the same name is not considered. Without any `attrs` the answer is false.
  for (const qcf::EvalContext* c = ctx.get(); c != nullptr; c = c->Parent()) {
    if (!c->Variables) continue;
    if (auto it = c->Variables->find("attrs"); it != c->Variables->end()) return !it->second.IsKnown();
  }
  return false;
}

}  // namespace

// ---- filter

common::Status FilterExpression::Execute(const common::Context& ctx, const std::shared_ptr<EvaluationData>&) const {
  // The graph has this node only if the policy has a filter, so plan_.Filter is set.
  const qcf::ExpressionPtr& expression_ = plan_.Filter->Expression;
  const framework::File& file_ = policy_.File();
  Evaluated e = scope_->EvaluateExpression(*plan_.Filter, value::Type::Bool());
  // Without errors there is nothing to tag, and the list is used as it is.
  qcf::Diagnostics diags = e.Diagnostics.HasErrors() ? errorsWithResult(e.Diagnostics) : e.Diagnostics;
  scope_->AppendDiagnostics(diags);
  // The marks come off before the value is tested, so a sensitive value is judged like any other.
  // The empty value is kept away from UnmarkDeep.
  const value::Value v = e.Value.IsEmpty() ? e.Value : e.Value.UnmarkDeep().first;

  EvaluateResult outcome;
  // The tests go from empty to null to unknown, since True may be asked only of a known value that
  // is not null. An empty value comes from an evaluation that has reported its own diagnostics, so
  // none is added here.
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
    // An unknown filter is a warning and not an error: the enforce blocks may still run if the
    // evaluation allows unknown filters.
    b.WithEvaluateResult(EvaluateResult::kUnknown);
    scope_->AppendDiagnostic(b.Build());
    scope_->SetResult(EvaluateResult::kUnknown);
    outcome = EvaluateResult::kUnknown;
  } else {
    // A false filter is noted as deny for the gate in the enforce blocks, but SetResult is not
    // called: a policy that does not apply has not failed.
    outcome = v.True() ? EvaluateResult::kAllow : EvaluateResult::kDeny;
  }
  // The enforce blocks read this. Each of them is linked behind the filter node, so the result is
  // in place before they start.
  scope_->SetFilterResult(outcome);

  const tracing::Span& span = ctx.Span();
  if (span.IsRecording()) {
    span.SetAttribute(std::string(evalmsg::kAttrFilterResult), types::String(outcome));
    span.SetAttribute(std::string(evalmsg::kAttrFilterDiagnosticsCount), static_cast<int64_t>(diags.size()));
  }
  return {};
}

tracing::Attributes FilterExpression::SpanAttributes() const {
  tracing::Attributes attrs{{std::string(evalmsg::kAttrNodeAddress), plan_.FilterKey},
                            {std::string(evalmsg::kAttrNodeKindShort), std::string(evalmsg::kKindFilter)},
                            {std::string(evalmsg::kAttrPolicyAddress), plan_.Address}};
  auto loc = sourceLocationAttrs(evalmsg::kAttrFilterSource, plan_.Filter->Expression->Range());
  attrs.insert(attrs.end(), loc.begin(), loc.end());
  return attrs;
}

// ---- enforce

EnforceExpression::EnforceExpression(const PolicyNode& policy, const PolicyPlan& plan, int index, PolicyScopePtr scope)
    : policy_(policy),
      plan_(plan),
      index_(index),
      step_(plan.Enforces[static_cast<size_t>(index)]),
      deferredAttrsDetail_(deferredDetailFor(policy.Type())),
      scope_(std::move(scope)) {}

// Evaluates one enforce block in numbered steps whose order matters: the metadata is recorded
// before the filter gate so that a filtered policy has it too, and the error message is evaluated
// before the verdict that quotes it. Problems in the policy become diagnostics and results in the
// scope, and the returned status is OK throughout.
common::Status EnforceExpression::Execute(const common::Context&, const std::shared_ptr<EvaluationData>& data) const {
  const framework::File& file = policy_.File();
  const EnforceCondition& condition_ = *step_.Condition;

  // 1. The enforcement level.
  types::EnforcementLevel level = types::DefaultEnforcementLevel();
  // A level that cannot be used leaves the default level in force; the failure is kept apart in
  // this variable and goes into the metadata, not into the outcome of the block.
  EvaluateResult levelOutcome = EvaluateResult::kAllow;
  qcf::Diagnostics diags;
  // Each block evaluates the level for itself, because each needs it for the severity of its own
  // verdict.
  if (const qcf::ExpressionPtr& levelExpr = policy_.GetEnforceLevelExpr()) {
    Evaluated l = scope_->EvaluateExpression(*plan_.Level, value::Type::String());
    diags = l.Diagnostics;
    // AsString needs a known string, so errors and empty, unknown or null values are sorted out
    // first.
    if (!l.Diagnostics.HasErrors() && !l.Value.IsEmpty() && l.Value.IsKnown() && !l.Value.IsNull()) {
      const std::string& text = l.Value.UnmarkDeep().first.AsString();
      // The comparison is exact; a text in other letter case is reported as an invalid level.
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
    // With a filter result of deny or error the block stops here, and with unknown it goes on only
    // if the evaluation asks for that. A block that stops adds no result to the scope.
    const EvaluateResult filter = scope_->FilterResult();
    const bool unknownAllowed = data->EvaluateUnknownFilters() && filter == EvaluateResult::kUnknown;
    if (filter != EvaluateResult::kAllow && !unknownAllowed) return {};
  }

  // 4. The condition.
  const qcf::ExpressionPtr& condExpr = condition_.Condition;
  Evaluated c = scope_->EvaluateExpression(step_.Expr, value::Type::Bool());
  // The diagnostics of the level and of the condition go to the scope as one list, the level's
  // first.
  diags.Extend(c.Diagnostics);
  if (diags.HasErrors()) diags = errorsWithResult(diags);
  scope_->AppendDiagnostics(diags);
  const value::Value cond = c.Value.IsEmpty() ? c.Value : c.Value.UnmarkDeep().first;
  const std::optional<value::Path>& attribute = step_.Attribute;
  // Captures by reference, so it is good only within this call. It adds the attribute when the
  // plan found exactly one in the condition.
  auto verdictFor = [&](qcf::DiagnosticSeverity severity, std::string_view summary, std::string detail,
                        EvaluateResult result) {
    auto b = exprDiagnostic(severity, summary, std::move(detail), condExpr, c.EvalContext, file, condition_.Range);
    b.WithEvaluateResult(result);
    if (attribute) diagnostics::AddExtra(b.Diagnostic(), std::make_shared<diagnostics::Attribute>(*attribute));
    return b;
  };

  EvaluateResult outcome = EvaluateResult::kAllow;
  // Tells about the condition alone: it stays true when a broken error message changes the outcome
  // later.
  bool passed = false;
  qcf::DiagnosticPtr verdict;
  // The evaluation has reported why there is no value, so no verdict is made.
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
    // Two things are needed: a policy type with a deferred text and an `attrs` that is unknown as
    // a whole. A provider policy with unknown `attrs` gets the deferred warning, a resource policy
    // in the same state the ordinary one about an unknown condition.
    const bool deferred = !deferredAttrsDetail_.empty() && attrsUnknown(c.EvalContext);
    verdict = verdictFor(qcf::DiagnosticSeverity::kWarning, deferred ? evalmsg::kDeferred : evalmsg::kUnknownCondition,
                         std::string(deferred ? deferredAttrsDetail_ : evalmsg::kUnknownConditionDetail),
                         EvaluateResult::kUnknown)
                  .Build();
  } else if (cond.True()) {
    passed = true;
  } else {
    // No verdict is made yet, as its detail is the error message, which is evaluated in the next
    // step.
    outcome = EvaluateResult::kDeny;
  }

  // 5. The error message, whatever the condition's outcome.
  std::string errorText;
  // A message is evaluated for a passing condition too, so a broken one shows up before the
  // condition ever fails, and it can change the outcome of the block.
  if (const qcf::ExpressionPtr& errExpr = condition_.ErrorMessage) {
    Evaluated m = scope_->EvaluateExpression(*step_.ErrorMessage, value::Type::String());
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
      // The text is needed only for a denial, so an unknown message is otherwise passed over in
      // silence. After this warning errorText stays empty, and so does the detail of the verdict.
      if (outcome == EvaluateResult::kDeny) {
        auto b = exprDiagnostic(qcf::DiagnosticSeverity::kWarning, evalmsg::kUnknownErrorMessage,
                                std::string(evalmsg::kUnknownErrorMessageDetail), errExpr, m.EvalContext, file);
        b.WithEvaluateResult(EvaluateResult::kAllow);
        scope_->AppendDiagnostic(b.Build());
      }
    } else {
      // The text comes redacted, so it can go into the diagnostic even if the message used
      // sensitive values.
      auto [text, redactDiags] = messageText(*errExpr, m);
      errorText = std::move(text);
      scope_->AppendDiagnostics(redactDiags);
    }
  }

  // 6. A failed condition's verdict carries the error text, at the level's severity.
  if (outcome == EvaluateResult::kDeny && !verdict) {
    // Needs an outcome that is still deny after the error message was evaluated. The level decides
    // between the severities.
    auto b = diagnostics::ForEnforcementLevelf(level, evalmsg::kConditionNotMet);
    // Refers into the builder, so the fields must be filled in before Build is called.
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
  // Used when the message gives no text; only a message with a usable value narrows the range to
  // its own expression.
  std::optional<qcf::Range> range = condition_.Range;
  snippet::SnippetPtr snip;
  if (const qcf::ExpressionPtr& infoExpr = condition_.InfoMessage) {
    // The outcome has been handed to the scope already, so trouble with this message adds
    // diagnostics but does not change the result of the block.
    Evaluated m = scope_->EvaluateExpression(*step_.InfoMessage, value::Type::String());
    qcf::Diagnostics infoDiags = m.Diagnostics;
    if (m.Value.IsEmpty()) {
      // Reported by the evaluation.
    } else if (m.Value.IsNull() || !m.Value.IsKnown()) {
      const bool null = m.Value.IsNull();
      auto b = exprDiagnostic(qcf::DiagnosticSeverity::kWarning,
                              null ? evalmsg::kInvalidInfoMessage : evalmsg::kUnknownInfoMessage,
                              std::string(null ? evalmsg::kInvalidInfoMessageDetail : evalmsg::kUnknownInfoMessageDetail),
                              infoExpr, m.EvalContext, file, condition_.Range);
      // The warning takes the result of the block itself, not one of its own.
      b.WithEvaluateResult(outcome);
      b.Append(infoDiags);
    } else {
      auto [text, redactDiags] = messageText(*infoExpr, m);
      message = std::move(text);
      infoDiags.Extend(redactDiags);
      // Range and snippet change together, so the snippet is given only when the range is that of
      // the message.
      range = infoExpr->Range();
      // 9. The message's snippet within its block.
      snip = step_.InfoSnippet;
    }
    scope_->AppendDiagnostics(infoDiags);
  }

  // 10.
  qcf::Diagnostics verdictDiags;
  if (verdict) verdictDiags.Append(verdict);
  // The verdict goes along with the block's result and not through AppendDiagnostics. The index is
  // passed because blocks without an edge between them may finish in any order.
  scope_->AppendBlockResult(index_, outcome, passed, std::move(message), std::move(verdictDiags), std::move(range),
                            std::move(snip));
  return {};
}

tracing::Attributes EnforceExpression::SpanAttributes() const {
  tracing::Attributes attrs{{std::string(evalmsg::kAttrNodeAddress), step_.Key},
                            {std::string(evalmsg::kAttrNodeKindShort), std::string(evalmsg::kKindEnforce)}};
  // The condition is dereferenced without a check, so an enforce block must have one.
  auto loc = sourceLocationAttrs(evalmsg::kAttrConditionSource, step_.Condition->Condition->Range());
  attrs.insert(attrs.end(), loc.begin(), loc.end());
  return attrs;
}

// ---- the policy graph

namespace {

// Works the policy's graph out once: the same nodes and edges as every
// evaluation builds, on a graph without implementations, recording the
// reference diagnostics in connecting order and the first error.
std::shared_ptr<const PolicyPlan> makePlan(const PolicyNode& policy) {
  // First fills in the keys and prepared expressions, then adds the nodes and edges in the order
  // that buildPolicyGraph repeats. The graph here serves only to find errors and the nodes at its
  // end; it is dropped on return.
  auto plan = std::make_shared<PolicyPlan>();
  plan->Address = policy.PolicyAddress();
  graph::Graph<EvaluationData> g;
  std::vector<const std::string*> keys;  // the node order
  auto add = [&](const std::string& key) -> graph::GraphError {
    // The key is noted only after the node was accepted, so a position in `keys` is the number of
    // the node.
    if (auto err = g.AddNode(key, nullptr); !err.ok()) return err;
    keys.push_back(&key);
    return {};
  };
  auto indexOf = [&](std::string_view key) {
    // Expects a key that is in the list; for another it would give the size of the list. Link asks
    // for the positions only after Connect has accepted both ends.
    return static_cast<size_t>(std::find_if(keys.begin(), keys.end(), [&](const std::string* k) { return *k == key; }) -
                               keys.begin());
  };
  auto link = [&](const std::string& from, const std::string& to) -> graph::GraphError {
    if (auto err = g.Connect(from, to); !err.ok()) return err;
    // Edges are kept as positions in the node order, not as strings, and so depend on both
    // builders adding the nodes in the same order.
    plan->Edges.emplace_back(indexOf(from), indexOf(to));
    return {};
  };
  // Links the policy's own locals that `expr` refers to (through `filter`) to `key`.
  auto connect = [&](const PreparedExpression& expr, const std::string& key,
                     addrs::ReferenceFilter filter) -> graph::GraphError {
    auto [refs, diags] = addrs::FilterReferences(expr.References, filter);
    plan->Diagnostics.Extend(diags);
    const PolicyLocals& locals = policy.GetLocals();
    for (const addrs::Reference& ref : refs) {
      const auto* local = std::get_if<addrs::Local>(&ref.Referenceable);
      // Only the policy's own locals are nodes of this graph. Inputs and set-level locals are
      // parents of the whole policy in the main graph and need no edge here.
      if (local == nullptr || !locals.contains(*local)) continue;
      if (auto err = link(policy.AbsoluteLocalAddr(local->Name), key); !err.ok()) return err;
    }
    return {};
  };
  auto fail = [&](const graph::GraphError& err) {
    // The plan comes back unfinished with its error set. It is kept like a good one, so each
    // evaluation reports the same error.
    plan->Error = err.ToStatus();
    return plan;
  };

  // Every key is in place before the first node is added: `keys` points into them.
  for (const auto& [name, local] : policy.GetLocals()) plan->Locals.push_back({local->Address.String(), local});
  if (const qcf::ExpressionPtr& filter = policy.GetFilter()) {
    plan->Filter.emplace(filter);
    // The suffix is added to the policy's address: a policy "p" has the filter key "p.filter" and
    // its first block has "p.enforce[0]".
    plan->FilterKey = plan->Address + ".filter";
  }
  if (const qcf::ExpressionPtr& level = policy.GetEnforceLevelExpr()) plan->Level.emplace(level);
  const std::vector<EnforceCondition>& conditions = policy.GetConditions();
  plan->Enforces.reserve(conditions.size());
  for (size_t i = 0; i < conditions.size(); ++i) {
    // The step keeps a pointer to this condition, so the policy's list of conditions must not
    // change once the plan exists.
    const EnforceCondition& cond = conditions[i];
    PolicyPlan::Enforce step{plan->Address + ".enforce[" + std::to_string(i) + "]", &cond, PreparedExpression(cond.Condition),
                             {}, {}, {}, {}};
    if (cond.InfoMessage) step.InfoMessage.emplace(cond.InfoMessage);
    if (cond.ErrorMessage) step.ErrorMessage.emplace(cond.ErrorMessage);
    step.Attribute = singleAttribute(step.Expr);
    // The snippet needs the source text and is left null if the file has no content. Making it
    // here saves doing so in each evaluation.
    if (qcf::FilePtr content = policy.File().Content; content && cond.InfoMessage) {
      qcf::Diagnostic where;
      where.Subject = cond.InfoMessage->Range();
      where.Context = cond.Range;
      step.InfoSnippet = snippet::Snippet(where, where.Subject->Filename, *content);
    }
    plan->Enforces.push_back(std::move(step));
  }
  plan->CommitKey = plan->Address + ".commit";

  // All locals become nodes before any is linked, because a local may refer to one that comes
  // after it.
  for (const PolicyPlan::Local& local : plan->Locals) {
    if (auto err = add(local.Key); !err.ok()) return fail(err);
  }
  for (const PolicyPlan::Local& local : plan->Locals) {
    if (auto err = connect(local.Expr->Prepared(), local.Key, addrs::OnlyLocals); !err.ok()) return fail(err);
  }
  if (plan->Filter) {
    if (auto err = add(plan->FilterKey); !err.ok()) return fail(err);
    if (auto err = connect(*plan->Filter, plan->FilterKey, addrs::OnlyLocals); !err.ok()) return fail(err);
  }
  for (const PolicyPlan::Enforce& step : plan->Enforces) {
    if (auto err = add(step.Key); !err.ok()) return fail(err);
    // This edge makes a block wait for the filter, whose result it reads at the gate.
    if (plan->Filter) {
      if (auto err = link(plan->FilterKey, step.Key); !err.ok()) return fail(err);
    }
    if (auto err = connect(step.Expr, step.Key, addrs::OnlyLocals); !err.ok()) return fail(err);
    // Executing the block evaluates its messages as well, so the locals they use must also be
    // ready before it.
    for (const std::optional<PreparedExpression>* message : {&step.InfoMessage, &step.ErrorMessage}) {
      if (!*message) continue;
      if (auto err = connect(**message, step.Key, addrs::OnlyLocals); !err.ok()) return fail(err);
    }
    // Each block evaluates the level, so the level's locals are linked to each block. The filter
    // lets inputs through here, but connect makes no edge for them.
    if (plan->Level) {
      if (auto err = connect(*plan->Level, step.Key, addrs::LocalsAndInputs); !err.ok()) return fail(err);
    }
  }
  // Taken before the commit node is added, else that node would be in the list and be linked to
  // itself. Every other node leads to one of these, so linking them is enough to make the commit
  // last.
  const std::vector<std::string> finishers = g.Finishers();
  if (auto err = add(plan->CommitKey); !err.ok()) return fail(err);
  for (const std::string& f : finishers) {
    if (auto err = link(f, plan->CommitKey); !err.ok()) return fail(err);
  }
  return plan;
}

}  // namespace

const PolicyPlan& PolicyNode::Plan() const {
  // Blocks concurrent callers until the plan is there. The policy must be complete before the
  // first call, since later changes would not reach the plan.
  std::call_once(planOnce_, [this] { plan_ = makePlan(*this); });
  return *plan_;
}

common::Result<graph::Graph<EvaluationData>> buildPolicyGraph(const common::Context& ctx,
                                                              const std::shared_ptr<EvaluationData>& data,
                                                              const PolicyNode& policy) {
  const PolicyPlan& plan = policy.Plan();
  auto [file, diags] = data->getFileData(ctx, policy.PolicySetDirPath());
  // The plan is made once, but its reference diagnostics belong in the output of each evaluation.
  // They are handed over before the error check, so a plan with an error still reports them.
  diags.Extend(plan.Diagnostics);
  data->appendFileDiagnostics(diags);
  if (!plan.Error.ok()) return plan.Error;

  // A new scope for each evaluation, shared by all nodes of this graph and kept alive by them. Its
  // context is a child of the set's, through which the policy reaches the set-level values.
  auto scope = std::make_shared<PolicyScope>(Context::NewChild(file->Context()), plan.Address, policy.FilePath(),
                                             PolicyTarget{policy.Type(), policy.TargetLabel(), policy.Name()});
  graph::Graph<EvaluationData> g;
  std::vector<const std::string*> keys;  // the plan's node order
  // The 2 is room for the filter and the commit node.
  keys.reserve(plan.Locals.size() + plan.Enforces.size() + 2);
  // The plan built the same graph without error; one here would be a fault of the engine.
  graph::GraphError err;
  auto add = [&](const std::string& key, auto impl) {
    // After the first error nothing more is added, and that error is the one returned. The key is
    // noted all the same, so the positions stay those of the plan.
    if (err.ok()) err = g.AddNode(key, std::move(impl));
    keys.push_back(&key);
  };
  // The order must be that of makePlan: locals, filter, enforce blocks, commit. With one local, a
  // filter and two blocks the positions are 0, 1, 2 and 3, and 4 for the commit.
  for (const PolicyPlan::Local& local : plan.Locals) add(local.Key, std::make_shared<policyScopedLocal>(local.Expr, scope));
  if (plan.Filter) add(plan.FilterKey, std::make_shared<FilterExpression>(policy, plan, scope));
  for (size_t i = 0; i < plan.Enforces.size(); ++i) {
    add(plan.Enforces[i].Key, std::make_shared<EnforceExpression>(policy, plan, static_cast<int>(i), scope));
  }
  add(plan.CommitKey, std::make_shared<policyCommitNode>(plan.Address, scope));
  // Turns positions back into keys. In the example above the filter's edges are (1, 2) and (1, 3),
  // and those to the commit are (2, 4) and (3, 4) if the local is used.
  for (const auto& [from, to] : plan.Edges) {
    if (err.ok()) err = g.Connect(*keys[from], *keys[to]);
  }
  if (!err.ok()) return err.ToStatus();
  return g;
}

}  // namespace runtime
