// A plugin executable for the protocol tests: it serves through the same
// Serve as zvpolicy-plugin, plus a service whose calls write to the standard
// streams, stay in flight until cancelled, or dial the host through the broker.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include <grpcpp/client_context.h>

#include "plugin/broker.h"
#include "plugin/serve.h"
#include "proto/callback.grpc.pb.h"
#include "rpcapi/version.h"

namespace {

class TestService final : public proto::CallbackService::Service {
 public:
  explicit TestService(std::shared_ptr<plugin::Broker> broker) : broker_(std::move(broker)) {}

  // type "print": writes the attributes to standard output and, prefixed
  // with "err:", to standard error. type "flood": writes a mebibyte to each
  // of them, then the attributes and a line end. type "slow": runs until cancelled.
  // type "dial": dials broker service `evaluation_request_id` and asks it
  // for resources of type "from-plugin".
  grpc::Status GetResources(grpc::ServerContext* context, const proto::GetResourcesRequest* request,
                            proto::GetResourcesResponse* response) override {
    if (request->type() == "print") {
      std::printf("%s\n", request->attributes().c_str());
      std::fflush(stdout);
      std::fprintf(stderr, "err:%s\n", request->attributes().c_str());
      return grpc::Status::OK;
    }
    if (request->type() == "flood") {
      const std::string block(1 << 20, '.');
      for (FILE* stream : {stdout, stderr}) {
        std::fwrite(block.data(), 1, block.size(), stream);
        std::fprintf(stream, "%s\n", request->attributes().c_str());
        std::fflush(stream);
      }
      return grpc::Status::OK;
    }
    if (request->type() == "slow") {
      const auto limit = std::chrono::steady_clock::now() + std::chrono::minutes(1);
      while (!context->IsCancelled() && std::chrono::steady_clock::now() < limit) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
      return grpc::Status(grpc::StatusCode::CANCELLED, "slow call cancelled");
    }
    if (request->type() == "dial") {
      auto conn = broker_->Dial(request->evaluation_request_id());
      if (!conn.ok()) return grpc::Status(grpc::StatusCode::UNKNOWN, conn.status().message());
      grpc::ClientContext ctx;
      ctx.set_deadline(std::chrono::system_clock::now() + std::chrono::seconds(10));
      proto::GetResourcesRequest inner;
      inner.set_type("from-plugin");
      return proto::CallbackService::NewStub(*conn)->GetResources(&ctx, inner, response);
    }
    return grpc::Status(grpc::StatusCode::INVALID_ARGUMENT, "unknown test call");
  }

 private:
  std::shared_ptr<plugin::Broker> broker_;
};

class TestPlugin final : public plugin::Plugin {
 public:
  common::Status GRPCServer(std::shared_ptr<plugin::Broker> broker, grpc::ServerBuilder& server) override {
    service_ = std::make_unique<TestService>(std::move(broker));
    server.RegisterService(service_.get());
    return common::OkStatus();
  }
  common::Result<plugin::DispensedClientPtr> GRPCClient(const common::Context&, std::shared_ptr<plugin::Broker>,
                                                        std::shared_ptr<grpc::Channel>) override {
    return common::Status::Error("not implemented");
  }

 private:
  std::unique_ptr<TestService> service_;
};

}  // namespace

int main() {
  // The log keeps the original standard error, like the real plugin's.
  const int logFd = dup(STDERR_FILENO);
  logging::Logger logger(logging::LoggerOptions{.Name = "test-plugin",
                                                .Level = logging::Level::Trace,
                                                .Output = logging::NewFdWriter(logFd, true),
                                                .JSONFormat = true});
  plugin::ServeConfig config;
  config.HandshakeConfig = {rpcapi::kProtocolVersion, rpcapi::kCookieKey, rpcapi::kCookieValue};
  config.Plugins = {{"test", std::make_shared<TestPlugin>()}};
  config.Logger = logger;
  plugin::Serve(config);
  logger.Info("plugin stopped", "evaluations", int64_t{0});
  // Output after serving (late log flushes, exporters) must neither block
  // nor kill the process, though no one reads the stdio stream any more.
  if (std::getenv("ZV_TEST_WRITE_AFTER_SERVE") != nullptr) {
    const std::string block(size_t{64} * 1024, 'x');
    for (int i = 0; i < 8; ++i) {
      std::fwrite(block.data(), 1, block.size(), stdout);
      std::fflush(stdout);
    }
  }
  return 0;
}
