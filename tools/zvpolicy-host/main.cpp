// zvpolicy-host: a small host for the policy plugin. `demo <dir>` starts the
// plugin, walks through the protocol and shows what happened at each step.
#include <signal.h>

#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "tools/zvpolicy-host/demo.h"

namespace {

constexpr const char* kUsage =
    "Usage: zvpolicy-host --plugin <path> [--no-mtls] [--log-level <level>] demo <policy-dir>\n"
    "\n"
    "  demo <policy-dir>   start the plugin, check its handshake and health, use the broker and\n"
    "                      the stdio stream, and shut it down through the controller\n";

}  // namespace

int main(int argc, char** argv) {
  // A plugin that goes away must not take the host with it.
  signal(SIGPIPE, SIG_IGN);
  host::DemoOptions options;
  std::vector<std::string> rest;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if ((arg == "--plugin" || arg == "--log-level") && i + 1 < argc) {
      (arg == "--plugin" ? options.PluginPath : options.LogLevel) = argv[++i];
    } else if (arg == "--no-mtls") {
      options.MutualTLS = false;
    } else if (arg == "-h" || arg == "--help") {
      std::cout << kUsage;
      return 0;
    } else {
      rest.push_back(arg);
    }
  }
  if (options.PluginPath.empty() || rest.size() != 2 || rest[0] != "demo") {
    std::cerr << kUsage;
    return 2;
  }
  options.PolicyDir = rest[1];
  return host::RunDemo(options, std::cout);
}
