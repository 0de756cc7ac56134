// The plugin side of protocol.Plugin: serves a table of functions of the
// value system, with arguments and results in the value encoding. Used by
// function plugin executables (the example plugin, test plugins).
#pragma once

#include <map>
#include <memory>
#include <string>

#include "common/status.h"
#include "plugin/plugin.h"
#include "protocol/plugin.grpc.pb.h"
#include "value/function.h"
#include "value/type.h"

namespace plugins {

// One served function: its signature and implementation, and the fixed
// return type announced to the host.
struct ServedFunction {
  value::Function Function;
  value::Type ReturnType;
};
using ServedFunctions = std::map<std::string, ServedFunction>;

class FunctionServer final : public protocol::Plugin::Service {
 public:
  explicit FunctionServer(ServedFunctions functions) : functions_(std::move(functions)) {}

  grpc::Status Setup(grpc::ServerContext* context, const protocol::PluginSetupRequest* request,
                     protocol::PluginSetupResponse* response) override;
  grpc::Status ListFunctions(grpc::ServerContext* context, const protocol::ListFunctionsRequest* request,
                             protocol::ListFunctionsResponse* response) override;
  // Decodes the arguments against the parameter types, calls the function
  // and encodes its result; every failure is an error status naming it.
  grpc::Status ExecuteFunction(grpc::ServerContext* context, const protocol::ExecuteFunctionRequest* request,
                               protocol::ExecuteFunctionResponse* response) override;

 private:
  const ServedFunctions functions_;
};

// Serves `service` as a function plugin (the function-plugin cookie and
// protocol version) until the host shuts the plugin down. Ends the process
// like plugin::Serve when it was not started by a host.
void ServeFunctionPlugin(std::shared_ptr<protocol::Plugin::Service> service);
// The same with a FunctionServer over `functions`.
void ServeFunctions(ServedFunctions functions);

}  // namespace plugins
