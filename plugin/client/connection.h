// Connection: the host's side of a connected plugin (its protocol client):
// the gRPC channel, the broker stream, the stdio stream, health checks, the
// controller, and the plugin objects dispensed over the channel.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <grpcpp/channel.h>
#include <grpcpp/client_context.h>

#include "common/mutex.h"
#include "common/status.h"
#include "common/text_tail.h"
#include "logging/logger.h"
#include "plugin/broker.h"
#include "plugin/grpc_stdio.pb.h"
#include "plugin/plugin.h"
#include "plugin/tls.h"

namespace plugin {

struct ConnectionOptions {
  // Dial options after the protocol's defaults.
  std::vector<DialOption> DialOptions;
  // Keep what the stdio stream carries (for Stdio and WaitForStdio);
  // otherwise it is read and dropped.
  bool KeepStdio = true;
};

class Connection {
 public:
  // Dials the plugin's listener, opens the broker stream (and runs the
  // broker) and the stdio stream. The channel connects lazily: the first
  // call (a health check) tells whether the plugin accepts us.
  static common::Result<std::unique_ptr<Connection>> Open(const std::string& network, const std::string& address,
                                                          std::optional<TLSConfig> tls, logging::Logger logger,
                                                          ConnectionOptions options = {});
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  const std::shared_ptr<grpc::Channel>& Conn() const { return conn_; }
  const std::shared_ptr<plugin::Broker>& Broker() const { return broker_; }
  const std::optional<TLSConfig>& TLS() const { return tls_; }

  // The object `name` of `plugins` on this connection: "unknown plugin type: %s"
  // when the set has no such entry, "plugin %q doesn't support gRPC" when the
  // entry holds no object.
  common::Result<DispensedClientPtr> Dispense(const std::string& name, const PluginSet& plugins,
                                              const common::Context& ctx) const;
  // A health check of the service "plugin".
  common::Status Ping(std::chrono::milliseconds timeout) const;

  // The serving status of `service` ("SERVING", "NOT_SERVING", ...), or the call's error.
  common::Result<std::string> CheckHealth(const std::string& service, std::chrono::milliseconds timeout) const;

  // What the plugin sent over the stdio stream on `channel` so far: the last
  // common::kTextTailLimit bytes, with a note when earlier output was dropped.
  std::string Stdio(StdioData::Channel channel) const;
  // Waits until the kept text of `channel` contains `text`; false after `timeout`.
  bool WaitForStdio(StdioData::Channel channel, const std::string& text,
                    std::chrono::milliseconds timeout) const;
  // Waits until the stdio stream has ended; its final status, or nullopt after `timeout`.
  std::optional<grpc::Status> WaitStdioEnd(std::chrono::milliseconds timeout) const;

  // Asks the plugin to shut down through the controller. Its answer may be
  // cut off by the shutdown itself, so a failed call means little.
  grpc::Status Shutdown(std::chrono::milliseconds timeout) const;

  // Closes the broker and the stdio stream; idempotent.
  void Close();

 private:
  Connection() = default;
  void readStdio();

  logging::Logger logger_;
  bool keepStdio_ = true;
  std::optional<TLSConfig> tls_;
  std::shared_ptr<grpc::Channel> conn_;
  std::shared_ptr<plugin::Broker> broker_;
  std::thread brokerThread_;

  grpc::ClientContext stdioContext_;
  std::thread stdioThread_;
  mutable common::Mutex mu_;
  mutable common::CondVar cv_;
  common::TextTail stdout_ ZV_GUARDED_BY(mu_);
  common::TextTail stderr_ ZV_GUARDED_BY(mu_);
  std::optional<grpc::Status> stdioEnded_ ZV_GUARDED_BY(mu_);
  bool closed_ = false;
};

}  // namespace plugin
