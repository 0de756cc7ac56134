// TEMPORARY: the build of a tree without the plugin protocol or the policy
// server. The command answers its help but cannot serve; goes away once both
// modules are part of every build.
#include <unistd.h>

#include <memory>

#include "rpcapi/command.h"
#include "rpcapi/logger.h"
#include "rpcapi/version.h"

namespace rpcapi {

namespace {
constexpr const char* kHelp = "rpcapi executes Aegix as an RPC API server";
}  // namespace

std::string Command::Help() const { return kHelp; }
std::string Command::Synopsis() const { return kHelp; }

int Command::Run(const std::vector<std::string>& /*args*/) {
  logging::Logger logger = buildLogger(OriginalStderr());
  logger.Info("plugin starting", "version", kVersion, "protocol", static_cast<int>(kProtocolVersion));
  logger.Error("plugin init error", "error", common::Status::Error("built without the plugin protocol"));
  return 1;
}

cli::CommandFactory CommandFactory() {
  return []() -> common::Result<cli::CommandPtr> { return cli::CommandPtr(std::make_unique<Command>()); };
}

}  // namespace rpcapi
