// EchoCallbacks: the callback service a test host offers a plugin through the
// broker; it answers with what it saw.
#pragma once

#include <grpcpp/server_context.h>

#include "proto/callback.grpc.pb.h"

namespace e2e {

class EchoCallbacks final : public proto::CallbackService::Service {
 public:
  grpc::Status GetResources(grpc::ServerContext*, const proto::GetResourcesRequest* request,
                            proto::GetResourcesResponse* response) override {
    response->add_results("host saw " + request->type());
    return grpc::Status::OK;
  }
};

}  // namespace e2e
