/*
 * Derives the process exit code from a finished report: a fatal failure or a setup error gives 2
 * whatever the command, and after that the command decides.
 */
#include "tools/zvpolicy-host/runner/report.h"

namespace runner {
namespace {

bool isError(const std::string& result) { return result == "error" || result == "setup_error"; }

}  // namespace

bool DenialCounts(const PolicyOutcome& policy, ExitPolicy exitPolicy) {
  // A policy without an enforce block has no level; the engine's default is mandatory.
  return policy.Result == "deny" && (exitPolicy.Strict || policy.Level != "advisory");
}

int CountSetupErrors(const Report& report) {
  int n = 0;
  for (const Diagnostic& d : report.SetupDiagnostics) n += d.Severity == "error" ? 1 : 0;
  return n;
}

int ExitCode(const Report& report, ExitPolicy policy) {
  if (!report.Fatal.empty() || CountSetupErrors(report) > 0) return 2;
  switch (report.Cmd) {
    case Command::kCheck:
      return 0;
    case Command::kEval: {
      bool denied = false;
      // An error returns 2 at once while a denial is only remembered, so a deny in the first
      // object and an error in the third still give 2.
      for (const ObjectOutcome& o : report.Objects) {
        if (isError(o.Result)) return 2;
        for (const PolicyOutcome& p : o.Policies) {
          if (isError(p.Result)) return 2;
          denied = denied || DenialCounts(p, policy);
        }
      }
      return denied ? 1 : 0;
    }
    case Command::kTest:
      // Two passes, so that a failed call in a later case outranks an earlier case that merely
      // missed its expectations.
      for (const TestCase& t : report.Tests) {
        if (!t.Actual.CallError.empty()) return 2;
      }
      for (const TestCase& t : report.Tests) {
        if (!t.Passed) return 1;
      }
      return 0;
  }
  return 2;
}

}  // namespace runner
