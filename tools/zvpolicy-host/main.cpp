// zvpolicy-host: a small host for the policy plugin. `demo <dir>` starts the
// plugin, walks through the protocol and shows what happened at each step;
// `check`, `eval` and `test` are the local policy runner (runner/).
#include <signal.h>

#include <iostream>
#include <string>
#include <vector>

#include "tools/zvpolicy-host/demo.h"
#include "tools/zvpolicy-host/runner/cli.h"

#ifndef ZV_DEFAULT_PLUGIN_PATH
#define ZV_DEFAULT_PLUGIN_PATH ""
#endif

namespace {

constexpr const char* kUsage =
    "Usage: zvpolicy-host [--plugin <path>] [--no-mtls] [--log-level <level>] <command> ...\n"
    "\n"
    "  demo <policy-dir>         start the plugin, check its handshake and health, use the broker and\n"
    "                            the stdio stream, and shut it down through the controller\n";

int runDemo(const std::vector<std::string>& args) {
  host::DemoOptions options;
  options.PluginPath = ZV_DEFAULT_PLUGIN_PATH;
  std::vector<std::string> rest;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if ((arg == "--plugin" || arg == "--log-level") && i + 1 < args.size()) {
      (arg == "--plugin" ? options.PluginPath : options.LogLevel) = args[++i];
    } else if (arg == "--no-mtls") {
      options.MutualTLS = false;
    } else {
      rest.push_back(arg);
    }
  }
  if (options.PluginPath.empty() || rest.size() < 2) {
    std::cerr << kUsage << runner::kRunnerUsage;
    return 2;
  }
  options.PolicyDirs.assign(rest.begin() + 1, rest.end());
  return host::RunDemo(options, std::cout);
}

}  // namespace

int main(int argc, char** argv) {
  // A plugin that goes away must not take the host with it.
  signal(SIGPIPE, SIG_IGN);
  const std::vector<std::string> args(argv + 1, argv + argc);
  for (const std::string& arg : args) {
    if (arg == "-h" || arg == "--help") {
      std::cout << kUsage << runner::kRunnerUsage;
      return 0;
    }
    if (arg == "demo") return runDemo(args);
    if (runner::IsRunnerCommand(arg)) return runner::RunCommandLine(args, ZV_DEFAULT_PLUGIN_PATH, std::cout, std::cerr);
  }
  std::cerr << kUsage << runner::kRunnerUsage;
  return 2;
}
