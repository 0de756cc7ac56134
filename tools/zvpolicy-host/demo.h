// RunDemo: the `demo` sub-command of zvpolicy-host, which drives the plugin
// through every step of the protocol and reports each one.
#pragma once

#include <ostream>
#include <string>

namespace host {

struct DemoOptions {
  std::string PluginPath;
  std::string PolicyDir;
  bool MutualTLS = true;
  // Level of the plugin's own log lines ("debug" shows its protocol events).
  std::string LogLevel = "debug";
};

// Returns the process exit code: 0 when every step worked.
int RunDemo(const DemoOptions& options, std::ostream& out);

}  // namespace host
