#include "plugin/broker_stream.h"

#include <chrono>

namespace plugin {
namespace {

// How often an idle writer looks whether its call has ended.
constexpr auto kPollInterval = std::chrono::milliseconds(100);

common::Status brokerClosed() { return common::Status::Error("broker closed"); }

}  // namespace

grpc::Status BrokerServer::StartStream(grpc::ServerContext* context,
                                       grpc::ServerReaderWriter<ConnInfo, ConnInfo>* stream) {
  Event readDone;
  std::thread writer([&] {
    ConnInfo out;
    while (true) {
      const auto status = send_.RecvFor(out, kPollInterval);
      if (status == Chan<ConnInfo>::RecvStatus::kClosed) return;
      if (status == Chan<ConnInfo>::RecvStatus::kTimeout) {
        if (readDone.IsSet() || context->IsCancelled()) return;
        continue;
      }
      if (!stream->Write(out)) return;
    }
  });
  ConnInfo in;
  while (stream->Read(&in)) {
    if (!recv_.Send(in)) break;
  }
  readDone.Set();
  writer.join();
  // The host opens one stream for the plugin's life: once it ends there is
  // no one left to exchange connection information with.
  Close();
  return grpc::Status::OK;
}

common::Status BrokerServer::Send(const ConnInfo& info) { return send_.Send(info) ? common::OkStatus() : brokerClosed(); }

common::Result<ConnInfo> BrokerServer::Recv() {
  auto info = recv_.Recv();
  if (!info) return brokerClosed();
  return std::move(*info);
}

void BrokerServer::Close() {
  send_.Close();
  recv_.Close();
}

BrokerClient::BrokerClient(const std::shared_ptr<grpc::Channel>& conn)
    : stub_(GRPCBroker::NewStub(conn)), stream_(stub_->StartStream(&context_)) {
  reader_ = std::thread([this] {
    ConnInfo in;
    while (stream_->Read(&in)) {
      if (!recv_.Send(in)) break;
    }
    recv_.Close();
  });
  writer_ = std::thread([this] {
    while (auto out = send_.Recv()) {
      if (!stream_->Write(*out)) break;
    }
    stream_->WritesDone();
  });
}

BrokerClient::~BrokerClient() {
  Close();
  writer_.join();
  reader_.join();
  // Finish after both pumps have stopped; the call was cancelled, so its status is of no interest.
  (void)stream_->Finish();
}

common::Status BrokerClient::Send(const ConnInfo& info) { return send_.Send(info) ? common::OkStatus() : brokerClosed(); }

common::Result<ConnInfo> BrokerClient::Recv() {
  auto info = recv_.Recv();
  if (!info) return brokerClosed();
  return std::move(*info);
}

void BrokerClient::Close() {
  send_.Close();
  recv_.Close();
  context_.TryCancel();
}

}  // namespace plugin
