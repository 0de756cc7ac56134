// Host: the reference host's view of one plugin process, over Client: it
// starts the policy plugin (or any plugin of the protocol), shows the
// handshake, connects and shuts it down. Used by zvpolicy-host and the
// end-to-end tests.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "common/status.h"
#include "logging/logger.h"
#include "plugin/client/client.h"
#include "plugin/client/connection.h"
#include "plugin/client/process.h"
#include "plugin/handshake.h"
#include "plugin/serve.h"

namespace host {

using plugin::ChildProcess;
using plugin::Connection;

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

  // The child's environment for `config`, with `clientCertPEM` as PLUGIN_CLIENT_CERT when not empty.
  static std::vector<std::string> ChildEnv(const Config& config, const std::string& clientCertPEM);

  // Connects to the plugin's listener (once).
  common::Status Connect();

  const std::string& HandshakeLine() const { return client_->HandshakeLine(); }
  const plugin::HandshakeInfo& Handshake() const { return client_->Handshake(); }
  ChildProcess& Process() { return *client_->Runner(); }
  // Present after Connect.
  Connection* Conn() { return conn_; }

  // Stops the plugin: through the controller when connected, waiting at most
  // 2 seconds for it to exit, else by killing it. Returns its exit code.
  int Kill();

 private:
  Host() = default;

  std::unique_ptr<plugin::Client> client_;
  Connection* conn_ = nullptr;  // owned by client_
};

}  // namespace host
