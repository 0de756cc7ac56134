/*
 * Turns policy protocol messages into indented, readable text, and JSON attributes into the
 * encoded form a request carries. PrintEvaluation is the outermost printer: it walks policies,
 * then their enforce blocks, and hands nested diagnostics to PrintDiagnostics. Both print source
 * excerpts through printSnippet, and each level passes a deeper indent down. Nothing is kept
 * between calls.
 */
#include "tools/zvpolicy-host/policy_report.h"

#include "valuecodec/value_json.h"
#include "valuecodec/value_msgpack.h"

namespace host {
namespace {

// The snippet's code with the highlighted stretch in brackets, each line indented.
void printSnippet(std::ostream& out, const proto::Snippet& s, const std::string& indent) {
  // Works on a copy, since the brackets are inserted into the text itself.
  std::string code = s.code();
  const auto begin = static_cast<size_t>(std::max<int64_t>(0, s.highlight_start_offset()));
  const auto end = static_cast<size_t>(std::max<int64_t>(0, s.highlight_end_offset()));
  // Offsets count bytes, with the end exclusive: "a = b" with 4 and 5 becomes "a = [b]". Negative
  // offsets were raised to 0 above; a reversed range or one past the end leaves the code unmarked,
  // which also keeps substr from throwing.
  if (begin <= end && end <= code.size()) code = code.substr(0, begin) + "[" + code.substr(begin, end - begin) + "]" + code.substr(end);
  if (s.has_context()) out << indent << "in " << s.context() << "\n";
  int64_t line = s.start_line();
  size_t pos = 0;
  // The <= lets empty code still print one numbered line, and a trailing newline print a last
  // empty one. With start_line 7, "x\ny" gives "7 | x" and "8 | y".
  while (pos <= code.size()) {
    const size_t nl = code.find('\n', pos);
    out << indent << line++ << " | " << code.substr(pos, nl == std::string::npos ? std::string::npos : nl - pos) << "\n";
    if (nl == std::string::npos) break;
    pos = nl + 1;
  }
}

std::string where(const proto::Range& r) {
  return r.filename() + ":" + std::to_string(r.start().line()) + "," + std::to_string(r.start().column());
}

}  // namespace

common::Result<proto::ResourceAttributes> AttributesFromJSON(const std::string& json) {
  ASSIGN_OR_RETURN(value::Value v, valuecodec::DecodeJSON(json));
  // No schema is passed in, so the value is marshalled against the dynamic pseudo-type. Malformed
  // JSON has already returned its error at the decode step.
  ASSIGN_OR_RETURN(std::string raw, valuecodec::MarshalValue(v, value::Type::DynamicPseudoType()));
  proto::ResourceAttributes attrs;
  attrs.set_raw(std::move(raw));
  return attrs;
}

std::string ResultName(proto::EvaluateResult result) {
  switch (result) {
    case proto::ALLOW_EVALUATE_RESULT: return "allow";
    case proto::UNKNOWN_EVALUATE_RESULT: return "unknown";
    case proto::DENY_EVALUATE_RESULT: return "deny";
    case proto::ERROR_EVALUATE_RESULT: return "error";
    case proto::SETUP_ERROR_EVALUATE_RESULT: return "setup_error";
    // Protobuf enums can carry numbers this switch doesn't name, so those need a printable result
    // too.
    default: return "invalid";
  }
}

void PrintDiagnostics(std::ostream& out, const google::protobuf::RepeatedPtrField<proto::Diagnostic>& diags,
                      const std::string& indent) {
  for (const proto::Diagnostic& d : diags) {
    // Every severity other than ERROR, including an unset one, is printed as a warning.
    out << indent << (d.severity() == proto::ERROR ? "error: " : "warning: ") << d.summary();
    if (!d.detail().empty()) out << ": " << d.detail();
    if (d.has_subject()) out << " (" << where(d.subject()) << ")";
    // Reading an unset policy_set yields an empty default message, so the name test also covers a
    // diagnostic without one.
    if (!d.policy_set().name().empty()) out << " [set " << d.policy_set().name() << "]";
    if (d.has_result()) out << " [result " << ResultName(d.result().result()) << "]";
    out << "\n";
    if (d.has_snippet()) printSnippet(out, d.snippet(), indent + "    ");
  }
}

void PrintEvaluation(std::ostream& out, proto::EvaluateResult result,
                     const google::protobuf::RepeatedPtrField<proto::PolicyEvaluationDetail>& details) {
  // The noun is completed by the count: 1 gives "1 policy", 0 or 2 give "0 policies" and "2
  // policies".
  out << "  result: " << ResultName(result) << " (" << details.size() << " polic"
      << (details.size() == 1 ? "y" : "ies") << ")\n";
  for (const proto::PolicyEvaluationDetail& d : details) {
    out << "  - " << d.address() << ": " << ResultName(d.result());
    if (!d.policy_set_name().empty()) out << " (set " << d.policy_set_name();
    if (!d.policy_set_enforcement().empty()) out << ", " << d.policy_set_enforcement();
    if (!d.policy_set_name().empty()) out << ")";
    out << "\n";
    for (const proto::EnforceBlockResult& e : d.enforce_results()) {
      out << "      enforce #" << e.block_index() << ": " << ResultName(e.result())
          << (e.condition_passed() ? ", condition passed" : ", condition failed");
      if (!e.message().empty()) out << ": " << e.message();
      out << "\n";
      if (e.has_snippet()) printSnippet(out, e.snippet(), "          ");
      PrintDiagnostics(out, e.diagnostics(), "        ");
    }
    // These belong to the policy as a whole, so they follow its enforce blocks at a shallower
    // indent than the blocks' own diagnostics.
    PrintDiagnostics(out, d.diagnostics(), "      ");
  }
}

}  // namespace host
