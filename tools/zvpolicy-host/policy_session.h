// PolicySession: the reference host driving proto.Policy on one started and
// connected plugin, with its fixture callback service announced on the broker.
// Used by the end-to-end tests and the wire benchmark.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "common/status.h"
#include "proto/policy.grpc.pb.h"
#include "tools/zvpolicy-host/callback_service.h"
#include "plugin/client/host.h"

namespace host {

class PolicySession {
 public:
  // Starts `config`'s plugin, connects (checking health) and serves
  // `fixtureJSON` as the callback service.
  static common::Result<std::unique_ptr<PolicySession>> Start(Config config, const std::string& fixtureJSON = "{}");
  ~PolicySession();

  Host& Plugin() { return *host_; }
  FixtureCallbacks& Callbacks() { return *callbacks_; }
  uint32_t CallbackServiceId() const { return callbackId_; }
  proto::Policy::Stub& Policy() { return *stub_; }

  // Setup with these locations and the callback service (or `callbackService` when given).
  grpc::Status Setup(const std::vector<std::string>& locations, proto::PolicySetupResponse* response,
                     std::optional<uint32_t> callbackService = std::nullopt);
  grpc::Status EvaluateResource(const proto::PolicyEvaluateResourceRequest& request,
                                proto::PolicyEvaluateResourceResponse* response,
                                std::chrono::milliseconds timeout = std::chrono::seconds(30));
  grpc::Status EvaluateProvider(const proto::PolicyEvaluateProviderRequest& request,
                                proto::PolicyEvaluateProviderResponse* response);
  grpc::Status EvaluateModule(const proto::PolicyEvaluateModuleRequest& request,
                              proto::PolicyEvaluateModuleResponse* response);

  // Stops the plugin (controller, then kill); its exit code.
  int Stop();

 private:
  PolicySession() = default;

  std::unique_ptr<Host> host_;
  std::unique_ptr<FixtureCallbacks> callbacks_;
  std::unique_ptr<plugin::BrokeredServer> served_;
  uint32_t callbackId_ = 0;
  std::unique_ptr<proto::Policy::Stub> stub_;
};

}  // namespace host
