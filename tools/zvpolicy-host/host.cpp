/*
 * Starts a plugin executable, learns from one line of its standard output how to reach it, and
 * stops it again. Start builds the child's environment with ChildEnv, spawns the process and
 * parses its first output line into handshake_. Connect then opens conn_ from that address and
 * tls_, and Kill goes through conn_ when there is one. The client certificate travels out in the
 * environment and the server's comes back in the handshake, so with mutual TLS tls_ is complete
 * only once Start has succeeded.
 */
#include "tools/zvpolicy-host/host.h"

#include <unistd.h>

#include <algorithm>

extern char** environ;

namespace host {
namespace {

// Used twice by Kill: as the limit for the shutdown request and again for the wait that follows
// it.
constexpr auto kGracefulExit = std::chrono::seconds(2);
constexpr auto kKillWait = std::chrono::seconds(10);

}  // namespace

std::vector<std::string> Host::ChildEnv(const Config& config, const std::string& clientCertPEM) {
  std::vector<std::string> env;
  if (!config.SkipHostEnv) {
    for (char** e = environ; *e != nullptr; ++e) env.emplace_back(*e);
  }
  if (!config.Handshake.MagicCookieKey.empty()) {
    env.push_back(config.Handshake.MagicCookieKey + "=" + config.Handshake.MagicCookieValue);
  }
  env.push_back("PLUGIN_MIN_PORT=10000");
  env.push_back("PLUGIN_MAX_PORT=25000");
  std::string versions;
  // Versions {1, 2} become "1,2"; an empty list leaves the value empty.
  for (size_t i = 0; i < config.Versions.size(); ++i) versions += (i ? "," : "") + std::to_string(config.Versions[i]);
  env.push_back("PLUGIN_PROTOCOL_VERSIONS=" + versions);
  if (config.Multiplex) env.push_back("PLUGIN_MULTIPLEX_GRPC=true");
  if (!clientCertPEM.empty()) env.push_back("PLUGIN_CLIENT_CERT=" + clientCertPEM);
  env.insert(env.end(), config.Env.begin(), config.Env.end());
  // A later entry replaces an earlier one of the same name: getenv would see the first.
  std::vector<std::string> out;
  std::vector<std::string> seen;
  // Walking backwards makes the last entry of each name win, and the final reverse restores the
  // order: A=1, B=2, A=3 is collected as A=3, B=2 and returned as B=2, A=3. That lets config.Env
  // override both the host's environment and the protocol variables above.
  for (auto it = env.rbegin(); it != env.rend(); ++it) {
    const std::string name = it->substr(0, it->find('='));
    if (std::find(seen.begin(), seen.end(), name) != seen.end()) continue;
    seen.push_back(name);
    out.push_back(*it);
  }
  std::reverse(out.begin(), out.end());
  return out;
}

common::Result<std::unique_ptr<Host>> Host::Start(Config config) {
  std::unique_ptr<Host> h(new Host());
  h->config_ = std::move(config);
  const Config& cfg = h->config_;
  const logging::Logger& logger = cfg.Logger;

  std::string clientCert;
  if (cfg.AutoMTLS) {
    logger.Info("configuring client automatic mTLS");
    auto cert = plugin::GenerateCert();
    if (!cert.ok()) {
      logger.Error("failed to generate client certificate", "error", cert.status());
      return cert.status();
    }
    clientCert = cert->CertPEM;
    // The root certificate stays empty here because the server's certificate is known only after
    // the handshake.
    h->tls_ = plugin::TLSConfig{cert->CertPEM, cert->KeyPEM, "", "localhost"};
  }

  logger.Debug("starting plugin", "path", cfg.Path, "args", cfg.Args);
  ASSIGN_OR_RETURN(h->process_, ChildProcess::Start(cfg.Path, cfg.Args, ChildEnv(cfg, clientCert)));
  logger.Debug("plugin started", "path", cfg.Path, "pid", static_cast<int64_t>(h->process_->Pid()));
  logger.Debug("waiting for RPC address", "plugin", cfg.Path);

  std::optional<std::string> line = h->process_->FirstStdoutLine(cfg.StartTimeout);
  if (!line) {
    // Whatever the reason, a failed start leaves no running child.
    const bool exited = h->process_->Wait(std::chrono::milliseconds(100)).has_value();
    h->process_->Kill();
    return common::Status::Error(exited ? "plugin exited before we could connect"
                                        : "timeout while waiting for plugin to start");
  }
  h->handshakeLine_ = *line;
  auto info = plugin::ParseHandshakeLine(*line, cfg.Versions, {"grpc"}, cfg.AutoMTLS);
  if (!info.ok()) {
    h->process_->Kill();
    return info.status();
  }
  h->handshake_ = std::move(*info);
  logger.Debug("using plugin", "version", static_cast<int64_t>(h->handshake_.ProtocolVersion));
  if (h->tls_) {
    if (!h->handshake_.ServerCertPEM) {
      h->process_->Kill();
      return common::Status::Error("plugin sent no server certificate, but mutual TLS is on");
    }
    // The plugin's own certificate becomes the sole root, so the connection is pinned to what this
    // child announced.
    h->tls_->RootCAsPEM = *h->handshake_.ServerCertPEM;
  }
  return h;
}

Host::~Host() {
  // process_ is null when Start failed before the spawn.
  if (process_ && !process_->Exited()) Kill();
}

common::Status Host::Connect() {
  if (conn_) return common::OkStatus();
  ASSIGN_OR_RETURN(conn_, Connection::Open(handshake_.Network, handshake_.Address, tls_, config_.Logger));
  return common::OkStatus();
}

int Host::Kill() {
  if (conn_) {
    (void)conn_->Shutdown(kGracefulExit);
    conn_->Close();
    // The connection is closed before this wait. A child that ignores the request falls through to
    // SIGKILL and then reports 137 (128 + 9), or -1 if no exit is seen within kKillWait.
    if (auto code = process_->Wait(kGracefulExit)) {
      config_.Logger.Debug("plugin exited");
      return *code;
    }
  }
  config_.Logger.Warn("plugin failed to exit gracefully");
  process_->Kill();
  return process_->Wait(kKillWait).value_or(-1);
}

}  // namespace host
