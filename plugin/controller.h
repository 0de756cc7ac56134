// ControllerServer: the plugin.GRPCController service, through which the host
// shuts the plugin down.
#pragma once

#include <functional>
#include <utility>

#include "plugin/grpc_controller.grpc.pb.h"

namespace plugin {

class ControllerServer final : public GRPCController::Service {
 public:
  // `stop` must not wait for the server: it is called from a running call.
  explicit ControllerServer(std::function<void()> stop) : stop_(std::move(stop)) {}

  grpc::Status Shutdown(grpc::ServerContext*, const Empty*, Empty*) override {
    stop_();
    return grpc::Status::OK;
  }

 private:
  std::function<void()> stop_;
};

}  // namespace plugin
