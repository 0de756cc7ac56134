/*
 * Answers a host's gRPC requests from a fixed table of functions and sets up the process that
 * serves them. ServeFunctions wraps the table in a FunctionServer, ServeFunctionPlugin puts that
 * service behind the plugin handshake, and ServingKind registers it on the gRPC server being
 * built. The host can then list the signatures and execute functions by name. Both requests read
 * the same table, so the types announced are the ones used to decode arguments and encode results.
 * The table is const, so the handlers need no lock of their own around it.
 */
#include "policy/plugins/server/function_server.h"

#include <vector>

#include "plugin/serve.h"
#include "policy/plugins/handshake.h"
#include "valuecodec/type_json.h"
#include "valuecodec/value_msgpack.h"

namespace plugins {
namespace {

// Failures in this file's handlers share the INVALID_ARGUMENT code, so the message alone tells
// them apart; callers put the function name or argument index in it.
grpc::Status invalid(const std::string& message) { return grpc::Status(grpc::StatusCode::INVALID_ARGUMENT, message); }

// The type is encoded first because it is the only step that can fail: on an error `out` is still
// untouched.
common::Status encodeParameter(const value::Parameter& p, protocol::FunctionParameter& out) {
  ASSIGN_OR_RETURN(std::string type, valuecodec::MarshalType(p.type));
  out.set_name(p.name);
  out.set_type(std::move(type));
  out.set_description(p.description);
  out.set_allow_null(p.allowNull);
  out.set_allow_unknown(p.allowUnknown);
  out.set_allow_dynamic(p.allowDynamicType);
  out.set_allow_marked(p.allowMarked);
  return common::OkStatus();
}

// The plugin kind of a function plugin, serving side.
class ServingKind final : public plugin::Plugin {
 public:
  explicit ServingKind(std::shared_ptr<protocol::Plugin::Service> service) : service_(std::move(service)) {}

  common::Status GRPCServer(std::shared_ptr<plugin::Broker>, grpc::ServerBuilder& server) override {
    // gRPC takes a raw pointer and does not own the service, so service_ must keep it alive for as
    // long as the server runs.
    server.RegisterService(service_.get());
    return common::OkStatus();
  }
  common::Result<plugin::DispensedClientPtr> GRPCClient(const common::Context&, std::shared_ptr<plugin::Broker>,
                                                        std::shared_ptr<grpc::Channel>) override {
    return common::Status::Error("not implemented");
  }

 private:
  std::shared_ptr<protocol::Plugin::Service> service_;
};

}  // namespace

grpc::Status FunctionServer::Setup(grpc::ServerContext*, const protocol::PluginSetupRequest*,
                                   protocol::PluginSetupResponse*) {
  return grpc::Status::OK;
}

grpc::Status FunctionServer::ListFunctions(grpc::ServerContext*, const protocol::ListFunctionsRequest*,
                                           protocol::ListFunctionsResponse* response) {
  for (const auto& [name, served] : functions_) {
    // Indexing the protobuf map creates the entry, which is then filled in place. If a later step
    // fails, the error status is what the host gets, not the half-filled table.
    protocol::Function& fn = (*response->mutable_functions())[name];
    fn.set_description(served.Function.Description());
    for (const value::Parameter& p : served.Function.Params()) {
      if (common::Status st = encodeParameter(p, *fn.add_parameters()); !st.ok()) return invalid(name + ": " + st.message());
    }
    if (const auto& var = served.Function.VarParam()) {
      if (common::Status st = encodeParameter(*var, *fn.mutable_variadic_parameter()); !st.ok()) {
        return invalid(name + ": " + st.message());
      }
    }
    auto ret = valuecodec::MarshalType(served.ReturnType);
    if (!ret.ok()) return invalid(name + ": " + ret.status().message());
    fn.set_return_type(*ret);
  }
  return grpc::Status::OK;
}

grpc::Status FunctionServer::ExecuteFunction(grpc::ServerContext*, const protocol::ExecuteFunctionRequest* request,
                                             protocol::ExecuteFunctionResponse* response) {
  auto it = functions_.find(request->name());
  if (it == functions_.end()) return invalid("unknown function \"" + request->name() + "\"");
  const value::Function& fn = it->second.Function;
  std::vector<value::Value> args;
  for (int i = 0; i < request->arguments_size(); ++i) {
    const size_t index = static_cast<size_t>(i);
    // Fixed parameters come first, then the variadic one takes the rest. With two parameters and a
    // variadic, arguments 0 and 1 use Params and argument 2 onwards uses VarParam; without a
    // variadic, argument 2 gives null and is refused.
    const value::Parameter* param = index < fn.Params().size() ? &fn.Params()[index]
                                    : fn.VarParam()            ? &*fn.VarParam()
                                                               : nullptr;
    if (param == nullptr) return invalid("too many arguments");
    auto arg = valuecodec::UnmarshalValue(request->arguments(i), param->type);
    if (!arg.ok()) return invalid("argument " + std::to_string(i) + ": " + arg.status().message());
    args.push_back(std::move(*arg));
  }
  auto result = fn.Call(args);
  if (!result.ok()) return invalid(result.error().Error());
  // Encoded against the table's ReturnType, the one ListFunctions announced, because the host
  // decodes against that type.
  auto encoded = valuecodec::MarshalValue(result.value(), it->second.ReturnType);
  if (!encoded.ok()) return invalid("result: " + encoded.status().message());
  response->set_result(std::move(*encoded));
  return grpc::Status::OK;
}

void ServeFunctionPlugin(std::shared_ptr<protocol::Plugin::Service> service) {
  plugin::ServeConfig config;
  config.HandshakeConfig = {kProtocolVersion, kCookieKey, kCookieValue};
  // The key is the name under which the host asks for the kind, so both sides take it from
  // handshake.h.
  config.Plugins[kDispenseName] = std::make_shared<ServingKind>(std::move(service));
  plugin::Serve(config);
}

void ServeFunctions(ServedFunctions functions) {
  ServeFunctionPlugin(std::make_shared<FunctionServer>(std::move(functions)));
}

}  // namespace plugins
