// Report: what one run of `check`, `eval` or `test` found, independent of the
// output format; every writer (text, JSON, JUnit, SARIF) reads only this, and
// the exit code follows from it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace runner {

struct SourcePos {
  int64_t Line = 0;
  int64_t Column = 0;
};

struct SourceRange {
  std::string File;
  SourcePos Start;
  SourcePos End;
};

// Source lines around a range; the highlight is a byte range in Code.
struct Snippet {
  std::optional<std::string> Context;
  std::string Code;
  int64_t StartLine = 0;
  int64_t HighlightStart = 0;
  int64_t HighlightEnd = 0;
};

// A reference in a failing expression and its value as JSON text
// ("(sensitive value)" arrives already redacted by the plugin).
struct ExpressionValue {
  std::string Reference;
  std::string Value;
};

struct Diagnostic {
  std::string Severity;  // "error" or "warning"
  std::string Summary;
  std::string Detail;
  std::optional<SourceRange> Subject;
  std::optional<Snippet> Snip;
  std::vector<ExpressionValue> Values;
  std::string Result;  // the result the diagnostic imposes; empty when none
  std::string PolicySet;
  std::string PolicySetPath;
  std::string FunctionCall;
};

struct EnforceOutcome {
  int Index = 0;
  std::string Result;
  bool ConditionPassed = false;
  std::string Message;
  std::optional<SourceRange> Range;
  std::optional<Snippet> Snip;
  std::vector<Diagnostic> Diagnostics;
};

struct PolicyOutcome {
  std::string Address;
  std::string Result;
  std::string File;
  std::optional<SourceRange> Range;
  std::string PolicySet;
  // The policy's effective enforcement level; empty when it has no enforce block.
  std::string Level;
  std::vector<EnforceOutcome> Enforce;  // by block index
  std::vector<Diagnostic> Diagnostics;
};

struct ObjectOutcome {
  std::string Kind;     // "resource", "provider", "module"
  std::string Address;  // how the plan names it
  std::string Type;     // resource type, provider type or module source
  std::string Result;   // overall; "error" when the call itself failed
  std::vector<PolicyOutcome> Policies;
  std::string CallError;  // the gRPC error of the call, when it failed
};

struct TestCase {
  std::string File;  // the *.policytest.json file
  std::string Name;
  bool Passed = false;
  // "expected X, got Y" lines, one per difference.
  std::vector<std::string> Differences;
  ObjectOutcome Actual;
  double Seconds = 0;
};

enum class Command { kCheck, kEval, kTest };

struct Report {
  Command Cmd = Command::kCheck;
  std::vector<std::string> Dirs;
  std::vector<Diagnostic> SetupDiagnostics;
  std::vector<ObjectOutcome> Objects;  // eval
  std::vector<TestCase> Tests;         // test
  // A failure that stopped the run (plugin did not start, died, bad input).
  std::string Fatal;
  double Seconds = 0;
};

struct ExitPolicy {
  // Advisory denials fail the run too.
  bool Strict = false;
};

// 0: nothing denied (check: no errors; test: every case passed); 1: a
// mandatory denial (test: a failed case); 2: errors, setup errors, bad input.
int ExitCode(const Report& report, ExitPolicy policy);

// Whether a denial of this policy counts against the run.
bool DenialCounts(const PolicyOutcome& policy, ExitPolicy exitPolicy);

int CountSetupErrors(const Report& report);

}  // namespace runner
