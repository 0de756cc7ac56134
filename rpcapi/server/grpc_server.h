// GrpcServer: the implementation of proto.Policy that the policy plugin
// object registers. Methods it does not implement answer UNIMPLEMENTED.
#pragma once

#include <memory>

#include "logging/logger.h"
#include "plugin/broker.h"
#include "proto/policy.grpc.pb.h"
#include "rpcapi/server/stats.h"

namespace server {

class GrpcServer final : public proto::Policy::Service {
 public:
  GrpcServer(std::shared_ptr<plugin::Broker> broker, logging::Logger logger);

  const std::shared_ptr<plugin::Broker>& broker() const { return broker_; }
  const logging::Logger& Logger() const { return logger_; }
  server::Stats& Stats() { return stats_; }

 private:
  std::shared_ptr<plugin::Broker> broker_;
  logging::Logger logger_;
  server::Stats stats_;
};

}  // namespace server
