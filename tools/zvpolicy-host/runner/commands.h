// The runner's commands over the reference host: `check` (Setup only),
// `eval` (every object of a plan file) and `test` (the *.policytest.json
// cases beside the policies). Each starts the real plugin executable, talks to
// it over the real wire, stops it on every path, and returns a Report.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "tools/zvpolicy-host/runner/report.h"

namespace runner {

struct RunOptions {
  std::vector<std::string> Dirs;
  std::string PlanPath;  // eval
  std::string PluginPath;
  bool MutualTLS = true;
  // Level of the plugin's own log lines (they go to standard error); the
  // report already says what a policy author needs.
  std::string LogLevel = "off";
  std::chrono::milliseconds StartTimeout = std::chrono::seconds(20);
  std::chrono::milliseconds CallTimeout = std::chrono::seconds(30);
  // Show a progress line when standard error is a terminal.
  bool Progress = true;
};

Report RunCheck(const RunOptions& options);
Report RunEval(const RunOptions& options);
Report RunTest(const RunOptions& options);

}  // namespace runner
