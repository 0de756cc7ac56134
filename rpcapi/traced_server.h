// tracedGRPCServer: the gRPC server factory the plugin protocol builds its
// server with; every incoming call gets a server span. Used by rpcapi::Command.
#pragma once

#include <memory>

#include <grpcpp/server.h>
#include <grpcpp/server_builder.h>

namespace rpcapi {

// Adds the tracing interceptor to `builder` (replacing any interceptor
// creators set before) and builds and starts the server; null when it cannot start.
std::unique_ptr<grpc::Server> tracedGRPCServer(grpc::ServerBuilder& builder);

}  // namespace rpcapi
