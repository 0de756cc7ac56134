/*
 * Turns a host Config into a client configuration and drives one plugin process through the
 * resulting Client. ChildEnv and Start use the same translation, so the environment shown matches
 * the settings a start would use. Connect only borrows the connection, which the client owns.
 */
#include "plugin/client/host.h"

namespace host {
namespace {

plugin::ClientConfig clientConfig(const Config& config) {
  plugin::ClientConfig c;
  c.HandshakeConfig = config.Handshake;
  for (int version : config.Versions) c.VersionedPlugins[version] = {};
  // The host's own version is one of those it speaks.
  if (!config.Versions.empty()) c.HandshakeConfig.ProtocolVersion = static_cast<unsigned>(config.Versions.front());
  c.Cmd = {config.Path, config.Args, config.Env};
  c.StartTimeout = config.StartTimeout;
  c.AllowedProtocols = {"grpc"};
  c.Logger = config.Logger;
  c.AutoMTLS = config.AutoMTLS;
  c.GRPCBrokerMultiplex = config.Multiplex;
  c.SkipHostEnv = config.SkipHostEnv;
  c.KeepStdio = true;
  return c;
}

}  // namespace

std::vector<std::string> Host::ChildEnv(const Config& config, const std::string& clientCertPEM) {
  return plugin::Client::ChildEnv(clientConfig(config), clientCertPEM);
}

common::Result<std::unique_ptr<Host>> Host::Start(Config config) {
  std::unique_ptr<Host> h(new Host());
  h->client_ = plugin::Client::New(clientConfig(config));
  RETURN_IF_ERROR(h->client_->Start().status());
  return h;
}

common::Status Host::Connect() {
  ASSIGN_OR_RETURN(conn_, client_->Connect());
  return common::OkStatus();
}

int Host::Kill() {
  client_->Kill();
  // A zero timeout only asks whether the exit has been recorded; if it has not, the result is -1.
  return Process().Wait(std::chrono::seconds(0)).value_or(-1);
}

}  // namespace host
