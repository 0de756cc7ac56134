// GrpcServer: the implementation of proto.Policy that the policy plugin
// object registers: one Setup, then any number of concurrent evaluations.
// Methods it does not implement answer UNIMPLEMENTED.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>

#include "common/context.h"
#include "common/status.h"
#include "logging/logger.h"
#include "plugin/broker.h"
#include "policy/engine.h"
#include "proto/callback.grpc.pb.h"
#include "proto/policy.grpc.pb.h"
#include "qcf/qcfparse/parser.h"
#include "rpcapi/metadata/variable_resolver.h"
#include "rpcapi/server/stats.h"

namespace server {

class GrpcServer final : public proto::Policy::Service {
 public:
  GrpcServer(std::shared_ptr<plugin::Broker> broker, logging::Logger logger);
  ~GrpcServer() override;

  grpc::Status Setup(grpc::ServerContext* context, const proto::PolicySetupRequest* request,
                     proto::PolicySetupResponse* response) override;
  grpc::Status EvaluateResource(grpc::ServerContext* context, const proto::PolicyEvaluateResourceRequest* request,
                                proto::PolicyEvaluateResourceResponse* response) override;
  grpc::Status EvaluateProvider(grpc::ServerContext* context, const proto::PolicyEvaluateProviderRequest* request,
                                proto::PolicyEvaluateProviderResponse* response) override;
  grpc::Status EvaluateModule(grpc::ServerContext* context, const proto::PolicyEvaluateModuleRequest* request,
                              proto::PolicyEvaluateModuleResponse* response) override;

  const std::shared_ptr<plugin::Broker>& broker() const { return broker_; }
  const logging::Logger& Logger() const { return logger_; }
  server::Stats& Stats() { return stats_; }

  // What Setup stores: written once, then only read.
  struct SetupState {
    policy::EnginePtr Policy;
    std::unique_ptr<qcfparse::Parser> Parser;
    std::unique_ptr<metadata::VariableResolver> Resolver;
  };

 private:
  common::Status setup(const common::Context& ctx, const proto::PolicySetupRequest& request,
                       proto::PolicySetupResponse& response);
  struct EvaluationCall;
  template <typename Response, typename EngineCall>
  grpc::Status evaluate(const grpc::ServerContext* sc, const EvaluationCall& call, value::Value meta,
                        EngineCall&& engineCall, Response& response);

  std::shared_ptr<plugin::Broker> broker_;
  logging::Logger logger_;
  server::Stats stats_;

  // Serialises Setup calls; evaluations never take it.
  std::mutex setupMu_;
  // Owned here, published to evaluation threads by the release stores below
  // (they load with acquire and never see a half-built state).
  std::unique_ptr<const SetupState> ownedState_;                     // GUARDED_BY(setupMu_)
  std::shared_ptr<grpc::Channel> callbackConn_;                      // GUARDED_BY(setupMu_)
  std::unique_ptr<proto::CallbackService::StubInterface> ownedCallbackClient_;  // GUARDED_BY(setupMu_)
  std::atomic<const SetupState*> state_{nullptr};
  std::atomic<proto::CallbackService::StubInterface*> callbackClient_{nullptr};
};

}  // namespace server
