// Plugin: an object of a plugin set. On the plugin side it registers its gRPC
// services on the protocol's server; on the host side it wraps a connection.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <utility>

#include <grpcpp/channel.h>
#include <grpcpp/server_builder.h>

#include "common/context.h"
#include "common/status.h"

namespace plugin {

class Broker;

// What a plugin gives the host to call it through, usually a gRPC stub. The
// host knows which kind it dispensed and takes the stub back as StubClient<Stub>.
class DispensedClient {
 public:
  virtual ~DispensedClient() = default;
};

template <typename Stub>
class StubClient final : public DispensedClient {
 public:
  explicit StubClient(std::unique_ptr<Stub> stub) : stub_(std::move(stub)) {}
  Stub& stub() const { return *stub_; }

 private:
  std::unique_ptr<Stub> stub_;
};

using DispensedClientPtr = std::shared_ptr<DispensedClient>;

class Plugin {
 public:
  virtual ~Plugin() = default;

  // Registers this plugin's services on the server being built. The service
  // objects must stay alive until the server has shut down.
  virtual common::Status GRPCServer(std::shared_ptr<Broker> broker, grpc::ServerBuilder& server) = 0;
  // Host side: the object through which the host calls this plugin over `conn`.
  virtual common::Result<DispensedClientPtr> GRPCClient(const common::Context& ctx, std::shared_ptr<Broker> broker,
                                                        std::shared_ptr<grpc::Channel> conn) = 0;

  // The two sides of the older stream protocol, which is never negotiated here.
  virtual common::Status NetRPCServer() { return common::Status::Error("net/rpc plugin protocol not supported"); }
  virtual common::Status NetRPCClient() { return common::Status::Error("net/rpc plugin protocol not supported"); }
};

// Plugin name → plugin object.
using PluginSet = std::map<std::string, std::shared_ptr<Plugin>>;

}  // namespace plugin
