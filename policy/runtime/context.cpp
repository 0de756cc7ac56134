/*
 * Runs expressions inside nested scopes and turns each result into a value of a wanted type. A
 * scope stores the values of inputs and locals as they are set, and a lookup that misses climbs to
 * the parent. Evaluation gathers the referenced values first, runs the expression in a fresh child
 * of the scope's shared object context, then converts the result and restores its marks. Failures
 * come back as diagnostics carrying an error result, next to an empty value. Stored references are
 * guarded by a shared mutex per scope; the other members are fixed at construction.
 */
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

// An unset value becomes an object without attributes, so `prior_attrs.size` fails as a missing
// attribute and `core::can` of it gives false. The result is a reference and must not outlive `v`.
const value::Value& orEmptyObject(const value::Value& v) { return v.IsEmpty() ? value::EmptyObjectVal() : v; }

std::shared_ptr<const qcf::EvalContext> objectsContext(const std::shared_ptr<const qcf::EvalContext>& functions,
                                                       const value::Value& attrs, const value::Value& meta,
                                                       const value::Value& priorAttrs) {
  // Without a function table the context stands alone, so a scope can be built with null
  // `functions`.
  auto ctx = functions ? functions->NewChild() : std::make_shared<qcf::EvalContext>();
  ctx->Variables = qcf::EvalContext::VariableMap{
      {"meta", orEmptyObject(meta)}, {"attrs", orEmptyObject(attrs)}, {"prior_attrs", orEmptyObject(priorAttrs)}};
  return ctx;
}

}  // namespace

// `objects_` is built from the members, since the parameters have been moved from by then. Members
// are initialized in declaration order, so `objects_` must stay declared after the ones it reads.
Context::Context(ContextPtr parent, std::shared_ptr<const qcf::EvalContext> functions,
                 std::shared_ptr<const framework::File> file, value::Value attrs, value::Value meta,
                 value::Value priorAttrs)
    : parent_(std::move(parent)),
      functions_(std::move(functions)),
      file_(std::move(file)),
      attrs_(std::move(attrs)),
      meta_(std::move(meta)),
      priorAttrs_(std::move(priorAttrs)),
      objects_(objectsContext(functions_, attrs_, meta_, priorAttrs_)) {}

// `references_` is not copied: the new scope starts with none of its own and reaches those of
// `like` only through `parent_`.
Context::Context(ContextPtr parent, const Context& like)
    : parent_(std::move(parent)),
      functions_(like.functions_),
      file_(like.file_),
      attrs_(like.attrs_),
      meta_(like.meta_),
      priorAttrs_(like.priorAttrs_),
      objects_(like.objects_) {}

ContextPtr Context::NewChild(const ContextPtr& parent) {
  // `parent` is dereferenced, so it must not be null. The constructor is private, which rules out
  // std::make_shared here.
  return std::shared_ptr<Context>(new Context(parent, *parent));
}

// The nearest scope wins, so a child's value hides its parent's. True with an empty value means
// the reference was computed and failed; false means that no scope on the way up has it.
std::pair<value::Value, bool> Context::GetReference(const addrs::Referenceable& ref) const {
  {
    std::shared_lock lock(mu_);
    auto it = references_.find(ref);
    if (it != references_.end()) return {it->second, true};
  }
  // The shared lock ended with the block above, so the locks of two scopes are not held together.
  if (parent_ != nullptr) return parent_->GetReference(ref);
  return {value::Value(), false};
}

// A second call for the same reference replaces the value. Storing the empty value is how a
// failure is recorded for later readers.
void Context::SetReference(const addrs::Referenceable& ref, value::Value v) {
  std::unique_lock lock(mu_);
  references_[ref] = std::move(v);
}

Evaluated Context::EvaluateExpression(const PreparedExpression& prepared, const value::Type& want) const {
  const qcf::ExpressionPtr& expr = prepared.Expression;
  Evaluated out;
  std::vector<std::pair<std::string, value::Value>> locals;
  std::vector<std::pair<std::string, value::Value>> inputs;

  for (const auto& [ref, refDiags] : prepared.References) {
    out.Diagnostics.Extend(refDiags);
    // A reference that did not parse has only its diagnostics, already taken over above.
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
      // These need no lookup, because `objects_` already holds their objects.
      continue;
    } else {
      common::Abort(evalmsg::kUnrecognizedReference);
    }
    auto [v, ok] = GetReference(ref->Referenceable);
    // The loop goes on after a missing reference so that all are reported: `local.y + input.z`
    // with neither defined gives two diagnostics.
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
  // Only errors stop here; warnings from reference parsing are kept and evaluation proceeds.
  if (out.Diagnostics.HasErrors()) return out;

  // Each expression evaluation has its own work budget.
  auto ctx = objects_->NewEvaluation();
  value::Value local = value::ObjectVal(std::move(locals));
  value::Value input = value::ObjectVal(std::move(inputs));
  ctx->Variables = qcf::EvalContext::VariableMap{{"local", local}, {"input", input}};

  auto [raw, evalDiags] = expr->Value(ctx.get());
  if (!evalDiags.empty()) {
    // Error texts may quote the values they were given; none of the sensitive ones is shown.
    const value::Value sources[] = {orEmptyObject(attrs_), input, local, orEmptyObject(meta_),
                                    orEmptyObject(priorAttrs_)};
    for (const qcf::DiagnosticPtr& d : lang::RedactSensitiveTexts(evalDiags, sources)) {
      out.Diagnostics.Append(withResult(d, EvaluateResult::kError));
    }
    // With warnings alone the value is still used.
    if (evalDiags.HasErrors()) return out;
  }

  // Marks are taken off at every depth before conversion and put back on the whole result, so `{ p
  // = attrs.password, s = attrs.size }` ends up marked at the top and not inside `p`.
  auto [unmarked, marks] = raw.UnmarkDeep();
  auto converted = value::Convert(unmarked, want);
  // Set only once a value was produced: a failed conversion still returns the context, while an
  // evaluation error returns null.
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
