/*
 * Copies protobuf diagnostics and evaluation details into the runner's own records. FillOutcome
 * walks the policies and their enforce blocks and uses DiagnosticsFromWire at both levels, which
 * relies on the range, snippet and value helpers. Source file names and policy set paths go
 * through DisplayPath. Optional messages are read only after their has_ check where the record
 * must tell absent from empty.
 */
#include "tools/zvpolicy-host/runner/wire_report.h"

#include <algorithm>
#include <filesystem>

#include <nlohmann/json.hpp>

#include "tools/zvpolicy-host/policy_report.h"
#include "valuecodec/value_json.h"
#include "valuecodec/value_msgpack.h"

namespace runner {
namespace {

// A range without a start or end yields zeros, since protobuf returns a default message for an
// unset one.
SourceRange rangeFromWire(const proto::Range& r) {
  return SourceRange{DisplayPath(r.filename()), {r.start().line(), r.start().column()}, {r.end().line(), r.end().column()}};
}

// The offsets are passed on unchecked; the text writer clamps them to the code.
Snippet snippetFromWire(const proto::Snippet& s) {
  Snippet out;
  if (s.has_context()) out.Context = s.context();
  out.Code = s.code();
  out.StartLine = s.start_line();
  out.HighlightStart = s.highlight_start_offset();
  out.HighlightEnd = s.highlight_end_offset();
  return out;
}

// Values are shown as compact JSON; values JSON cannot carry get a word.
std::string valueText(const std::string& bytes) {
  // Decoding with the dynamic pseudo-type lets the bytes supply the type. The known check comes
  // before the JSON step, and one unknown element inside a collection is enough to show the whole
  // value as unknown.
  auto v = valuecodec::UnmarshalValue(bytes, value::Type::DynamicPseudoType());
  if (!v.ok()) return "(undecodable value)";
  if (!v->IsWhollyKnown()) return "(known after apply)";
  auto text = valuecodec::MarshalJSON(*v, v->Type());
  return text.ok() ? *text : "(value without a JSON form)";
}

}  // namespace

std::string DisplayPath(const std::string& path) {
  // Computed once, on the first call, so a later change of directory has no effect. If the
  // directory cannot be read, the prefix stays empty and paths are returned unchanged.
  static const std::string cwd = [] {
    std::error_code ec;
    const std::string dir = std::filesystem::current_path(ec).string();
    return ec ? std::string() : dir + "/";
  }();
  // The prefix ends in a slash, so with /work/app the path /work/app/p/a becomes p/a, while
  // /work/app2/a is left whole.
  return !cwd.empty() && path.rfind(cwd, 0) == 0 ? path.substr(cwd.size()) : path;
}

std::string ReferenceText(const proto::AttributePath& path) {
  std::string out;
  for (const proto::AttributePath::Step& step : path.steps()) {
    switch (step.selector_case()) {
      case proto::AttributePath::Step::kAttributeName:
        // The dot is left out at the start, so the text never begins with one.
        out += (out.empty() ? "" : ".") + step.attribute_name();
        break;
      case proto::AttributePath::Step::kElementKeyString:
        // dump adds the quotes and escapes quotes and backslashes inside the key.
        out += "[" + nlohmann::json(step.element_key_string()).dump() + "]";
        break;
      case proto::AttributePath::Step::kElementKeyInt:
        out += "[" + std::to_string(step.element_key_int()) + "]";
        break;
      // A step with no selector set still leaves a visible mark, so the reference does not look
      // shorter than it is.
      default:
        out += "[?]";
    }
  }
  return out;
}

std::vector<Diagnostic> DiagnosticsFromWire(const google::protobuf::RepeatedPtrField<proto::Diagnostic>& diags) {
  std::vector<Diagnostic> out;
  for (const proto::Diagnostic& d : diags) {
    Diagnostic r;
    // Only an explicit warning is shown as one; an unset or unfamiliar severity is reported as an
    // error rather than played down.
    r.Severity = d.severity() == proto::WARNING ? "warning" : "error";
    r.Summary = d.summary();
    r.Detail = d.detail();
    if (d.has_subject()) r.Subject = rangeFromWire(d.subject());
    if (d.has_snippet()) r.Snip = snippetFromWire(d.snippet());
    for (const proto::ExpressionValue& v : d.expression_values()) {
      r.Values.push_back({ReferenceText(v.traversal()), valueText(v.value())});
    }
    if (d.has_result()) r.Result = host::ResultName(d.result().result());
    r.PolicySet = d.policy_set().name();
    r.PolicySetPath = DisplayPath(d.policy_set().path());
    r.FunctionCall = d.function_call();
    out.push_back(std::move(r));
  }
  return out;
}

void FillOutcome(proto::EvaluateResult result,
                 const google::protobuf::RepeatedPtrField<proto::PolicyEvaluationDetail>& details,
                 ObjectOutcome& out) {
  // Policies are appended and the list is not cleared first, so the caller should pass a fresh
  // outcome. CallError is left as it was.
  out.Result = host::ResultName(result);
  for (const proto::PolicyEvaluationDetail& d : details) {
    PolicyOutcome p;
    p.Address = d.address();
    p.Result = host::ResultName(d.result());
    p.File = DisplayPath(d.file());
    if (d.has_def_range()) p.Range = rangeFromWire(d.def_range());
    p.PolicySet = d.policy_set_name();
    p.Level = d.policy_set_enforcement();
    for (const proto::EnforceBlockResult& e : d.enforce_results()) {
      EnforceOutcome eo;
      eo.Index = e.block_index();
      eo.Result = host::ResultName(e.result());
      eo.ConditionPassed = e.condition_passed();
      eo.Message = e.message();
      if (e.has_range()) eo.Range = rangeFromWire(e.range());
      if (e.has_snippet()) eo.Snip = snippetFromWire(e.snippet());
      eo.Diagnostics = DiagnosticsFromWire(e.diagnostics());
      p.Enforce.push_back(std::move(eo));
    }
    // Blocks arrive in completion order; reports read best by position.
    std::stable_sort(p.Enforce.begin(), p.Enforce.end(),
                     [](const EnforceOutcome& a, const EnforceOutcome& b) { return a.Index < b.Index; });
    p.Diagnostics = DiagnosticsFromWire(d.diagnostics());
    out.Policies.push_back(std::move(p));
  }
  // Engine order may vary between runs; sorted by address the reports are stable.
  std::stable_sort(out.Policies.begin(), out.Policies.end(),
                   [](const PolicyOutcome& a, const PolicyOutcome& b) { return a.Address < b.Address; });
}

}  // namespace runner
