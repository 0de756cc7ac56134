// Serve: the plugin side of the plugin process protocol, from the cookie check
// and handshake line to serving until the host shuts the plugin down.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include <grpcpp/server.h>
#include <grpcpp/server_builder.h>

#include "common/status.h"
#include "logging/logger.h"
#include "plugin/plugin.h"
#include "plugin/tls.h"

namespace plugin {

struct HandshakeConfig {
  unsigned ProtocolVersion = 0;  // the application protocol version
  std::string MagicCookieKey;
  std::string MagicCookieValue;
};

// Creates the gRPC server from a builder that already holds the listening
// port, its credentials and every service; the factory adds its own options
// (interceptors, stats) and builds. Unset: builder.BuildAndStart().
using GRPCServerFactory = std::function<std::unique_ptr<grpc::Server>(grpc::ServerBuilder& builder)>;

struct ServeConfig {
  plugin::HandshakeConfig HandshakeConfig;
  // Returns the TLS configuration to serve with; unset in this program.
  std::function<common::Result<TLSConfig>()> TLSProvider;
  PluginSet Plugins;
  // Protocol version → plugin set, for plugins speaking several versions; unset here.
  std::map<int, PluginSet> VersionedPlugins;
  GRPCServerFactory GRPCServer;
  // Unset: level Trace, JSON on standard error.
  std::optional<logging::Logger> Logger;
  // Skips the cookie check, the stream redirection and the signal watcher.
  bool Test = false;
};

// Runs the plugin side until the host shuts it down and returns. Ends the
// process with exit code 1 when the cookie is missing or wrong (and when the
// standard stream pipes cannot be created).
void Serve(const ServeConfig& config);

}  // namespace plugin
