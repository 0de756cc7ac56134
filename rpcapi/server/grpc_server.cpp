#include "rpcapi/server/grpc_server.h"

namespace server {

GrpcServer::GrpcServer(std::shared_ptr<plugin::Broker> broker, logging::Logger logger)
    : broker_(std::move(broker)), logger_(std::move(logger)), stats_(logger_) {}

}  // namespace server
