// Host: the reference host of the plugin process protocol. It starts a
// plugin, validates its handshake, connects, and shuts it down again.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/status.h"
#include "logging/logger.h"
#include "plugin/handshake.h"
#include "plugin/serve.h"
#include "plugin/tls.h"
#include "tools/zvpolicy-host/connection.h"
#include "tools/zvpolicy-host/process.h"

namespace host {

struct Config {
  std::string Path;
  std::vector<std::string> Args = {"rpcapi"};
  plugin::HandshakeConfig Handshake;
  // Application protocol versions the host speaks.
  std::vector<int> Versions = {1};
  // Generate a client certificate and require mutual TLS.
  bool AutoMTLS = true;
  bool Multiplex = false;
  // Passed to the child after the protocol's variables ("NAME=value").
  std::vector<std::string> Env;
  // Do not pass this process's environment on.
  bool SkipHostEnv = false;
  std::chrono::milliseconds StartTimeout = std::chrono::minutes(1);
  logging::Logger Logger;
};

class Host {
 public:
  // Starts the plugin and reads and validates its handshake line.
  static common::Result<std::unique_ptr<Host>> Start(Config config);
  ~Host();

  // The child's environment for `config`, with `clientCertPEM` as PLUGIN_CLIENT_CERT when not empty.
  static std::vector<std::string> ChildEnv(const Config& config, const std::string& clientCertPEM);

  // Connects to the plugin's listener (once).
  common::Status Connect();

  const std::string& HandshakeLine() const { return handshakeLine_; }
  const plugin::HandshakeInfo& Handshake() const { return handshake_; }
  ChildProcess& Process() { return *process_; }
  // Present after Connect.
  Connection* Conn() { return conn_.get(); }

  // Stops the plugin: through the controller when connected, waiting at most
  // 2 seconds for it to exit, else by killing it. Returns its exit code.
  int Kill();

 private:
  Host() = default;

  Config config_;
  std::optional<plugin::TLSConfig> tls_;
  std::unique_ptr<ChildProcess> process_;
  std::string handshakeLine_;
  plugin::HandshakeInfo handshake_;
  std::unique_ptr<Connection> conn_;
};

}  // namespace host
