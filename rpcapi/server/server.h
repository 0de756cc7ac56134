// Server: the policy plugin object. The protocol calls it to register
// proto.Policy; the rpcapi command calls LogShutdown once serving has ended.
#pragma once

#include <memory>

#include "common/status.h"
#include "logging/logger.h"
#include "plugin/plugin.h"

namespace server {

class GrpcServer;

class Server final : public plugin::Plugin {
 public:
  explicit Server(logging::Logger logger);

  // Creates the GrpcServer over `broker`, keeps it and registers it as proto.Policy.
  common::Status GRPCServer(std::shared_ptr<plugin::Broker> broker, grpc::ServerBuilder& server) override;
  // The policy plugin is never used from the host side: "not implemented".
  common::Result<plugin::DispensedClientPtr> GRPCClient(const common::Context& ctx,
                                                        std::shared_ptr<plugin::Broker> broker,
                                                        std::shared_ptr<grpc::Channel> conn) override;

  // Logs the "plugin stopped" summary.
  void LogShutdown() const;

  // Set by GRPCServer; absent before the protocol registered the plugin.
  std::shared_ptr<server::GrpcServer> GrpcServer;
  logging::Logger Logger;
};

}  // namespace server
