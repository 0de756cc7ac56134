/*
 * Runs the policy server as a plugin: one logger is built first and shared by the server and the
 * plugin layer, then Serve takes over until the session ends.
 */
#include "rpcapi/command.h"

#include <memory>

#include "plugin/serve.h"
#include "rpcapi/logger.h"
#include "rpcapi/server/server.h"
#include "rpcapi/traced_server.h"
#include "rpcapi/version.h"

namespace rpcapi {

namespace {
constexpr const char* kHelp = "rpcapi executes Aegix as an RPC API server";
}  // namespace

std::string Command::Help() const { return kHelp; }
std::string Command::Synopsis() const { return kHelp; }

int Command::Run(const std::vector<std::string>& /*args*/) {
  // OriginalStderr has to be called before Serve, since it duplicates whatever descriptor 2 is at
  // its first call.
  logging::Logger logger = buildLogger(OriginalStderr());
  logger.Info("plugin starting", "version", kVersion, "protocol", static_cast<int>(kProtocolVersion));

  auto policyServer = std::make_shared<server::Server>(logger);

  plugin::ServeConfig config;
  config.HandshakeConfig = plugin::HandshakeConfig{
      .ProtocolVersion = kProtocolVersion,
      .MagicCookieKey = kCookieKey,
      .MagicCookieValue = kCookieValue,
  };
  config.Plugins = {{"policy", policyServer}};
  config.GRPCServer = tracedGRPCServer;
  config.Logger = logger;
  // The local policyServer pointer keeps the server alive for LogShutdown afterwards.
  plugin::Serve(config);

  policyServer->LogShutdown();
  return 0;
}

cli::CommandFactory CommandFactory() {
  return []() -> common::Result<cli::CommandPtr> { return cli::CommandPtr(std::make_unique<Command>()); };
}

}  // namespace rpcapi
