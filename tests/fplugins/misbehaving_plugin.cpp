// A function plugin that misbehaves on purpose, chosen by the variable
// ZV_TEST_FPLUGIN_MODE: "setup-error" fails its Setup call, "list-error" its
// ListFunctions call, "bad-types" lists a function whose second parameter has
// a malformed type beside a good one, "crash" exits in the middle of a call,
// "hang" never answers a call: echo("deadline") answers at once with the
// seconds left until the call's deadline (or "none"), any other call notes
// "hanging" and waits until it is cancelled (noting "cancelled" then) or a
// minute has passed. Notes are lines appended to the file that
// ZV_TEST_FPLUGIN_NOTES names (standard error travels to the host's stdio
// stream, which a function plugin's client does not read).
// Otherwise it serves one function, echo(s) = s.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

#include "policy/plugins/server/function_server.h"
#include "value/function.h"
#include "valuecodec/value_msgpack.h"

namespace {

void note(const char* line) {
  const char* path = std::getenv("ZV_TEST_FPLUGIN_NOTES");
  if (path == nullptr) return;
  if (FILE* f = std::fopen(path, "a")) {
    std::fprintf(f, "%s\n", line);
    std::fclose(f);
  }
}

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
    if (mode_ == "hang") return hang(ctx, req, resp);
    return good_.ExecuteFunction(ctx, req, resp);
  }

 private:
  grpc::Status hang(grpc::ServerContext* ctx, const protocol::ExecuteFunctionRequest* req,
                    protocol::ExecuteFunctionResponse* resp) {
    if (req->arguments_size() == 1 && req->arguments(0).find("deadline") != std::string::npos) {
      const auto deadline = ctx->deadline();
      const std::string left = deadline == std::chrono::system_clock::time_point::max()
                                   ? "none"
                                   : std::to_string(std::chrono::duration_cast<std::chrono::seconds>(
                                                        deadline - std::chrono::system_clock::now())
                                                        .count());
      auto encoded = valuecodec::MarshalValue(value::StringVal(left), value::Type::String());
      if (!encoded.ok()) return grpc::Status(grpc::StatusCode::INTERNAL, encoded.status().message());
      resp->set_result(std::move(*encoded));
      return grpc::Status::OK;
    }
    note("hanging");
    const auto limit = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (!ctx->IsCancelled() && std::chrono::steady_clock::now() < limit) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (ctx->IsCancelled()) note("cancelled");
    return grpc::Status(grpc::StatusCode::UNAVAILABLE, "gave up waiting");
  }

  const std::string mode_;
  plugins::FunctionServer good_;
};

}  // namespace

int main() {
  const char* mode = std::getenv("ZV_TEST_FPLUGIN_MODE");
  plugins::ServeFunctionPlugin(std::make_shared<Misbehaving>(mode ? mode : ""));
  return 0;
}
