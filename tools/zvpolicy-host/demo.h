// RunDemo: the `demo` sub-command of zvpolicy-host, which drives the plugin
// through every step of the protocol and reports each one.
#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace host {

struct DemoOptions {
  std::string PluginPath;
  // Directories whose policy-set subfolders (or themselves, when they hold
  // policy files) are set up; the first also holds the host's fixture.
  std::vector<std::string> PolicyDirs;
  bool MutualTLS = true;
  // Level of the plugin's own log lines ("debug" shows its protocol events).
  std::string LogLevel = "debug";
};

// Returns the process exit code: 0 when every step worked.
int RunDemo(const DemoOptions& options, std::ostream& out);

}  // namespace host
