/*
 * Hands the builder its only interceptor factory before BuildAndStart, because a server keeps the
 * interceptors that were set when it was built.
 */
#include "rpcapi/traced_server.h"

#include <vector>

#include "grpctracing/server_interceptor.h"

namespace rpcapi {

std::unique_ptr<grpc::Server> tracedGRPCServer(grpc::ServerBuilder& builder) {
  std::vector<std::unique_ptr<grpc::experimental::ServerInterceptorFactoryInterface>> creators;
  creators.push_back(grpctracing::NewServerInterceptorFactory());
  builder.experimental().SetInterceptorCreators(std::move(creators));
  return builder.BuildAndStart();
}

}  // namespace rpcapi
