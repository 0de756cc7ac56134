#include "plugin/broker.h"

#include <unistd.h>

#include <chrono>
#include <climits>
#include <thread>

#include <grpcpp/create_channel.h>
#include <grpcpp/security/credentials.h>

namespace plugin {
namespace {

// How long an announcement waits to be dialled, and a dial for its announcement.
constexpr auto kPendingTimeout = std::chrono::seconds(5);

}  // namespace

common::Result<std::shared_ptr<grpc::Channel>> DialGRPC(const std::string& network, const std::string& address,
                                                        const std::optional<TLSConfig>& tls,
                                                        const std::vector<DialOption>& options) {
  std::string target;
  if (network == "unix") {
    target = "unix:" + address;
  } else if (network == "tcp") {
    target = "dns:///" + address;
  } else {
    return common::Status::Error("unknown address type: " + address);
  }
  DialSettings settings;
  settings.Args.SetMaxReceiveMessageSize(INT_MAX);
  settings.Args.SetMaxSendMessageSize(INT_MAX);
  if (tls) settings.Args.SetSslTargetNameOverride(tls->ServerName);
  if (network == "tcp") settings.Args.SetInt(GRPC_ARG_KEEPALIVE_TIME_MS, 30000);
  for (const auto& option : options) option(settings);
  auto creds = ChannelCredentials(tls);
  if (settings.Interceptors.empty()) return grpc::CreateCustomChannel(target, creds, settings.Args);
  return grpc::experimental::CreateCustomChannelWithInterceptors(target, creds, settings.Args,
                                                                 std::move(settings.Interceptors));
}

BrokeredServer::BrokeredServer(std::unique_ptr<grpc::Server> server, std::string path)
    : server_(std::move(server)), path_(std::move(path)) {}

BrokeredServer::~BrokeredServer() { Stop(); }

void BrokeredServer::Stop() {
  if (!server_) return;
  server_->Shutdown(std::chrono::system_clock::now());
  server_->Wait();
  server_.reset();
  unlink(path_.c_str());
}

Broker::Broker(std::shared_ptr<BrokerStreamer> streamer, std::optional<TLSConfig> tls, UnixSocketConfig socketCfg,
               logging::Logger logger)
    : streamer_(std::move(streamer)),
      tls_(std::move(tls)),
      unixSocketCfg_(std::move(socketCfg)),
      logger_(std::move(logger)) {}

Broker::~Broker() { Close(); }

uint32_t Broker::NextId() { return nextId_.fetch_add(1) + 1; }

common::Result<std::shared_ptr<grpc::Channel>> Broker::Dial(uint32_t id) { return DialWithOptions(id, {}); }

common::Result<std::shared_ptr<grpc::Channel>> Broker::DialWithOptions(uint32_t id,
                                                                       const std::vector<DialOption>& options) {
  std::shared_ptr<Pending> entry = getClientStream(id);
  ConnInfo info;
  if (entry->ch.RecvFor(info, kPendingTimeout) != Chan<ConnInfo>::RecvStatus::kValue) {
    return common::Status::Error("timeout waiting for connection info");
  }
  entry->done.Set();
  // Addresses mean the same on both sides: no translation.
  return DialGRPC(info.network(), info.address(), tls_, options);
}

common::Result<std::unique_ptr<BrokeredServer>> Broker::AcceptAndServe(
    uint32_t id, const std::function<void(grpc::ServerBuilder&)>& registerServices) {
  ASSIGN_OR_RETURN(std::string path, ReserveSocketPath(unixSocketCfg_.SocketDir));
  grpc::ServerBuilder builder;
  builder.AddListeningPort("unix:" + path, ServerCredentials(tls_));
  registerServices(builder);
  std::unique_ptr<grpc::Server> server = builder.BuildAndStart();
  if (!server) return common::Status::Error("listen unix " + path + ": cannot serve");
  auto served = std::make_unique<BrokeredServer>(std::move(server), path);
  RETURN_IF_ERROR(SetSocketGroup(path, unixSocketCfg_.Group));
  ConnInfo info;
  info.set_service_id(id);
  info.set_network("unix");
  info.set_address(path);
  RETURN_IF_ERROR(streamer_->Send(info));
  return served;
}

void Broker::Run() {
  while (true) {
    auto received = streamer_->Recv();
    if (!received.ok()) return;
    ConnInfo& msg = received.value();
    const uint32_t id = msg.service_id();
    if (msg.has_knock() && msg.knock().knock() && !msg.knock().ack()) {
      // A knock request of a multiplexed dial.
      getServerStream(id)->ch.TrySend(std::move(msg));
      continue;
    }
    std::shared_ptr<Pending> entry = getClientStream(id);
    // Never waits: a second announcement while one is pending is dropped.
    entry->ch.TrySend(std::move(msg));
    std::weak_ptr<Broker> self = weak_from_this();
    std::thread([self, id, entry] {
      entry->done.WaitFor(kPendingTimeout);
      if (auto broker = self.lock()) broker->expireClientStream(id, entry);
    }).detach();
  }
}

void Broker::Close() {
  std::call_once(closeOnce_, [this] {
    streamer_->Close();
    doneCh_.Set();
  });
}

std::shared_ptr<Broker::Pending> Broker::getClientStream(uint32_t id) {
  std::lock_guard<std::mutex> lock(mu_);
  auto& entry = clientStreams_[id];
  if (!entry) entry = std::make_shared<Pending>();
  return entry;
}

std::shared_ptr<Broker::Pending> Broker::getServerStream(uint32_t id) {
  std::lock_guard<std::mutex> lock(mu_);
  auto& entry = serverStreams_[id];
  if (!entry) entry = std::make_shared<Pending>();
  return entry;
}

void Broker::expireClientStream(uint32_t id, std::shared_ptr<Pending> entry) {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = clientStreams_.find(id);
  if (it != clientStreams_.end() && it->second == entry) clientStreams_.erase(it);
}

}  // namespace plugin
