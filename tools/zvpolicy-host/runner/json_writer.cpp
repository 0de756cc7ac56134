// The JSON report (docs/runner/report.schema.json): every key always present
// (null when a value is absent), policies by address, enforce blocks by index,
// no timings, so that two runs over the same input give the same bytes.
#include <nlohmann/json.hpp>

#include "tools/zvpolicy-host/runner/writers.h"

namespace runner {
namespace {

using nlohmann::ordered_json;

// The return after the switch is reached only by a value outside the enumeration.
const char* commandName(Command c) {
  switch (c) {
    case Command::kCheck: return "check";
    case Command::kEval: return "eval";
    case Command::kTest: return "test";
  }
  return "check";
}

// These fields use an empty string for "absent", which the report shows as null; a
// default-constructed ordered_json is null.
ordered_json orNull(const std::string& s) { return s.empty() ? ordered_json() : ordered_json(s); }

ordered_json rangeJSON(const std::optional<SourceRange>& r) {
  if (!r) return nullptr;
  // The library turns a braced list into an object when each element is a pair that starts with a
  // string. ordered_json keeps the keys in the order written here, so moving a line changes the
  // report's bytes.
  return {{"file", r->File},
          {"start", {{"line", r->Start.Line}, {"column", r->Start.Column}}},
          {"end", {{"line", r->End.Line}, {"column", r->End.Column}}}};
}

ordered_json snippetJSON(const std::optional<Snippet>& s) {
  if (!s) return nullptr;
  // Context is optional, so an empty context stays "" and only a missing one becomes null, unlike
  // the fields that go through orNull.
  return {{"context", s->Context ? ordered_json(*s->Context) : ordered_json()},
          {"code", s->Code},
          {"start_line", s->StartLine},
          {"highlight_start", s->HighlightStart},
          {"highlight_end", s->HighlightEnd}};
}

ordered_json diagnosticsJSON(const std::vector<Diagnostic>& diags) {
  // Starting from an explicit array makes an empty list come out as [] and not as null. The same
  // holds for the other lists in this report.
  ordered_json out = ordered_json::array();
  for (const Diagnostic& d : diags) {
    ordered_json values = ordered_json::array();
    for (const ExpressionValue& v : d.Values) values.push_back({{"reference", v.Reference}, {"value", v.Value}});
    out.push_back({{"severity", d.Severity},
                   {"summary", d.Summary},
                   {"detail", d.Detail},
                   {"range", rangeJSON(d.Subject)},
                   {"snippet", snippetJSON(d.Snip)},
                   {"values", values},
                   {"result", orNull(d.Result)},
                   {"policy_set", orNull(d.PolicySet)},
                   {"function_call", orNull(d.FunctionCall)}});
  }
  return out;
}

ordered_json objectJSON(const ObjectOutcome& o, ExitPolicy exitPolicy) {
  ordered_json policies = ordered_json::array();
  for (const PolicyOutcome& p : o.Policies) {
    ordered_json enforce = ordered_json::array();
    for (const EnforceOutcome& e : p.Enforce) {
      enforce.push_back({{"index", e.Index},
                         {"result", e.Result},
                         {"condition_passed", e.ConditionPassed},
                         {"message", e.Message},
                         {"range", rangeJSON(e.Range)},
                         {"snippet", snippetJSON(e.Snip)},
                         {"diagnostics", diagnosticsJSON(e.Diagnostics)}});
    }
    // fails_run is true for a denial that counts under the given exit policy, and for "error" and
    // "setup_error" whatever that policy is. The same denial can therefore be true in one run and
    // false in another with a different policy.
    policies.push_back({{"address", p.Address},
                        {"result", p.Result},
                        {"enforcement_level", orNull(p.Level)},
                        {"fails_run", DenialCounts(p, exitPolicy) || p.Result == "error" || p.Result == "setup_error"},
                        {"file", p.File},
                        {"range", rangeJSON(p.Range)},
                        {"policy_set", orNull(p.PolicySet)},
                        {"enforce", enforce},
                        {"diagnostics", diagnosticsJSON(p.Diagnostics)}});
  }
  // "error" holds the message of a failed call. RunEval and RunTest leave the policies empty in
  // that case, so it appears together with the result "error" and an empty list.
  return {{"kind", o.Kind},
          {"address", o.Address},
          {"type", o.Type},
          {"result", o.Result},
          {"error", orNull(o.CallError)},
          {"policies", policies}};
}

}  // namespace

// The same exit policy goes to the objects and to ExitCode, so that fails_run and exit_code are
// worked out under one setting. Both lists are written for each command: a check has empty objects
// and tests, and a test puts its outcomes under "actual" in the same form as eval's objects.
void WriteJSON(const Report& report, ExitPolicy exitPolicy, std::ostream& out) {
  ordered_json objects = ordered_json::array();
  for (const ObjectOutcome& o : report.Objects) objects.push_back(objectJSON(o, exitPolicy));
  ordered_json tests = ordered_json::array();
  for (const TestCase& t : report.Tests) {
    tests.push_back({{"file", t.File},
                     {"name", t.Name},
                     {"passed", t.Passed},
                     {"differences", t.Differences},
                     {"actual", objectJSON(t.Actual, exitPolicy)}});
  }
  const ordered_json doc = {{"format_version", 1},
                            {"command", commandName(report.Cmd)},
                            {"dirs", report.Dirs},
                            {"exit_code", ExitCode(report, exitPolicy)},
                            {"error", orNull(report.Fatal)},
                            {"setup_diagnostics", diagnosticsJSON(report.SetupDiagnostics)},
                            {"objects", objects},
                            {"tests", tests}};
  out << doc.dump(2) << "\n";
}

}  // namespace runner
