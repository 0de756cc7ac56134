// Client: the host role of the plugin process protocol. It starts a plugin
// executable, validates its handshake, connects over gRPC with mutual TLS,
// relays its standard error into the log and stops it. Used by the function
// plugins of policies and by the reference host.
#pragma once

#include <chrono>
#include <cstddef>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/context.h"
#include "common/mutex.h"
#include "common/status.h"
#include "logging/logger.h"
#include "plugin/broker.h"
#include "plugin/client/connection.h"
#include "plugin/client/process.h"
#include "plugin/client/stderr_relay.h"
#include "plugin/handshake.h"
#include "plugin/plugin.h"
#include "plugin/serve.h"
#include "plugin/tls.h"

namespace plugin {

// The executable to start.
struct Command {
  std::string Path;
  std::vector<std::string> Args;
  // Entries ("NAME=value") after the protocol's own; a later entry of a name
  // replaces an earlier one.
  std::vector<std::string> Env;
};

struct ClientConfig {
  plugin::HandshakeConfig HandshakeConfig;
  PluginSet Plugins;
  // Protocol version → plugin set; Start adds HandshakeConfig.ProtocolVersion → Plugins.
  std::map<int, PluginSet> VersionedPlugins;
  Command Cmd;
  // Port range passed to the child; 10000 and 25000 when both are zero.
  int MinPort = 0;
  int MaxPort = 0;
  // How long to wait for the handshake line; 1 minute when zero.
  std::chrono::milliseconds StartTimeout{0};
  // Receives every raw piece of the child's standard error; discarded when unset.
  StderrSink Stderr;
  // Protocols accepted from the handshake; ["netrpc"] when empty.
  std::vector<std::string> AllowedProtocols;
  // Unset: level Trace, name "plugin", text on standard error.
  std::optional<logging::Logger> Logger;
  // Largest standard-error line read in one piece; 65536 when zero.
  size_t PluginLogBufferSize = 0;
  // Generate a client certificate and require mutual TLS.
  bool AutoMTLS = false;
  std::optional<plugin::TLSConfig> TLSConfig;
  std::vector<DialOption> GRPCDialOptions;
  bool GRPCBrokerMultiplex = false;
  // Do not pass this process's environment to the child.
  bool SkipHostEnv = false;
  // Keep what the stdio stream carries (Connection::Stdio); dropped otherwise.
  bool KeepStdio = false;
  // The child is killed when this context is cancelled.
  common::Context Context = common::Context::Background();
};

class Client {
 public:
  // Fills the defaults of `config`.
  static std::unique_ptr<Client> New(ClientConfig config);
  // Kills the child when it still runs.
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // The environment the child gets: this process's (unless SkipHostEnv), the
  // cookie, ports, versions, multiplexing, PLUGIN_CLIENT_CERT (when
  // `clientCertPEM` is not empty) and Cmd.Env, each name once.
  static std::vector<std::string> ChildEnv(const ClientConfig& config, const std::string& clientCertPEM);

  // Starts the child and waits for its handshake; returns the address it
  // announced ("network:address"), at once when already started. A failure
  // leaves no running child.
  common::Result<std::string> Start();
  // Start, then connect once; later calls return the same connection (owned
  // by the client). A failure leaves the child running: call Kill.
  common::Result<Connection*> Connect();
  // Stops the child: through the controller when connected (waiting at most
  // 2 seconds), else by killing it; waits for its threads. Idempotent.
  void Kill();

  bool Exited() const;
  int NegotiatedVersion() const;
  // "grpc" once started.
  std::string Protocol() const;
  // The dispensable plugin set of the negotiated version.
  const PluginSet& Plugins() const { return config_.Plugins; }

  // For hosts that show the protocol: present once started.
  ChildProcess* Runner() const;
  const std::string& HandshakeLine() const;
  const HandshakeInfo& Handshake() const;
  const std::optional<plugin::TLSConfig>& TLS() const { return config_.TLSConfig; }

 private:
  explicit Client(ClientConfig config);
  common::Result<std::string> startLocked() ZV_REQUIRES(l_);
  common::Status startChild(const std::vector<std::string>& env) ZV_REQUIRES(l_);
  common::Result<std::string> readHandshake() ZV_REQUIRES(l_);

  ClientConfig config_;
  logging::Logger logger_;
  mutable common::Mutex l_;
  std::string address_ ZV_GUARDED_BY(l_);
  std::shared_ptr<ChildProcess> runner_ ZV_GUARDED_BY(l_);
  std::unique_ptr<Connection> client_ ZV_GUARDED_BY(l_);
  std::string handshakeLine_ ZV_GUARDED_BY(l_);
  HandshakeInfo handshake_ ZV_GUARDED_BY(l_);
  int negotiatedVersion_ ZV_GUARDED_BY(l_) = 0;
  bool processKilled_ ZV_GUARDED_BY(l_) = false;
  bool stopped_ ZV_GUARDED_BY(l_) = false;
  std::shared_ptr<StderrRelay> relay_;
};

}  // namespace plugin
