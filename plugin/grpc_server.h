// GRPCServer: the plugin side's protocol object. It builds the gRPC server
// with the protocol services and the plugins' own, and serves until stopped.
#pragma once

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include <grpcpp/server.h>

#include "common/status.h"
#include "logging/logger.h"
#include "plugin/broker.h"
#include "plugin/chan.h"
#include "plugin/mux_listener.h"
#include "plugin/plugin.h"
#include "plugin/serve.h"
#include "plugin/stream_relay.h"
#include "plugin/tls.h"

namespace plugin {

class BrokerServer;
class ControllerServer;
class StdioServer;

class GRPCServer {
 public:
  // `stdoutFd` and `stderrFd` are the read ends of the redirected standard
  // streams (owned from now on), or -1 when they are not redirected. With
  // `muxer` the host's connections arrive as multiplexed streams.
  GRPCServer(PluginSet plugins, GRPCServerFactory server, std::optional<TLSConfig> tls, int stdoutFd,
             int stderrFd, logging::Logger logger, std::shared_ptr<MuxListener> muxer = nullptr);
  ~GRPCServer();
  GRPCServer(const GRPCServer&) = delete;
  GRPCServer& operator=(const GRPCServer&) = delete;

  // Registers the health, reflection, broker, controller and stdio services
  // and every plugin's services, and starts serving on the Unix socket at
  // `socketPath`; with multiplexing the muxer owns that socket and gRPC
  // serves a private one that every accepted stream is relayed to.
  common::Status Init(const std::string& socketPath);
  // Blocks until Stop or GracefulStop, shuts the server down, closes the
  // broker and sets DoneCh.
  void Serve();
  // Ask Serve to stop: at once (calls in progress are cut) or once calls in
  // progress have finished. Neither waits, so a call may ask.
  void Stop();
  void GracefulStop();

  const Event& DoneCh() const { return doneCh_; }
  const std::shared_ptr<Broker>& broker() const { return broker_; }

 private:
  PluginSet plugins_;
  GRPCServerFactory factory_;
  std::optional<TLSConfig> tls_;
  int stdout_;
  int stderr_;
  logging::Logger logger_;

  std::shared_ptr<BrokerServer> brokerServer_;
  std::shared_ptr<Broker> broker_;
  std::unique_ptr<ControllerServer> controller_;
  std::unique_ptr<StdioServer> stdioServer_;
  std::unique_ptr<grpc::Server> server_;
  std::thread brokerThread_;

  // Multiplexed only: the listener's streams, relayed to gRPC's private socket.
  std::shared_ptr<MuxListener> muxer_;
  std::unique_ptr<PrivateSocketDir> privateDir_;
  std::string privateSocket_;
  StreamRelays relays_;
  std::thread feedThread_;
  void feed();

  Event stopRequested_;
  std::atomic<bool> graceful_{false};
  Event doneCh_;
};

}  // namespace plugin
