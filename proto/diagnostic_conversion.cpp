/*
 * Turns diagnostics into protobuf messages: plain fields first, then the typed extras found along
 * the Extra chain, then a source snippet cut from the file table, and last the expression values
 * and function name. Errors are treated in two ways. A bad attribute path ends the whole
 * conversion, while an expression value that cannot be converted is dropped so that its diagnostic
 * still gets through.
 */
#include "proto/diagnostic_conversion.h"

#include "policy/diagnostics/extras.h"
#include "proto/paths.h"
#include "qcf/qcfsyntax/eval_extras.h"
#include "valuecodec/value_msgpack.h"

namespace proto {

proto::EvaluateResult FromEvaluateResult(types::EvaluateResult result) {
  switch (result) {
    case types::EvaluateResult::kAllow: return ALLOW_EVALUATE_RESULT;
    case types::EvaluateResult::kUnknown: return UNKNOWN_EVALUATE_RESULT;
    case types::EvaluateResult::kDeny: return DENY_EVALUATE_RESULT;
    case types::EvaluateResult::kError: return ERROR_EVALUATE_RESULT;
    case types::EvaluateResult::kSetupError: return SETUP_ERROR_EVALUATE_RESULT;
  }
  // Reached when the number matches none of the cases, for instance after a cast from an unchecked
  // integer.
  return INVALID_EVALUATE_RESULT;
}

proto::Severity FromSeverity(qcf::DiagnosticSeverity severity) {
  switch (severity) {
    case qcf::DiagnosticSeverity::kError: return ERROR;
    case qcf::DiagnosticSeverity::kWarning: return WARNING;
    // Takes in kInvalid (0) as well as numbers outside the enum.
    default: return INVALID;
  }
}

namespace {

void fromPos(const qcf::Pos& pos, proto::Position* out) {
  out->set_line(pos.Line);
  out->set_column(pos.Column);
  out->set_byte(pos.Byte);
}

}  // namespace

void FromRange(const qcf::Range& range, proto::Range* out) {
  out->set_filename(range.Filename);
  fromPos(range.Start, out->mutable_start());
  fromPos(range.End, out->mutable_end());
}

void FromSnippet(const snippet::DiagnosticSnippet& snippet, proto::Snippet* out) {
  // An empty context is still set, because the field tracks presence and the receiver tells empty
  // from absent.
  if (snippet.Context) out->set_context(*snippet.Context);
  out->set_code(snippet.Code);
  out->set_start_line(snippet.StartLine);
  out->set_highlight_start_offset(snippet.HighlightStartOffset);
  out->set_highlight_end_offset(snippet.HighlightEndOffset);
}

common::Status FromQcfDiagnostic(const qcf::Diagnostic& d, const FileTable& files, proto::Diagnostic* out) {
  out->set_severity(FromSeverity(d.Severity));
  out->set_summary(d.Summary);
  out->set_detail(d.Detail);
  // Created before any extra is looked up, so the policy set is present even when no extra fills
  // it; its name and path are then empty.
  proto::PolicySet* policySet = out->mutable_policy_set();
  if (d.Subject) FromRange(*d.Subject, out->mutable_subject());
  if (d.Context) FromRange(*d.Context, out->mutable_context());
  if (d.Extra != nullptr) {
    if (auto result = qcf::DiagnosticExtra<diagnostics::Result>(d)) {
      out->mutable_result()->set_result(FromEvaluateResult(result->EvaluateResult));
    }
    if (auto attribute = qcf::DiagnosticExtra<diagnostics::Attribute>(d)) {
      RETURN_IF_ERROR(FromValuePath(attribute->Path, out->mutable_attribute()));
    }
    // The set wins over the file: with both in the chain the path comes from PolicySetMeta, and
    // with FileMeta alone the name stays empty.
    if (auto set = qcf::DiagnosticExtra<diagnostics::PolicySetMeta>(d)) {
      policySet->set_name(set->Name);
      policySet->set_path(set->Path);
    } else if (auto file = qcf::DiagnosticExtra<diagnostics::FileMeta>(d)) {
      policySet->set_path(file->Path);
    }
  }
  if (snippet::SnippetPtr s = snippet::Snippet(d, files)) FromSnippet(*s, out->mutable_snippet());
  if (d.Expression != nullptr) FromPolicyValues(snippet::BuildExpressionValues(d), out->mutable_expression_values());
  // The function name is sent only for a diagnostic that carries an evaluation context. This block
  // sits outside the Extra check above because DiagnosticExtra returns null for an empty chain.
  if (d.EvalContext != nullptr) {
    if (auto call = qcf::DiagnosticExtra<qcfsyntax::FunctionCallDiagExtra>(d)) {
      out->set_function_call(call->CalledFunctionName());
    }
  }
  return common::OkStatus();
}

common::Status FromQcfDiagnostics(const qcf::Diagnostics& diags, const FileTable& files,
                                  google::protobuf::RepeatedPtrField<proto::Diagnostic>* out) {
  out->Reserve(out->size() + static_cast<int>(diags.size()));
  for (const qcf::DiagnosticPtr& d : diags) RETURN_IF_ERROR(FromQcfDiagnostic(*d, files, out->Add()));
  return common::OkStatus();
}

common::Status FromPolicyValue(const value::Path& path, const value::Value& v, proto::ExpressionValue* out) {
  RETURN_IF_ERROR(FromValuePath(path, out->mutable_traversal()));
  ASSIGN_OR_RETURN(std::string bytes, valuecodec::MarshalValue(v, value::Type::DynamicPseudoType()));
  out->set_value(std::move(bytes));
  return common::OkStatus();
}

void FromPolicyValues(const std::vector<snippet::ExpressionValue>& values,
                      google::protobuf::RepeatedPtrField<proto::ExpressionValue>* out) {
  for (const snippet::ExpressionValue& ev : values) {
    // Converted in a local first: FromPolicyValue writes the path before it encodes the value, so
    // working directly in the output would leave an entry without a value when encoding fails.
    proto::ExpressionValue converted;
    if (FromPolicyValue(ev.Path, ev.Value, &converted).ok()) *out->Add() = std::move(converted);
  }
}

}  // namespace proto
