// The SARIF 2.1.0 report: one run of the tool "zvpolicy-host"; rule ids are
// policy addresses, locations come from source ranges and levels from
// enforcement levels (mandatory: error, advisory: warning; errors: error;
// unknown: note). Setup problems use the rule "zvpolicy/setup", failed policy
// tests "zvpolicy/test".
#include <map>

#include <nlohmann/json.hpp>

#include "tools/zvpolicy-host/runner/writers.h"

namespace runner {
namespace {

using nlohmann::ordered_json;

constexpr const char* kSchema = "https://docs.oasis-open.org/sarif/sarif/v2.1.0/errata01/os/schemas/sarif-schema-2.1.0.json";

// Collects rules_ and results_ while it walks the report, then assembles the document from them.
// Neither is reset, so an instance serves for one Build call.
class SarifWriter {
 public:
  explicit SarifWriter(ExitPolicy exitPolicy) : exitPolicy_(exitPolicy) {}

  ordered_json Build(const Report& report) {
    for (const Diagnostic& d : report.SetupDiagnostics) {
      add("zvpolicy/setup", "Problems loading the policy sets", d.Severity == "error" ? "error" : "warning",
          d.Summary + (d.Detail.empty() ? "" : ": " + d.Detail), d.Subject, {});
    }
    for (const ObjectOutcome& o : report.Objects) object(o);
    for (const TestCase& t : report.Tests) {
      if (t.Passed) continue;
      std::string text = t.Name + ":";
      for (const std::string& d : t.Differences) text += "\n- " + d;
      add("zvpolicy/test", "Policy tests that fail", "error", text, SourceRange{t.File, {1, 1}, {1, 1}},
          {{"test", t.Name}});
    }
    // executionSuccessful depends on Fatal alone: a run that ends with 1 for a denial, or 2 for a
    // setup error, still counts as executed.
    ordered_json invocation = {{"executionSuccessful", report.Fatal.empty()},
                               {"exitCode", ExitCode(report, exitPolicy_)}};
    if (!report.Fatal.empty()) {
      invocation["toolExecutionNotifications"] = {{{"level", "error"}, {"message", {{"text", report.Fatal}}}}};
    }
    // The braces matter: the JSON library turns a list of pairs that start with a string into an
    // object and other lists into an array. The extra level around "tool" is what makes "runs" an
    // array with one object.
    return {{"$schema", kSchema},
            {"version", "2.1.0"},
            {"runs",
             {{{"tool", {{"driver", {{"name", "zvpolicy-host"}, {"rules", rules_}}}}},
               {"invocations", {invocation}},
               {"results", results_}}}}};
  }

 private:
  void object(const ObjectOutcome& o) {
    if (!o.CallError.empty()) {
      add("zvpolicy/evaluate", "Evaluation calls that fail", "error", o.Address + ": " + o.CallError, std::nullopt,
          {{"object", o.Address}});
    }
    for (const PolicyOutcome& p : o.Policies) {
      if (p.Result == "allow") continue;
      const std::string level = levelFor(p);
      const ordered_json props = {{"object", o.Address}, {"result", p.Result}, {"enforcementLevel", p.Level}};
      // Remembered so that the end of the loop can tell whether this policy produced a result of
      // its own.
      const size_t before = results_.size();
      for (const EnforceOutcome& e : p.Enforce) {
        if (e.Result == "allow") continue;
        std::optional<SourceRange> where = e.Range;
        std::string text;
        // The first diagnostic with text supplies the message, while the last one with a subject
        // supplies the location, which otherwise stays the block's range.
        for (const Diagnostic& d : e.Diagnostics) {
          if (d.Subject) where = d.Subject;
          if (text.empty()) text = d.Detail.empty() ? d.Summary : d.Detail;
        }
        if (text.empty()) text = e.Message;
        // Last resort when neither diagnostics nor the block have text, for example "enforce block
        // #0: deny".
        if (text.empty()) text = "enforce block #" + std::to_string(e.Index) + ": " + e.Result;
        add(p.Address, p.Address, level, o.Address + ": " + text, where, props);
      }
      for (const Diagnostic& d : p.Diagnostics) {
        if (d.Severity != "error") continue;
        add(p.Address, p.Address, "error", o.Address + ": " + d.Summary + (d.Detail.empty() ? "" : ": " + d.Detail),
            d.Subject, props);
      }
      // Guarantees at least one result for a policy that isn't "allow", even without failing
      // blocks or error diagnostics.
      if (results_.size() == before) add(p.Address, p.Address, level, o.Address + ": " + p.Result, p.Range, props);
    }
  }

  // An advisory denial is a warning until Strict makes it count. Results other than "unknown" and
  // "deny" fall through to "error".
  std::string levelFor(const PolicyOutcome& p) const {
    if (p.Result == "unknown") return "note";
    if (p.Result == "deny") return DenialCounts(p, exitPolicy_) ? "error" : "warning";
    return "error";
  }

  void add(const std::string& ruleId, const std::string& description, const std::string& level,
           const std::string& text, const std::optional<SourceRange>& where, const ordered_json& props) {
    // The size is taken before the insertion, so the first rule gets 0 and the second 1, the
    // positions they take in rules_. A known id keeps its index and its first description.
    auto [it, added] = ruleIndex_.try_emplace(ruleId, ruleIndex_.size());
    if (added) rules_.push_back({{"id", ruleId}, {"shortDescription", {{"text", description}}}});
    ordered_json result = {{"ruleId", ruleId}, {"ruleIndex", it->second}, {"level", level}, {"message", {{"text", text}}}};
    if (where && !where->File.empty()) {
      // SARIF lines and columns start at 1, so an unset 0 is raised to 1.
      ordered_json region = {{"startLine", std::max<int64_t>(1, where->Start.Line)},
                             {"startColumn", std::max<int64_t>(1, where->Start.Column)}};
      if (where->End.Line >= where->Start.Line && where->End.Line > 0) {
        region["endLine"] = where->End.Line;
        region["endColumn"] = std::max<int64_t>(1, where->End.Column);
      }
      result["locations"] = {
          {{"physicalLocation", {{"artifactLocation", {{"uri", where->File}}}, {"region", region}}}}};
    }
    // Callers without properties pass {}, which becomes a null value and counts as empty.
    if (!props.empty()) result["properties"] = props;
    results_.push_back(std::move(result));
  }

  ExitPolicy exitPolicy_;
  // Maps a rule id to its position in rules_; add() must grow both together.
  std::map<std::string, size_t> ruleIndex_;
  ordered_json rules_ = ordered_json::array();
  ordered_json results_ = ordered_json::array();
};

}  // namespace

void WriteSARIF(const Report& report, ExitPolicy exitPolicy, std::ostream& out) {
  out << SarifWriter(exitPolicy).Build(report).dump(2) << "\n";
}

}  // namespace runner
