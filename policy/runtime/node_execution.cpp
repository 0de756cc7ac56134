// What the walker runs for the nodes of the main graph: inputs and locals
// store their values in the policy set's scope; policies expand into their own graph.
#include "common/status.h"
#include "common/textfmt.h"
#include "policy/diagnostics/builder.h"
#include "policy/lang/marks.h"
#include "policy/runtime/eval_messages.h"
#include "policy/runtime/input_expression.h"
#include "policy/runtime/local_expression.h"
#include "policy/runtime/policy_graph.h"
#include "policy/runtime/policy_node.h"
#include "policy/runtime/span_attrs.h"

namespace runtime {
namespace {

using types::EvaluateResult;

// Takes `more` by value and moves its elements out, so a temporary list is appended without
// copying its strings.
void append(tracing::Attributes& to, tracing::Attributes more) {
  to.insert(to.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
}

tracing::Attribute attr(std::string_view key, tracing::AttributeValue v) { return {std::string(key), std::move(v)}; }

// The span key of the first label of a policy of that type.
std::string_view labelAttribute(types::PolicyType type) {
  // Resource policies have no case of their own and take the default.
  switch (type) {
    case types::PolicyType::kProviderPolicy:
      return "policy.provider.type";
    case types::PolicyType::kModulePolicy:
      return "policy.module.source";
    default:
      return "policy.resource.type";
  }
}

tracing::Attributes policySpanAttributes(const PolicyNode& policy) {
  return {attr(evalmsg::kAttrNodeAddress, policy.PolicyAddress()), attr(evalmsg::kAttrPolicyKind, types::String(policy.Type())),
          attr(labelAttribute(policy.Type()), policy.TargetLabel()), attr(evalmsg::kAttrPolicyName, policy.Name())};
}

common::Result<graph::Expansion<EvaluationData>> expandPolicy(const common::Context& ctx,
                                                             const std::shared_ptr<EvaluationData>& data,
                                                             const PolicyNode& policy) {
  // A failure to build the graph returns from here as the error of the Result. On success the new
  // graph runs on the same EvaluationData as the main graph, so both share the inputs, the file
  // diagnostics and the store.
  ASSIGN_OR_RETURN(auto g, buildPolicyGraph(ctx, data, policy));
  return graph::Expansion<EvaluationData>{std::move(g), data};
}

}  // namespace

// ---- inputs

common::Status InputExpression::Execute(const common::Context& ctx, const std::shared_ptr<EvaluationData>& data) const {
  auto [file, diags] = data->getFileData(ctx, Address.File.PolicySetDirPath);
  value::Value v;
  auto given = data->Inputs().find(Address.Input.Name);
  // A supplied input wins over the value resolved at load time. PrepareInput also runs when
  // nothing was supplied and Value is empty; it then gets null and works from the default alone.
  if (given != data->Inputs().end() || Value.IsEmpty()) {
    auto [prepared, prepDiags] = PrepareInput(given != data->Inputs().end() ? given->second.get() : nullptr);
    for (const qcf::DiagnosticPtr& d : prepDiags) {
      // PrepareInput puts the set information only on the errors it makes itself. Those it passes
      // on from the type, the default or the supplied input get it here, together with the result
      // error.
      diagnostics::DiagnosticBuilder b(*d);
      b.WithEvaluateResult(EvaluateResult::kError).WithPolicySetInfo(Address.File);
      diags.Append(b.Build());
    }
    v = std::move(prepared);
  } else {
    v = Value;
    // PrepareInput marks its own result, but a value resolved at load time has not gone through
    // it, so the mark is added here.
    if (Sensitive && !v.HasMark(lang::SensitiveMark())) v = v.Mark(lang::SensitiveMark());
  }
  data->appendFileDiagnostics(diags);
  // A failed preparation stores the empty value. The status stays OK, since problems with an input
  // travel as diagnostics and not as a failure of the walk.
  file->Context()->SetReference(Address.Input, std::move(v));
  return {};
}

tracing::Attributes InputExpression::SpanAttributes() const {
  tracing::Attributes attrs{attr(evalmsg::kAttrNodeAddress, Address.String()),
                            attr(evalmsg::kAttrNodeKindShort, std::string(evalmsg::kKindInput)),
                            attr(evalmsg::kAttrInputName, Address.Input.Name), attr(evalmsg::kAttrInputNullable, Nullable),
                            attr(evalmsg::kAttrInputSensitive, Sensitive)};
  // The source attributes are left out when the input declares no type or no default, as there is
  // no range to give.
  if (Type) append(attrs, sourceLocationAttrs(evalmsg::kAttrInputTypeSource, Type->Range()));
  if (Default) append(attrs, sourceLocationAttrs(evalmsg::kAttrInputDefaultSource, Default->Range()));
  return attrs;
}

std::string InputExpression::SpanNameSuffix() const { return {}; }

// ---- set-level locals

const PreparedExpression& LocalExpression::Prepared() const {
  // Threads may call this at the same time: one parses the references and the others wait for it.
  // The result is not written again, so the returned reference stays valid as long as this node
  // does.
  std::call_once(preparedOnce_, [this] { prepared_.emplace(Expression); });
  return *prepared_;
}

common::Status LocalExpression::Execute(const common::Context& ctx, const std::shared_ptr<EvaluationData>& data) const {
  // A local inside a policy needs that policy's scope, which this node does not have; the policy's
  // own graph wraps it in policyScopedLocal instead. Meeting one here is an error of the walk, so
  // it is returned as a status and not as a diagnostic.
  if (Address.IsPolicyScoped()) {
    return common::Status::Error(common::Sprintf(evalmsg::kUnwrappedPolicyLocal, Address.String()));
  }
  auto [file, diags] = data->getFileData(ctx, Address.File.PolicySetDirPath);
  // The dynamic type demands nothing, so the local keeps whatever type its expression yields.
  Evaluated e = file->Context()->EvaluateExpression(Prepared(), value::Type::DynamicPseudoType());
  diags.Extend(e.Diagnostics);
  data->appendFileDiagnostics(diags);
  // Stored even when the evaluation had errors, so the nodes that depend on this local find an
  // entry for it.
  file->Context()->SetReference(Address.Local, e.Value);
  const tracing::Span& span = ctx.Span();
  // The result attributes are worked out only for a span that is recorded. The count includes the
  // diagnostics that came with the file data.
  if (span.IsRecording()) {
    span.SetAttributes(valueResultAttrs(evalmsg::kAttrLocalResult, e.Value));
    span.SetAttribute(std::string(evalmsg::kAttrLocalDiagnosticsCount), static_cast<int64_t>(diags.size()));
  }
  return {};
}

tracing::Attributes LocalExpression::SpanAttributes() const {
  std::string scope(evalmsg::kScopeFile);
  // Stays the scope when no policy is set in the address. The policy's graph asks this method too,
  // so the policy kinds do occur here.
  if (Address.ResourcePolicy) {
    scope = types::String(types::PolicyType::kResourcePolicy);
  } else if (Address.ProviderPolicy) {
    scope = types::String(types::PolicyType::kProviderPolicy);
  } else if (Address.ModulePolicy) {
    scope = types::String(types::PolicyType::kModulePolicy);
  }
  tracing::Attributes attrs{attr(evalmsg::kAttrNodeAddress, Address.String()),
                            attr(evalmsg::kAttrNodeKindShort, std::string(evalmsg::kKindLocal)),
                            attr(evalmsg::kAttrLocalName, Address.Local.Name), attr(evalmsg::kAttrLocalScope, scope)};
  // Expression must be set; unlike the type and default of an input it is not checked for null.
  append(attrs, sourceLocationAttrs(evalmsg::kAttrLocalExpressionSource, Expression->Range()));
  return attrs;
}

std::string LocalExpression::SpanNameSuffix() const { return {}; }

// ---- policies

#define ZV_POLICY_NODE_OPERATIONS(Policy)                                                                           \
  common::Result<graph::Expansion<EvaluationData>> Policy::Expand(const common::Context& ctx,                       \
                                                                  const std::shared_ptr<EvaluationData>& data) const { \
    return expandPolicy(ctx, data, *this);                                                                           \
  }                                                                                                                  \
  tracing::Attributes Policy::SpanAttributes() const { return policySpanAttributes(*this); }                        \
  std::string Policy::SpanNameSuffix() const { return types::String(Type()); }

// The three methods are virtual and need a definition in each policy class, while the work is done
// by helpers that take any PolicyNode. A new policy class needs a line of its own here.
ZV_POLICY_NODE_OPERATIONS(ResourcePolicy)
ZV_POLICY_NODE_OPERATIONS(ProviderPolicy)
ZV_POLICY_NODE_OPERATIONS(ModulePolicy)

#undef ZV_POLICY_NODE_OPERATIONS

}  // namespace runtime
