// The JUnit XML report, in the common subset that CI systems read
// (testsuites > testsuite > testcase with failure, error and system-out).
// eval: a suite per object and a case per policy; test: a suite per test
// file and a case per test case; check: a case per policy-set directory.
#include <sstream>
#include <vector>

#include "tools/zvpolicy-host/runner/writers.h"

namespace runner {
namespace {

// Serves attribute values as well as element text, which is why both kinds of quotes are replaced.
// Working character by character keeps the inserted entities from being escaped again: a<b becomes
// a&lt;b.
std::string escape(const std::string& s) {
  std::string out;
  for (char c : s) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&apos;"; break;
      // The cast matters where char is signed: bytes of multi-byte UTF-8 characters would be
      // negative, count as less than 0x20 and turn into question marks.
      default:
        // XML 1.0 allows no control characters other than tab and line ends.
        if (static_cast<unsigned char>(c) < 0x20 && c != '\t' && c != '\n' && c != '\r') {
          out += "?";
        } else {
          out += c;
        }
    }
  }
  return out;
}

// Filled by position in braces below, so the order of the fields must not change. The functions
// here set at most one of Failure and Error.
struct Case {
  std::string ClassName;
  std::string Name;
  std::string Failure;  // message; empty when none
  std::string Error;
  std::string Body;     // failure or error text, else system-out
};

struct Suite {
  std::string Name;
  std::vector<Case> Cases;
};

// Without a newline find returns npos, and substr then yields the whole string.
std::string firstLine(const std::string& s) { return s.substr(0, s.find('\n')); }

// The policy-set path decides when there is one; the file of the range is consulted only without
// it. A diagnostic with neither belongs to no directory.
bool underDir(const Diagnostic& d, const std::string& dir) {
  if (!d.PolicySetPath.empty()) return d.PolicySetPath == dir;
  return d.Subject && d.Subject->File.rfind(dir, 0) == 0;
}

// Shares the diagnostics out so that each lands in exactly one case: the first directory that
// claims it, or else the catch-all. Always returns a single suite, on which WriteJUnit relies.
std::vector<Suite> checkSuites(const Report& report) {
  Suite suite{"check", {}};
  std::vector<bool> placed(report.SetupDiagnostics.size(), false);
  auto caseFor = [&](const std::string& name, auto belongs) {
    Case c{"check", name, "", "", ""};
    int errors = 0;
    for (size_t i = 0; i < report.SetupDiagnostics.size(); ++i) {
      const Diagnostic& d = report.SetupDiagnostics[i];
      if (placed[i] || !belongs(d)) continue;
      placed[i] = true;
      c.Body += DiagnosticAsText(d);
      // The first error's summary becomes the message, and with three errors it turns into "3
      // errors, the first: ...". Other severities only add to the body, so such a case still
      // passes.
      if (d.Severity == "error" && errors++ == 0) c.Failure = d.Summary;
    }
    if (errors > 1) c.Failure = std::to_string(errors) + " errors, the first: " + c.Failure;
    return c;
  };
  for (const std::string& dir : report.Dirs) {
    suite.Cases.push_back(caseFor(dir, [&](const Diagnostic& d) { return underDir(d, dir); }));
  }
  // Must come after the directories, because it takes whatever is not yet placed.
  Case rest = caseFor("other diagnostics", [](const Diagnostic&) { return true; });
  if (!rest.Body.empty()) suite.Cases.push_back(rest);
  return {suite};
}

std::vector<Suite> evalSuites(const Report& report, ExitPolicy exitPolicy) {
  std::vector<Suite> suites;
  for (const ObjectOutcome& o : report.Objects) {
    Suite s{o.Kind + " " + o.Address, {}};
    // A failed call has no policies to show, so a case named "evaluate" carries the error.
    if (!o.CallError.empty()) s.Cases.push_back({o.Address, "evaluate", "", o.CallError, o.CallError});
    for (const PolicyOutcome& p : o.Policies) {
      Case c{o.Address, p.Address, "", "", PolicyAsText(p, exitPolicy)};
      if (p.Result == "error" || p.Result == "setup_error") {
        c.Error = p.Address + ": " + p.Result;
      } else if (DenialCounts(p, exitPolicy)) {
        c.Failure = p.Address + ": deny";
        for (const EnforceOutcome& e : p.Enforce) {
          for (const Diagnostic& d : e.Diagnostics) {
            // The comparison with the generic text tells whether a message was already found, so
            // the first non-empty detail of a denying block wins.
            if (e.Result == "deny" && !d.Detail.empty() && c.Failure == p.Address + ": deny") c.Failure = d.Detail;
          }
        }
      }
      s.Cases.push_back(std::move(c));
    }
    suites.push_back(std::move(s));
  }
  return suites;
}

std::vector<Suite> testSuites(const Report& report, ExitPolicy exitPolicy) {
  std::vector<Suite> suites;
  for (const TestCase& t : report.Tests) {
    // Only the last suite is compared, so the cases of one file must follow each other, as RunTest
    // stores them.
    if (suites.empty() || suites.back().Name != t.File) suites.push_back({t.File, {}});
    Case c{t.File, t.Name, "", "", ""};
    if (!t.Actual.CallError.empty()) {
      c.Error = t.Actual.CallError;
      c.Body = t.Actual.CallError;
    } else if (!t.Passed) {
      // Needs at least one difference; RunTest sets Passed to false only when there is one.
      c.Failure = t.Differences.front();
      for (const std::string& d : t.Differences) c.Body += "- " + d + "\n";
      c.Body += "what the plugin answered:\n" + ObjectAsText(t.Actual, exitPolicy);
    }
    suites.back().Cases.push_back(std::move(c));
  }
  return suites;
}

}  // namespace

void WriteJUnit(const Report& report, ExitPolicy exitPolicy, std::ostream& out) {
  std::vector<Suite> suites;
  switch (report.Cmd) {
    case Command::kCheck: suites = checkSuites(report); break;
    case Command::kEval: suites = evalSuites(report, exitPolicy); break;
    case Command::kTest: suites = testSuites(report, exitPolicy); break;
  }
  // A run that was cut short gets an error case of its own, so that the cases finished before it
  // do not read as a full success.
  if (!report.Fatal.empty()) suites.push_back({"zvpolicy-host", {{"zvpolicy-host", "run", "", report.Fatal, report.Fatal}}});
  // For check, the main suite already holds these diagnostics. For the other commands they go
  // first, under the name "setup".
  if (report.Cmd != Command::kCheck && CountSetupErrors(report) > 0) {
    auto setup = checkSuites(report);
    setup.front().Name = "setup";
    suites.insert(suites.begin(), setup.front());
  }

  // The totals stand in the opening tag, so the suites must be complete, with the added ones,
  // before anything is written.
  size_t tests = 0, failures = 0, errors = 0;
  for (const Suite& s : suites) {
    for (const Case& c : s.Cases) {
      ++tests;
      failures += c.Failure.empty() ? 0 : 1;
      errors += c.Error.empty() ? 0 : 1;
    }
  }
  const char* command = report.Cmd == Command::kCheck ? "check" : report.Cmd == Command::kEval ? "eval" : "test";
  out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  out << "<testsuites name=\"zvpolicy-host " << command << "\" tests=\"" << tests << "\" failures=\"" << failures
      << "\" errors=\"" << errors << "\">\n";
  for (const Suite& s : suites) {
    size_t sf = 0, se = 0;
    for (const Case& c : s.Cases) {
      sf += c.Failure.empty() ? 0 : 1;
      se += c.Error.empty() ? 0 : 1;
    }
    out << "  <testsuite name=\"" << escape(s.Name) << "\" tests=\"" << s.Cases.size() << "\" failures=\"" << sf
        << "\" errors=\"" << se << "\" skipped=\"0\">\n";
    for (const Case& c : s.Cases) {
      out << "    <testcase classname=\"" << escape(c.ClassName) << "\" name=\"" << escape(c.Name) << "\"";
      // The element is closed here without a child, so a case with an Error or Failure must also
      // have a Body.
      if (c.Body.empty()) {
        out << "/>\n";
        continue;
      }
      out << ">\n";
      if (!c.Error.empty()) {
        // The attribute gets just the first line, because XML parsers turn line breaks in
        // attributes into spaces; the full text goes into the element.
        out << "      <error message=\"" << escape(firstLine(c.Error)) << "\" type=\"error\">" << escape(c.Body)
            << "</error>\n";
      } else if (!c.Failure.empty()) {
        out << "      <failure message=\"" << escape(firstLine(c.Failure)) << "\" type=\"failure\">"
            << escape(c.Body) << "</failure>\n";
      } else {
        out << "      <system-out>" << escape(c.Body) << "</system-out>\n";
      }
      out << "    </testcase>\n";
    }
    out << "  </testsuite>\n";
  }
  out << "</testsuites>\n";
}

}  // namespace runner
