#include "policy/runtime/context.h"

#include <mutex>
#include <variant>
#include <vector>

#include "common/status.h"
#include "common/textfmt.h"
#include "policy/diagnostics/builder.h"
#include "policy/lang/redaction.h"
#include "policy/runtime/addrs/reference.h"
#include "policy/runtime/eval_messages.h"
#include "value/convert.h"

namespace runtime {
namespace {

using types::EvaluateResult;

qcf::DiagnosticPtr withResult(const qcf::DiagnosticPtr& d, EvaluateResult result) {
  diagnostics::DiagnosticBuilder builder(*d);
  builder.WithEvaluateResult(result);
  return builder.Build();
}

const value::Value& orEmptyObject(const value::Value& v) { return v.IsEmpty() ? value::EmptyObjectVal() : v; }

}  // namespace

Context::Context(ContextPtr parent, std::shared_ptr<const qcf::EvalContext> functions,
                 std::shared_ptr<const framework::File> file, value::Value attrs, value::Value meta,
                 value::Value priorAttrs)
    : parent_(std::move(parent)),
      functions_(std::move(functions)),
      file_(std::move(file)),
      attrs_(std::move(attrs)),
      meta_(std::move(meta)),
      priorAttrs_(std::move(priorAttrs)) {}

ContextPtr Context::NewChild(const ContextPtr& parent) {
  return std::make_shared<Context>(parent, parent->functions_, parent->file_, parent->attrs_, parent->meta_,
                                   parent->priorAttrs_);
}

std::pair<value::Value, bool> Context::GetReference(const addrs::Referenceable& ref) const {
  {
    std::shared_lock lock(mu_);
    auto it = references_.find(ref);
    if (it != references_.end()) return {it->second, true};
  }
  if (parent_ != nullptr) return parent_->GetReference(ref);
  return {value::Value(), false};
}

void Context::SetReference(const addrs::Referenceable& ref, value::Value v) {
  std::unique_lock lock(mu_);
  references_[ref] = std::move(v);
}

Evaluated Context::EvaluateExpression(const qcf::ExpressionPtr& expr, const value::Type& want) const {
  Evaluated out;
  std::vector<std::pair<std::string, value::Value>> locals;
  std::vector<std::pair<std::string, value::Value>> inputs;

  for (const qcf::Traversal& traversal : expr->Variables()) {
    auto [ref, refDiags] = addrs::ParseReference(traversal);
    out.Diagnostics.Extend(refDiags);
    if (!ref) continue;
    const std::string* name = nullptr;
    std::vector<std::pair<std::string, value::Value>>* found = nullptr;
    if (const auto* local = std::get_if<addrs::Local>(&ref->Referenceable)) {
      name = &local->Name;
      found = &locals;
    } else if (const auto* input = std::get_if<addrs::Input>(&ref->Referenceable)) {
      name = &input->Name;
      found = &inputs;
    } else if (std::holds_alternative<addrs::Attrs>(ref->Referenceable) ||
               std::holds_alternative<addrs::PriorAttrs>(ref->Referenceable) ||
               std::holds_alternative<addrs::Meta>(ref->Referenceable)) {
      continue;
    } else {
      common::Abort(evalmsg::kUnrecognizedReference);
    }
    auto [v, ok] = GetReference(ref->Referenceable);
    if (!ok) {
      diagnostics::DiagnosticBuilder missing(*qcf::NewError(
          std::string(evalmsg::kInvalidReference),
          common::Sprintf(evalmsg::kReferenceMissing, addrs::String(ref->Referenceable)), ref->Source));
      missing.WithEvaluateResult(EvaluateResult::kError);
      out.Diagnostics.Append(missing.Build());
      continue;
    }
    // The referenced value failed and was reported where it was computed.
    if (v.IsEmpty()) return out;
    found->emplace_back(*name, std::move(v));
  }
  if (out.Diagnostics.HasErrors()) return out;

  auto ctx = functions_ ? functions_->NewChild() : std::make_shared<qcf::EvalContext>();
  ctx->Variables = qcf::EvalContext::VariableMap{
      {"local", value::ObjectVal(std::move(locals))}, {"input", value::ObjectVal(std::move(inputs))},
      {"meta", orEmptyObject(meta_)},                 {"attrs", orEmptyObject(attrs_)},
      {"prior_attrs", orEmptyObject(priorAttrs_)},
  };

  auto [raw, evalDiags] = expr->Value(ctx.get());
  if (!evalDiags.empty()) {
    // Error texts may quote the values they were given; none of the sensitive ones is shown.
    std::vector<value::Value> sources;
    sources.reserve(ctx->Variables->size());
    for (const auto& [name, v] : *ctx->Variables) sources.push_back(v);
    for (const qcf::DiagnosticPtr& d : lang::RedactSensitiveTexts(evalDiags, sources)) {
      out.Diagnostics.Append(withResult(d, EvaluateResult::kError));
    }
    if (evalDiags.HasErrors()) return out;
  }

  auto [unmarked, marks] = raw.UnmarkDeep();
  auto converted = value::Convert(unmarked, want);
  out.EvalContext = ctx;
  if (!converted.ok()) {
    qcf::Diagnostic d;
    d.Summary = std::string(evalmsg::kUnableToEvaluate);
    d.Detail = common::Sprintf(evalmsg::kUnableToEvaluateDetail, converted.error().Error());
    d.Subject = expr->Range();
    d.Expression = expr;
    d.EvalContext = ctx;
    diagnostics::DiagnosticBuilder builder(std::move(d));
    builder.WithEvaluateResult(EvaluateResult::kError);
    out.Diagnostics.Append(builder.Build());
    return out;
  }
  out.Value = marks.Empty() ? std::move(converted).value() : converted.value().WithMarks(marks);
  return out;
}

}  // namespace runtime
