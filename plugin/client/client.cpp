/*
 * Runs one plugin process for the host, from launch to shutdown. Start builds the child's
 * environment, launches it and turns the handshake line from its standard output into an address;
 * Connect goes through the same start step and then opens the gRPC connection. Kill asks for a
 * shutdown over that connection and otherwise kills the process. A non-empty address_ means a
 * start succeeded; stopped_ means the child was or is being stopped, after which no new one is
 * launched.
 */
#include "plugin/client/client.h"

#include <algorithm>
#include <filesystem>
#include <string_view>

#include "common/textfmt.h"
#include "plugin/client/diagnose.h"
#include "plugin/client/messages.h"

extern char** environ;

namespace plugin {
namespace {

namespace msg = client_messages;

constexpr auto kDefaultStartTimeout = std::chrono::minutes(1);
constexpr size_t kDefaultLogBufferSize = 65536;
constexpr int kDefaultMinPort = 10000;
constexpr int kDefaultMaxPort = 25000;
constexpr auto kGracefulExit = std::chrono::seconds(2);
// How long a child that closed its standard output gets to exit before the
// start is reported as an unreadable handshake instead.
constexpr auto kExitAfterStdout = std::chrono::milliseconds(500);

// Fields of a handshake line, as the protocol splits it.
size_t fieldCount(std::string_view line) {
  // The line "1|1|unix|/tmp/x|grpc|" has five bars and so six fields, the last one empty; an empty
  // line still counts as one field.
  return static_cast<size_t>(std::count(line.begin(), line.end(), '|')) + 1;
}

}  // namespace

Client::Client(ClientConfig config) : config_(std::move(config)) {
  if (config_.MinPort == 0 && config_.MaxPort == 0) {
    config_.MinPort = kDefaultMinPort;
    config_.MaxPort = kDefaultMaxPort;
  }
  if (config_.StartTimeout.count() == 0) config_.StartTimeout = kDefaultStartTimeout;
  // Under this default a netrpc handshake is accepted but Connect then returns an error, so a host
  // that wants a connection must list grpc itself.
  if (config_.AllowedProtocols.empty()) config_.AllowedProtocols = {"netrpc"};
  if (config_.PluginLogBufferSize == 0) config_.PluginLogBufferSize = kDefaultLogBufferSize;
  if (!config_.Logger) {
    config_.Logger = logging::Logger(logging::LoggerOptions{
        .Name = "plugin", .Level = logging::Level::Trace, .Output = nullptr, .JSONFormat = false});
  }
  logger_ = *config_.Logger;
}

std::unique_ptr<Client> Client::New(ClientConfig config) { return std::unique_ptr<Client>(new Client(std::move(config))); }

Client::~Client() { Kill(); }

std::vector<std::string> Client::ChildEnv(const ClientConfig& config, const std::string& clientCertPEM) {
  std::vector<std::string> env;
  if (!config.SkipHostEnv) {
    for (char** e = environ; *e != nullptr; ++e) env.emplace_back(*e);
  }
  const plugin::HandshakeConfig& hs = config.HandshakeConfig;
  if (!hs.MagicCookieKey.empty()) env.push_back(hs.MagicCookieKey + "=" + hs.MagicCookieValue);
  // Repeats the constructor's rule because this static method also takes a config that never went
  // through a Client.
  const bool defaultPorts = config.MinPort == 0 && config.MaxPort == 0;
  env.push_back("PLUGIN_MIN_PORT=" + std::to_string(defaultPorts ? kDefaultMinPort : config.MinPort));
  env.push_back("PLUGIN_MAX_PORT=" + std::to_string(defaultPorts ? kDefaultMaxPort : config.MaxPort));
  std::map<int, PluginSet> versions = config.VersionedPlugins;
  // An entry already present for this version stays, so VersionedPlugins wins over Plugins. The
  // map is sorted: versions 3 and 1 are announced as "1,3".
  versions.try_emplace(static_cast<int>(hs.ProtocolVersion), config.Plugins);
  std::string list;
  for (const auto& [version, set] : versions) list += (list.empty() ? "" : ",") + std::to_string(version);
  env.push_back("PLUGIN_PROTOCOL_VERSIONS=" + list);
  if (config.GRPCBrokerMultiplex) env.push_back("PLUGIN_MULTIPLEX_GRPC=true");
  if (!clientCertPEM.empty()) env.push_back("PLUGIN_CLIENT_CERT=" + clientCertPEM);
  env.insert(env.end(), config.Cmd.Env.begin(), config.Cmd.Env.end());
  // Each name once, the last entry winning: a child reading the first of two
  // entries would see this process's own value (the policy plugin's cookie).
  std::vector<std::string> out;
  std::vector<std::string_view> seen;
  // Walking backwards meets the last entry of a name first: A=1, B=2, A=3 gives A=3, B=2, and the
  // reverse below restores B=2, A=3. The views in seen point into env, so env must not change
  // during the loop.
  for (auto it = env.rbegin(); it != env.rend(); ++it) {
    const std::string_view name = std::string_view(*it).substr(0, it->find('='));
    if (std::find(seen.begin(), seen.end(), name) != seen.end()) continue;
    seen.push_back(name);
    out.push_back(*it);
  }
  std::reverse(out.begin(), out.end());
  return out;
}

common::Result<std::string> Client::Start() {
  // Held through the whole handshake wait, so Kill, Connect and the accessors that take l_ block
  // until Start is done.
  common::MutexLock lock(l_);
  return startLocked();
}

common::Result<std::string> Client::startLocked() {
  // Must stay ahead of the stopped_ check: Kill sets stopped_ and then calls Connect, which needs
  // this path to reach the running child.
  if (!address_.empty()) return address_;
  if (stopped_) return common::Status::Error(msg::kExitedBeforeConnect);
  if (config_.Cmd.Path.empty()) return common::Status::Error(msg::kNoCommand);
  config_.VersionedPlugins.try_emplace(static_cast<int>(config_.HandshakeConfig.ProtocolVersion), config_.Plugins);

  std::string clientCert;
  // Done before the launch because the certificate travels in the child's environment. It replaces
  // a TLSConfig given by the caller.
  if (config_.AutoMTLS) {
    logger_.Info(msg::kLogConfiguringMTLS);
    auto cert = GenerateCert();
    if (!cert.ok()) {
      logger_.Error(msg::kLogCertGenerateFailed, "error", cert.status());
      return cert.status();
    }
    clientCert = cert->CertPEM;
    config_.TLSConfig = plugin::TLSConfig{cert->CertPEM, cert->KeyPEM, "", "localhost"};
  }

  // A launch that fails here leaves stopped_ unset, so Start may be tried again; after a failed
  // handshake it may not.
  RETURN_IF_ERROR(startChild(ChildEnv(config_, clientCert)));
  auto address = readHandshake();
  if (!address.ok()) {
    // Whatever went wrong, a failed start leaves no running child.
    runner_->Kill();
    runner_->Join();
    processKilled_ = true;
    stopped_ = true;
    return address.status();
  }
  address_ = *address;
  return address_;
}

common::Status Client::startChild(const std::vector<std::string>& env) {
  const std::string& path = config_.Cmd.Path;
  auto relay = std::make_shared<StderrRelay>(logger_.Named(std::filesystem::path(path).filename().string()),
                                             config_.Stderr);
  ProcessOptions options;
  options.StderrBufferSize = config_.PluginLogBufferSize;
  options.OnStderr = [relay](std::string_view piece, bool lineEnd) { relay->Piece(piece, lineEnd); };
  // Captures copies and takes the pid as an argument, because the child can exit before runner_ is
  // assigned below.
  options.OnExit = [logger = logger_, path](pid_t pid, int, const std::string& description) {
    if (description.empty()) {
      logger.Info(msg::kLogProcessExited, "plugin", path, "id", std::to_string(pid));
    } else {
      logger.Error(msg::kLogProcessExited, "plugin", path, "id", std::to_string(pid), "error", description);
    }
  };
  logger_.Debug(msg::kLogStarting, "path", path, "args", config_.Cmd.Args);
  ASSIGN_OR_RETURN(std::unique_ptr<ChildProcess> child,
                   ChildProcess::Start(path, config_.Cmd.Args, env, std::move(options)));
  runner_ = std::move(child);
  logger_.Debug(msg::kLogStarted, "path", path, "pid", static_cast<int64_t>(runner_->Pid()));
  // The child is bound to the caller's context; the callback may outlive
  // this client, so it holds the runner only weakly.
  config_.Context.OnCancel([weak = std::weak_ptr<ChildProcess>(runner_)] {
    if (auto runner = weak.lock()) runner->Kill();
  });
  return common::OkStatus();
}

common::Result<std::string> Client::readHandshake() {
  const std::string& path = config_.Cmd.Path;
  logger_.Debug(msg::kLogWaitingForAddress, "plugin", path);
  std::optional<std::string> line = runner_->FirstStdoutLine(config_.StartTimeout);
  if (!line) {
    // Tells three silent children apart. One that exits is reported as exited, one that keeps its
    // output open as a timeout. One that closes its output but lives on passes both checks and is
    // parsed as an empty line.
    if (!runner_->Exited() && runner_->StdoutEnded()) (void)runner_->Wait(kExitAfterStdout);
    if (runner_->Exited()) return common::Status::Error(msg::kExitedBeforeConnect);
    if (!runner_->StdoutEnded()) return common::Status::Error(msg::kStartTimeout);
  }
  const std::string text = line.value_or("");
  handshakeLine_ = text;
  auto info = ParseHandshakeLine(
      text,
      [&] {
        std::vector<int> known;
        for (const auto& [version, set] : config_.VersionedPlugins) known.push_back(version);
        return known;
      }(),
      config_.AllowedProtocols, config_.TLSConfig.has_value());
  if (!info.ok()) {
    // With four or more fields the line was meant as a handshake, so the parser's own error is
    // enough: "2|1|unix|/tmp/x|grpc|" has six. A line such as "garbage" has one, and the
    // executable itself is described as well.
    if (fieldCount(text) >= 4) return info.status();
    std::string message = info.status().message();
    if (!line) message += msg::kNoLines;
    const std::string diagnosis = DiagnoseExecutable(path);
    if (!diagnosis.empty()) message += "\n" + diagnosis;
    return common::Status::Error(message);
  }
  handshake_ = std::move(*info);
  negotiatedVersion_ = handshake_.ProtocolVersion;
  // From here on Plugins() returns the set of the agreed version.
  config_.Plugins = config_.VersionedPlugins[negotiatedVersion_];
  logger_.Debug(msg::kLogUsingPlugin, "version", static_cast<int64_t>(negotiatedVersion_));
  if (config_.TLSConfig) {
    // Without the plugin's certificate a generated configuration trusts no one.
    if (handshake_.ServerCertPEM) {
      // An announced certificate replaces even root certificates the caller gave; those stay in
      // use when the plugin announces none.
      config_.TLSConfig->RootCAsPEM = *handshake_.ServerCertPEM;
    } else if (config_.TLSConfig->RootCAsPEM.empty()) {
      return common::Status::Error(msg::kNoServerCert);
    }
  }
  // For example "unix:/tmp/x". The colon keeps the result non-empty, which startLocked relies on
  // to recognise a started client.
  return handshake_.Network + ":" + handshake_.Address;
}

common::Result<Connection*> Client::Connect() {
  common::MutexLock lock(l_);
  RETURN_IF_ERROR(startLocked().status());
  if (client_) return client_.get();
  if (handshake_.Protocol == "netrpc") return common::Status::Error(msg::kNetRPCUnsupported);
  if (handshake_.Protocol != "grpc") {
    return common::Status::Error(common::Sprintf(msg::kUnknownProtocol, handshake_.Protocol));
  }
  ConnectionOptions options{.DialOptions = config_.GRPCDialOptions, .KeepStdio = config_.KeepStdio};
  ASSIGN_OR_RETURN(client_, Connection::Open(handshake_.Network, handshake_.Address, config_.TLSConfig,
                                             logger_.Named("stdio"), std::move(options)));
  return client_.get();
}

void Client::Kill() {
  std::shared_ptr<ChildProcess> runner;
  bool started;
  {
    common::MutexLock lock(l_);
    if (!runner_ || stopped_) return;
    stopped_ = true;
    // The copy keeps the process object alive for the steps below, which run without l_ because
    // Connect takes it.
    runner = runner_;
    started = !address_.empty();
  }
  bool graceful = false;
  if (started) {
    // Opens a connection just for the shutdown when the host never connected. A netrpc plugin
    // lands in the error branch and is killed.
    auto conn = Connect();
    if (!conn.ok()) {
      logger_.Error(msg::kLogClientError, "error", conn.status());
    } else {
      // The controller's answer may be cut off by the shutdown itself.
      (void)(*conn)->Shutdown(kGracefulExit);
      (*conn)->Close();
      if (runner->Wait(kGracefulExit)) {
        logger_.Debug(msg::kLogExited);
        graceful = true;
      }
    }
  }
  if (!graceful) {
    logger_.Warn(msg::kLogNotGraceful);
    runner->Kill();
    common::MutexLock lock(l_);
    processKilled_ = true;
  }
  runner->Join();
}

bool Client::Exited() const {
  common::MutexLock lock(l_);
  return runner_ && runner_->Exited();
}

int Client::NegotiatedVersion() const {
  common::MutexLock lock(l_);
  return negotiatedVersion_;
}

std::string Client::Protocol() const {
  common::MutexLock lock(l_);
  return handshake_.Protocol;
}

// Written once by Start, under the lock, before a host asks.
ChildProcess* Client::Runner() const {
  common::MutexLock lock(l_);
  return runner_.get();
}

// The lock covers taking the reference, not reading through it, so call this once Start has
// returned.
const std::string& Client::HandshakeLine() const {
  common::MutexLock lock(l_);
  return handshakeLine_;
}

const HandshakeInfo& Client::Handshake() const {
  common::MutexLock lock(l_);
  return handshake_;
}

}  // namespace plugin
