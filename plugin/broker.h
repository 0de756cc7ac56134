// Broker: the connection broker of the plugin process protocol (both roles).
// Each side announces services it serves under numeric ids and dials the other's.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <grpcpp/channel.h>
#include <grpcpp/server.h>
#include <grpcpp/server_builder.h>
#include <grpcpp/support/channel_arguments.h>
#include <grpcpp/support/client_interceptor.h>

#include "common/mutex.h"
#include "common/status.h"
#include "logging/logger.h"
#include "plugin/chan.h"
#include "plugin/grpc_broker.pb.h"
#include "plugin/mux_listener.h"
#include "plugin/stream_relay.h"
#include "plugin/tls.h"
#include "plugin/unix_socket.h"

namespace plugin {

// The broker's view of its one stream; the plugin side wraps the served
// StartStream call, the host side the call it opened.
class BrokerStreamer {
 public:
  virtual ~BrokerStreamer() = default;
  // Both fail with "broker closed" once the streamer is closed.
  virtual common::Status Send(const ConnInfo& info) = 0;
  virtual common::Result<ConnInfo> Recv() = 0;
  virtual void Close() = 0;
};

// What a dial option may change before the channel is created.
struct DialSettings {
  grpc::ChannelArguments Args;
  std::vector<std::unique_ptr<grpc::experimental::ClientInterceptorFactoryInterface>> Interceptors;
};
using DialOption = std::function<void(DialSettings&)>;

// A gRPC client connection of the protocol: TLS from `tls` when present
// (plain otherwise), message sizes unlimited, then the caller's options.
// Network "unix" or "tcp"; another fails with "unknown address type: %s".
common::Result<std::shared_ptr<grpc::Channel>> DialGRPC(const std::string& network,
                                                        const std::string& address,
                                                        const std::optional<TLSConfig>& tls,
                                                        const std::vector<DialOption>& options = {});

// Host side with multiplexing: connects once to the plugin's socket at
// `address`, runs the multiplexer's client role over that connection and
// returns it with a gRPC client connection whose connections are its streams.
struct MultiplexedConn {
  std::shared_ptr<MuxListener> Muxer;
  std::shared_ptr<grpc::Channel> Conn;
};
common::Result<MultiplexedConn> DialGRPCMultiplexed(const std::string& address, const std::optional<TLSConfig>& tls,
                                                    const logging::Logger& logger,
                                                    const std::vector<DialOption>& options = {});

// A service served on a socket of its own and announced on the broker. With
// multiplexing the socket is private and fed with the streams knocked for.
class BrokeredServer {
 public:
  BrokeredServer(std::unique_ptr<grpc::Server> server, std::string path);
  ~BrokeredServer();
  const std::string& Address() const { return path_; }
  // Stops serving at once and removes the socket; idempotent.
  void Stop();

 private:
  friend class Broker;
  std::unique_ptr<grpc::Server> server_;
  std::string path_;
  // Multiplexed only.
  std::shared_ptr<MuxListener> muxer_;
  uint32_t id_ = 0;
  std::unique_ptr<PrivateSocketDir> dir_;
  std::unique_ptr<StreamRelays> relays_;
  std::atomic<bool> stopping_{false};
  std::thread knocks_;
};

class Broker : public std::enable_shared_from_this<Broker> {
 public:
  // With `muxer`, connections travel as streams of the multiplexed connection.
  Broker(std::shared_ptr<BrokerStreamer> streamer, std::optional<TLSConfig> tls,
         UnixSocketConfig socketCfg, logging::Logger logger, std::shared_ptr<MuxListener> muxer = nullptr);
  ~Broker();
  Broker(const Broker&) = delete;
  Broker& operator=(const Broker&) = delete;

  // Ids for services this side announces; the first is 1.
  uint32_t NextId();

  // Connects to the service the other side announced under `id`, waiting at
  // most 5 seconds for its announcement.
  common::Result<std::shared_ptr<grpc::Channel>> Dial(uint32_t id);
  common::Result<std::shared_ptr<grpc::Channel>> DialWithOptions(uint32_t id,
                                                                 const std::vector<DialOption>& options);

  // Serves what `registerServices` adds on a new Unix socket (with this side's
  // TLS) and announces it under `id`.
  common::Result<std::unique_ptr<BrokeredServer>> AcceptAndServe(
      uint32_t id, const std::function<void(grpc::ServerBuilder&)>& registerServices);

  // Receives announcements until the stream ends or the broker closes.
  void Run();
  // Closes the stream; idempotent.
  void Close();

 private:
  struct Pending {
    Chan<ConnInfo> ch{1};
    Event done;
  };
  std::shared_ptr<Pending> getClientStream(uint32_t id) ZV_EXCLUDES(mu_);
  std::shared_ptr<Pending> getServerStream(uint32_t id) ZV_EXCLUDES(mu_);
  std::shared_ptr<Pending> findServerStream(uint32_t id) ZV_EXCLUDES(mu_);
  static ConnInfo knockAnswer(uint32_t id, const std::string& error);
  void expireClientStream(uint32_t id, std::shared_ptr<Pending> entry) ZV_EXCLUDES(mu_);
  // The knock exchange before a multiplexed dial, then the stream.
  common::Result<MuxStreamPtr> knockAndOpen(uint32_t id) ZV_REQUIRES(dialMutex_);
  common::Result<std::shared_ptr<grpc::Channel>> dialMultiplexed(uint32_t id, const std::vector<DialOption>& options);
  // Serves what `registerServices` adds on the Unix socket at `path`, with this side's TLS.
  common::Result<std::unique_ptr<BrokeredServer>> serveAt(
      const std::string& path, const std::function<void(grpc::ServerBuilder&)>& registerServices);
  common::Result<std::unique_ptr<BrokeredServer>> serveMultiplexed(
      uint32_t id, const std::function<void(grpc::ServerBuilder&)>& registerServices);
  // Accepting side: answers the knocks for `id` and relays the streams that follow.
  void answerKnocks(BrokeredServer& served);

  std::atomic<uint32_t> nextId_{0};
  std::shared_ptr<BrokerStreamer> streamer_;
  std::optional<TLSConfig> tls_;
  Event doneCh_;
  std::once_flag closeOnce_;
  UnixSocketConfig unixSocketCfg_;
  logging::Logger logger_;
  std::shared_ptr<MuxListener> muxer_;
  common::Mutex dialMutex_;  // one knock exchange at a time
  common::Mutex mu_;
  std::map<uint32_t, std::shared_ptr<Pending>> clientStreams_ ZV_GUARDED_BY(mu_);
  std::map<uint32_t, std::shared_ptr<Pending>> serverStreams_ ZV_GUARDED_BY(mu_);
};

}  // namespace plugin
