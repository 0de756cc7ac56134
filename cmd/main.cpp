// The program entry of zvpolicy-plugin: tracing start-up, the command line,
// tracing shutdown, exit code.
#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

#include "cli/cli.h"
#include "cmd/init_tracing.h"
#include "rpcapi/command.h"
#include "rpcapi/version.h"

int main(int argc, char** argv) {
  // A host that goes away must not kill the plugin through a write to a closed pipe.
  std::signal(SIGPIPE, SIG_IGN);

  cmd::ShutdownFunc shutdown = [](const common::Context&) { return common::OkStatus(); };
  if (auto init = cmd::initTracing(common::Context::Background()); init.ok()) {
    shutdown = *init;
  } else {
    std::fprintf(stderr, "failed to initialize tracing: %s\n", init.status().message().c_str());
  }

  cli::CLI app;
  app.Name = rpcapi::kProgramName;
  app.Version = rpcapi::kVersion;
  app.Args = std::vector<std::string>(argv + 1, argv + argc);
  app.Commands = {{"rpcapi", rpcapi::CommandFactory()}};
  app.HelpFunc = cli::BasicHelpFunc(rpcapi::kProgramName);
  app.Autocomplete = true;
  auto [code, err] = app.Run();
  if (!err.ok()) std::fprintf(stderr, "%s\n", err.message().c_str());

  const common::Context shutdownCtx = common::Context::Background().WithTimeout(std::chrono::seconds(5));
  if (common::Status st = shutdown(shutdownCtx); !st.ok()) {
    std::fprintf(stderr, "tracing shutdown error: %s\n", st.message().c_str());
  }
  return code;
}
