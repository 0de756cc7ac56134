/*
 * Fills one Report per command in a fixed sequence: check the directories, load the input, start a
 * plugin, then evaluate the objects one by one. PluginRun owns the session with the plugin and
 * turns its answers into outcomes. A non-empty report.Fatal is the shared stop signal: the helpers
 * set it, and the loops look at it after each object and leave early with what was gathered so
 * far. Start must have returned true before Evaluate is called, because it sets the session and
 * the options that Evaluate uses.
 */
#include "tools/zvpolicy-host/runner/commands.h"

#include <chrono>
#include <filesystem>
#include <memory>

#include "rpcapi/version.h"
#include "tools/zvpolicy-host/policy_session.h"
#include "tools/zvpolicy-host/runner/plan.h"
#include "tools/zvpolicy-host/runner/policy_test.h"
#include "tools/zvpolicy-host/runner/progress.h"
#include "tools/zvpolicy-host/runner/wire_report.h"

namespace runner {
namespace {

using Clock = std::chrono::steady_clock;

// The steady clock never goes backwards, so a change of the system time cannot distort a duration.
double secondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// The last non-empty line of the plugin's standard error, for messages about its end.
std::string lastLine(const std::string& text) {
  // Trailing newlines are skipped first: in "a\nb\n\n" the end is index 2, the line begins after
  // the newline at index 1, and the result is "b". Text that is empty or only newlines gives "".
  size_t end = text.find_last_not_of('\n');
  if (end == std::string::npos) return "";
  const size_t begin = text.rfind('\n', end);
  return text.substr(begin == std::string::npos ? 0 : begin + 1, end - (begin == std::string::npos ? 0 : begin + 1) + 1);
}

// One started and set-up plugin; stopped when it goes out of scope.
class PluginRun {
 public:
  // Starts the plugin with `callbacksJSON` as the host's answers and calls
  // Setup with the report's directories; problems go to report.Fatal.
  bool Start(const RunOptions& options, const std::string& callbacksJSON, Report& report) {
    options_ = &options;
    host::Config config;
    config.Path = options.PluginPath;
    config.Handshake = {rpcapi::kProtocolVersion, rpcapi::kCookieKey, rpcapi::kCookieValue};
    config.AutoMTLS = options.MutualTLS;
    config.StartTimeout = options.StartTimeout;
    config.Env = {"ZV_POLICY_LOG_LEVEL=" + options.LogLevel};
    config.Logger = logging::Logger(logging::LoggerOptions{.Name = "zvpolicy-host", .Level = logging::Level::Error});
    auto started = host::PolicySession::Start(std::move(config), callbacksJSON);
    if (!started.ok()) {
      report.Fatal = "cannot start the plugin " + options.PluginPath + ": " + started.status().message();
      return false;
    }
    // The session must be stored before Setup is called, because failure() asks it whether the
    // plugin process has exited.
    session_ = std::move(started).value();
    proto::PolicySetupResponse response;
    const grpc::Status st = session_->Setup(options.Dirs, &response);
    if (!st.ok()) {
      report.Fatal = failure("Setup", st);
      return false;
    }
    // Error diagnostics from Setup do not make Start return false; callers that care must look at
    // them. Each Start on the same report replaces the diagnostics of the one before.
    report.SetupDiagnostics = DiagnosticsFromWire(response.diagnostics());
    return true;
  }

  // Evaluates one object. A failed call is recorded on the outcome; when the
  // plugin has gone, the run cannot go on and report.Fatal says why.
  ObjectOutcome Evaluate(const PlanObject& object, Report& report) {
    ObjectOutcome out;
    out.Kind = KindName(object.Kind);
    out.Address = object.Address;
    grpc::Status st;
    switch (object.Kind) {
      case ObjectKind::kResource: {
        out.Type = object.Resource.resource();
        // The plan's object is const, so the id goes into a copy. Ids start at 1 and rise by one
        // per resource within one plugin run.
        proto::PolicyEvaluateResourceRequest request = object.Resource;
        request.set_evaluation_id(++evaluationId_);
        proto::PolicyEvaluateResourceResponse response;
        st = session_->EvaluateResource(request, &response, options_->CallTimeout);
        if (st.ok()) FillOutcome(response.result(), response.policy_details(), out);
        break;
      }
      case ObjectKind::kProvider: {
        out.Type = object.Provider.provider_type();
        proto::PolicyEvaluateProviderResponse response;
        st = session_->EvaluateProvider(object.Provider, &response);
        if (st.ok()) FillOutcome(response.result(), response.policy_details(), out);
        break;
      }
      case ObjectKind::kModule: {
        out.Type = object.Module.module_source();
        proto::PolicyEvaluateModuleResponse response;
        st = session_->EvaluateModule(object.Module, &response);
        if (st.ok()) FillOutcome(response.result(), response.policy_details(), out);
        break;
      }
    }
    if (!st.ok()) {
      out.Result = "error";
      out.CallError = st.error_message();
      if (pluginGone()) report.Fatal = failure("evaluating " + object.Address, st);
    }
    return out;
  }

 private:
  // Asked only after something failed, because with a live plugin the wait can last the full half
  // second.
  bool pluginGone() {
    // A plugin that dies takes a moment to be reaped after its socket closes.
    return session_->Plugin().Process().Wait(std::chrono::milliseconds(500)).has_value();
  }

  // If the plugin has exited, the message says so and ends with the last line it wrote to standard
  // error; otherwise it carries only the call's own error text.
  std::string failure(const std::string& step, const grpc::Status& st) {
    std::string text = step + " failed: " + st.error_message();
    if (pluginGone()) {
      text = "the plugin exited during " + step + " (" + st.error_message() + ")";
      const std::string last = lastLine(session_->Plugin().Process().Stderr());
      if (!last.empty()) text += "; its last words: " + last;
    }
    return text;
  }

  const RunOptions* options_ = nullptr;  // borrowed; outlives the run
  std::unique_ptr<host::PolicySession> session_;
  uint32_t evaluationId_ = 0;
};

// Directories that do not exist stop the run before the plugin starts.
bool checkDirs(const RunOptions& options, Report& report) {
  // Set before the checks, so that the report names the directories even when one of them is
  // refused.
  report.Dirs = options.Dirs;
  if (options.Dirs.empty()) {
    report.Fatal = "no policy-set directory given";
    return false;
  }
  for (const std::string& dir : options.Dirs) {
    std::error_code ec;
    // The error_code overload does not throw, so a path that cannot be examined is reported like
    // one that is no directory.
    if (!std::filesystem::is_directory(dir, ec)) {
      report.Fatal = "not a directory: " + dir;
      return false;
    }
  }
  return true;
}

}  // namespace

Report RunCheck(const RunOptions& options) {
  Report report;
  report.Cmd = Command::kCheck;
  const Clock::time_point start = Clock::now();
  // The temporary PluginRun is destroyed at the end of this statement, so the plugin's stop is
  // part of the measured time. "{}" supplies no callback answers.
  if (checkDirs(options, report)) PluginRun().Start(options, "{}", report);
  report.Seconds = secondsSince(start);
  return report;
}

Report RunEval(const RunOptions& options) {
  Report report;
  report.Cmd = Command::kEval;
  const Clock::time_point start = Clock::now();
  if (!checkDirs(options, report)) return report;
  // Loaded before the plugin starts: a bad plan then costs no start, and Start needs the plan's
  // callback answers.
  auto plan = LoadPlan(options.PlanPath);
  if (!plan.ok()) {
    report.Fatal = plan.status().message();
    return report;
  }
  PluginRun run;
  if (!run.Start(options, plan->CallbacksJSON, report)) return report;
  Progress progress(stderr, options.Progress, "eval", plan->Objects.size());
  for (const PlanObject& object : plan->Objects) {
    // The outcome is stored before Fatal is looked at, so the object during which the plugin
    // exited still appears in the report.
    report.Objects.push_back(run.Evaluate(object, report));
    progress.Step();
    if (!report.Fatal.empty()) break;
  }
  progress.Finish();
  report.Seconds = secondsSince(start);
  return report;
}

Report RunTest(const RunOptions& options) {
  Report report;
  report.Cmd = Command::kTest;
  const Clock::time_point start = Clock::now();
  if (!checkDirs(options, report)) return report;
  // Every file is read before anything starts, so that a broken one costs no plugin run.
  std::vector<PolicyTestFile> files;
  size_t total = 0;
  for (const std::string& dir : options.Dirs) {
    for (const std::string& path : FindPolicyTestFiles(dir)) {
      auto file = LoadPolicyTestFile(path);
      if (!file.ok()) {
        report.Fatal = file.status().message();
        return report;
      }
      total += file->Cases.size();
      files.push_back(std::move(file).value());
    }
  }
  if (files.empty()) {
    report.Fatal = "no policy tests (*.policytest.json) in the given directories";
    return report;
  }
  Progress progress(stderr, options.Progress, "test", total);
  // One plugin per file: each file brings its own callback answers.
  for (const PolicyTestFile& file : files) {
    PluginRun run;
    // Leaves the loop instead of returning, so that the progress line is finished and the duration
    // recorded.
    if (!run.Start(options, file.CallbacksJSON, report)) break;
    for (const PolicyTestCase& c : file.Cases) {
      const Clock::time_point caseStart = Clock::now();
      TestCase t;
      t.File = DisplayPath(std::filesystem::absolute(file.Path).string());
      t.Name = c.Name;
      t.Actual = run.Evaluate(c.Object, report);
      t.Differences = Differences(c, t.Actual);
      t.Passed = t.Differences.empty();
      t.Seconds = secondsSince(caseStart);
      report.Tests.push_back(std::move(t));
      progress.Step();
      if (!report.Fatal.empty()) break;
    }
    // The break above leaves only the case loop, so Fatal is checked again here. Setup errors stop
    // the run too: the next file's Start would overwrite SetupDiagnostics and they would be lost.
    if (!report.Fatal.empty() || CountSetupErrors(report) > 0) break;
  }
  progress.Finish();
  report.Seconds = secondsSince(start);
  return report;
}

}  // namespace runner
