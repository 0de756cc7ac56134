// A function plugin that misbehaves on purpose, chosen by the variable
// ZV_TEST_FPLUGIN_MODE: "setup-error" fails its Setup call, "list-error" its
// ListFunctions call, "bad-types" lists a function whose second parameter has
// a malformed type beside a good one, "crash" exits in the middle of a call.
// Otherwise it serves one function, echo(s) = s.
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "policy/plugins/server/function_server.h"
#include "value/function.h"

namespace {

plugins::ServedFunctions echoFunction() {
  value::FunctionSpec spec;
  spec.params = {value::Parameter{.name = "s", .description = "", .type = value::Type::String()}};
  spec.type = value::StaticReturnType(value::Type::String());
  spec.impl = [](std::span<const value::Value> args, const value::Type&) -> value::FuncResult<value::Value> {
    return args[0];
  };
  return {{"echo", plugins::ServedFunction{value::Function(spec), value::Type::String()}}};
}

class Misbehaving final : public protocol::Plugin::Service {
 public:
  explicit Misbehaving(std::string mode) : mode_(std::move(mode)), good_(echoFunction()) {}

  grpc::Status Setup(grpc::ServerContext* ctx, const protocol::PluginSetupRequest* req,
                     protocol::PluginSetupResponse* resp) override {
    if (mode_ == "setup-error") {
      std::fprintf(stderr, "setup refused\n");
      std::fflush(stderr);
      return grpc::Status(grpc::StatusCode::FAILED_PRECONDITION, "no licence");
    }
    return good_.Setup(ctx, req, resp);
  }
  grpc::Status ListFunctions(grpc::ServerContext* ctx, const protocol::ListFunctionsRequest* req,
                             protocol::ListFunctionsResponse* resp) override {
    if (mode_ == "list-error") return grpc::Status(grpc::StatusCode::INTERNAL, "lost the list");
    grpc::Status status = good_.ListFunctions(ctx, req, resp);
    if (mode_ == "bad-types") {
      protocol::Function& bad = (*resp->mutable_functions())["bad"];
      bad.add_parameters()->set_type(R"("string")");
      bad.add_parameters()->set_type(R"(["list"])");
      bad.set_return_type(R"("string")");
    }
    return status;
  }
  grpc::Status ExecuteFunction(grpc::ServerContext* ctx, const protocol::ExecuteFunctionRequest* req,
                               protocol::ExecuteFunctionResponse* resp) override {
    if (mode_ == "crash") _exit(3);
    return good_.ExecuteFunction(ctx, req, resp);
  }

 private:
  const std::string mode_;
  plugins::FunctionServer good_;
};

}  // namespace

int main() {
  const char* mode = std::getenv("ZV_TEST_FPLUGIN_MODE");
  plugins::ServeFunctionPlugin(std::make_shared<Misbehaving>(mode ? mode : ""));
  return 0;
}
