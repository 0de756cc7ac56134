/*
 * Parses the command line of the local policy runner, runs one command and writes its report.
 * RunCommandLine presets the default plugin, lets parse fill a Parsed, opens the output, and
 * passes the options to RunCheck, RunEval or RunTest. Each returns a Report, which Write renders
 * in the chosen format and ExitCode turns into the process result. Unusable arguments or an
 * unwritable output file end the call before a command starts.
 */
#include "tools/zvpolicy-host/runner/cli.h"

#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include "tools/zvpolicy-host/runner/commands.h"
#include "tools/zvpolicy-host/runner/writers.h"

namespace runner {

// main prints this straight after its own usage text, so it begins as a continuation of that
// command list.
const char* const kRunnerUsage =
    "  check DIR...              load the policy sets (Setup only) and print every diagnostic\n"
    "  eval DIR... --plan FILE   evaluate every object of a plan file (docs/runner/plan-file.md)\n"
    "  test DIR...               run the *.policytest.json cases beside the policies\n"
    "\n"
    "Options of check, eval and test:\n"
    "  --format text|json|junit|sarif   report format (default text)\n"
    "  --output FILE                    write the report to FILE instead of standard output\n"
    "  --no-color                       plain text even on a terminal (NO_COLOR does the same)\n"
    "  --strict                         advisory denials fail the run too\n"
    "  --no-progress                    no progress line on standard error\n"
    "\n"
    "Exit codes: 0 nothing denied (check: no errors; test: every case passed), 1 a mandatory\n"
    "policy denies (test: a case failed), 2 errors, setup errors and bad input.\n";

namespace {

constexpr int kUsageError = 2;

// Holds defaults that parse overwrites. Run.PluginPath is preset by the caller, so --plugin
// replaces it and its absence keeps the built-in path.
struct Parsed {
  std::string Command;
  RunOptions Run;
  Format Fmt = Format::kText;
  std::string Output;
  bool NoColor = false;
  ExitPolicy Exit;
};

// Why the arguments are unusable, or empty when they are fine.
std::string parse(const std::vector<std::string>& args, Parsed& p) {
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // Takes whatever argument comes next and advances i past it, so the value isn't read again as
    // a command or directory. Returns false when the option is the last argument.
    auto value = [&](std::string& into) {
      if (i + 1 >= args.size()) return false;
      into = args[++i];
      return true;
    };
    std::string text;
    // A repeated option keeps its last value.
    if (a == "--plugin" || a == "--plan" || a == "--output" || a == "--log-level" || a == "--format") {
      if (!value(text)) return a + " needs a value";
      if (a == "--plugin") p.Run.PluginPath = text;
      if (a == "--plan") p.Run.PlanPath = text;
      if (a == "--output") p.Output = text;
      if (a == "--log-level") p.Run.LogLevel = text;
      if (a == "--format") {
        auto f = FormatFromName(text);
        if (!f) return "unknown format " + text + " (text, json, junit or sarif)";
        p.Fmt = *f;
      }
    } else if (a == "--no-color") {
      p.NoColor = true;
    } else if (a == "--strict") {
      p.Exit.Strict = true;
    } else if (a == "--no-progress") {
      p.Run.Progress = false;
    } else if (a == "--no-mtls") {
      p.Run.MutualTLS = false;
    } else if (a.rfind("--", 0) == 0) {
      return "unknown option " + a;
    } else if (p.Command.empty()) {
      p.Command = a;
    } else {
      p.Run.Dirs.push_back(a);
    }
  }
  // These checks wait until all arguments are read because options may follow the command. An
  // empty command fails here too.
  if (!IsRunnerCommand(p.Command)) return "unknown command " + p.Command;
  if (p.Run.Dirs.empty()) return p.Command + " needs at least one policy-set directory";
  if (p.Command == "eval" && p.Run.PlanPath.empty()) return "eval needs --plan FILE";
  if (p.Command != "eval" && !p.Run.PlanPath.empty()) return "--plan belongs to eval";
  if (p.Run.PluginPath.empty()) return "no plugin executable: give --plugin PATH";
  return "";
}

}  // namespace

// main uses this to pick the runner and parse to validate. RunCommandLine treats whatever isn't
// check or eval as test, so a name added here needs its own branch there.
bool IsRunnerCommand(const std::string& command) {
  return command == "check" || command == "eval" || command == "test";
}

int RunCommandLine(const std::vector<std::string>& args, const std::string& defaultPlugin, std::ostream& out,
                   std::ostream& err) {
  Parsed p;
  p.Run.PluginPath = defaultPlugin;
  if (std::string problem = parse(args, p); !problem.empty()) {
    err << "zvpolicy-host: " << problem << "\n";
    return kUsageError;
  }
  std::ofstream file;
  std::ostream* sink = &out;
  if (!p.Output.empty()) {
    // Opened before the run, so a bad path fails before any policy work. Truncation also means an
    // earlier report is gone even if this run stops early.
    file.open(p.Output, std::ios::binary | std::ios::trunc);
    if (!file) {
      err << "zvpolicy-host: cannot write " << p.Output << "\n";
      return kUsageError;
    }
    sink = &file;
  }
  const Report report = p.Command == "check" ? RunCheck(p.Run) : p.Command == "eval" ? RunEval(p.Run) : RunTest(p.Run);
  // Colours only for people: a terminal, and nobody asked for plain text.
  const bool color = !p.NoColor && p.Output.empty() && std::getenv("NO_COLOR") == nullptr && isatty(STDOUT_FILENO) == 1;
  Write(p.Fmt, report, p.Exit, TextStyle{color}, *sink);
  // Flushed before the error line below, so the report is handed over first.
  sink->flush();
  // A report that goes to a file or is not text still tells the terminal why the run stopped.
  if (!report.Fatal.empty() && (sink != &out || p.Fmt != Format::kText)) err << "zvpolicy-host: " << report.Fatal << "\n";
  return ExitCode(report, p.Exit);
}

}  // namespace runner
