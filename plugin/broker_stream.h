// The two ends of the broker's stream: the plugin side serves
// plugin.GRPCBroker/StartStream, the host side opens that call.
#pragma once

#include <memory>
#include <thread>

#include <grpcpp/channel.h>
#include <grpcpp/client_context.h>

#include "plugin/broker.h"
#include "plugin/chan.h"
#include "plugin/grpc_broker.grpc.pb.h"

namespace plugin {

// Plugin side: the StartStream service, pumping the one call the host opens
// through two unbuffered queues so that only the call's thread touches the stream.
class BrokerServer final : public GRPCBroker::Service, public BrokerStreamer {
 public:
  grpc::Status StartStream(grpc::ServerContext* context,
                           grpc::ServerReaderWriter<ConnInfo, ConnInfo>* stream) override;

  common::Status Send(const ConnInfo& info) override;
  common::Result<ConnInfo> Recv() override;
  void Close() override;

 private:
  Chan<ConnInfo> send_;
  Chan<ConnInfo> recv_;
};

// Host side: opens StartStream on `conn` and pumps it until closed.
class BrokerClient final : public BrokerStreamer {
 public:
  explicit BrokerClient(const std::shared_ptr<grpc::Channel>& conn);
  ~BrokerClient() override;

  common::Status Send(const ConnInfo& info) override;
  common::Result<ConnInfo> Recv() override;
  void Close() override;

 private:
  std::unique_ptr<GRPCBroker::Stub> stub_;
  grpc::ClientContext context_;
  std::unique_ptr<grpc::ClientReaderWriter<ConnInfo, ConnInfo>> stream_;
  Chan<ConnInfo> send_;
  Chan<ConnInfo> recv_;
  std::thread reader_;
  std::thread writer_;
};

}  // namespace plugin
