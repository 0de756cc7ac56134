/*
 * Creates the service object when the plugin protocol asks for it and keeps it, so that the
 * shutdown summary can read its statistics after serving has ended.
 */
#include "rpcapi/server/server.h"

#include "rpcapi/server/grpc_server.h"
#include "rpcapi/server/stats.h"

namespace server {

Server::Server(logging::Logger logger) : Logger(std::move(logger)) {}

common::Status Server::GRPCServer(std::shared_ptr<plugin::Broker> broker, grpc::ServerBuilder& server) {
  GrpcServer = std::make_shared<server::GrpcServer>(std::move(broker), Logger);
  // The builder gets a plain pointer and takes no ownership, so the shared pointer above must
  // outlive the gRPC server.
  server.RegisterService(GrpcServer.get());
  return common::OkStatus();
}

common::Result<plugin::DispensedClientPtr> Server::GRPCClient(const common::Context&,
                                                              std::shared_ptr<plugin::Broker>,
                                                              std::shared_ptr<grpc::Channel>) {
  return common::Status::Error("not implemented");
}

void Server::LogShutdown() const {
  if (GrpcServer) {
    GrpcServer->Stats().logShutdown();
  } else {
    logShutdownWithoutServer(Logger);
  }
}

}  // namespace server
