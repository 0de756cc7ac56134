#include "plugin/serve.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include <grpc/grpc.h>

#include "common/quote.h"
#include "plugin/grpc_server.h"
#include "plugin/handshake.h"
#include "plugin/mux_listener.h"
#include "plugin/unix_socket.h"

namespace plugin {
namespace {

constexpr const char* kMisconfiguredMessage =
    "Misconfigured ServeConfig given to serve this plugin: no magic cookie\n"
    "key or value was set. Please notify the plugin author and report\n"
    "this as a bug.\n";
constexpr const char* kNotAPluginMessage =
    "This binary is a plugin. These are not meant to be executed directly.\n"
    "Please execute the program that consumes these plugins, which will\n"
    "load any plugins automatically\n";

std::string envOr(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

void writeAll(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = write(fd, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    data.remove_prefix(static_cast<size_t>(n));
  }
}

// The interrupt watcher: the handler only writes to a pipe, a thread logs.
int interruptPipe[2] = {-1, -1};

void onInterrupt(int) {
  const int saved = errno;
  const char byte = 1;
  (void)!write(interruptPipe[1], &byte, 1);
  errno = saved;
}

void watchInterrupts(const logging::Logger& logger) {
  if (pipe2(interruptPipe, O_CLOEXEC) != 0) return;
  std::thread([logger] {
    int64_t count = 0;
    char byte;
    while (true) {
      const ssize_t n = read(interruptPipe[0], &byte, 1);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return;
      logger.Trace("plugin received interrupt signal, ignoring", "count", ++count);
    }
  }).detach();
  struct sigaction action {};
  action.sa_handler = onInterrupt;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigaction(SIGINT, &action, nullptr);
}

// The true texts of a boolean variable; every other text counts as false.
bool parseBool(std::string_view text) {
  for (const char* yes : {"1", "t", "T", "TRUE", "true", "True"}) {
    if (text == yes) return true;
  }
  return false;
}

struct Pipe {
  int read = -1;
  int write = -1;
};

}  // namespace

void Serve(const ServeConfig& config) {
  // 1. The cookie: only a host that knows it may start us.
  if (!config.Test) {
    const HandshakeConfig& hs = config.HandshakeConfig;
    if (hs.MagicCookieKey.empty() || hs.MagicCookieValue.empty()) {
      writeAll(STDERR_FILENO, kMisconfiguredMessage);
      std::exit(1);
    }
    const char* cookie = std::getenv(hs.MagicCookieKey.c_str());
    if (cookie == nullptr || hs.MagicCookieValue != cookie) {
      writeAll(STDERR_FILENO, kNotAPluginMessage);
      std::exit(1);
    }
  }

  // 2. The application protocol version.
  std::vector<int> ours;
  for (const auto& [version, set] : config.VersionedPlugins) ours.push_back(version);
  ours.push_back(static_cast<int>(config.HandshakeConfig.ProtocolVersion));
  const int version = NegotiateVersion(envOr("PLUGIN_PROTOCOL_VERSIONS"), ours, [](std::string_view entry) {
    writeAll(STDERR_FILENO, "server sent invalid plugin version " + common::Quote(entry));
  });
  PluginSet plugins = config.Plugins;
  if (auto it = config.VersionedPlugins.find(version); it != config.VersionedPlugins.end() &&
                                                       version != static_cast<int>(config.HandshakeConfig.ProtocolVersion)) {
    plugins = it->second;
  }

  // 3. The logger. The default one keeps the standard error the process
  // started with, which step 12 replaces.
  const logging::Logger logger =
      config.Logger ? *config.Logger
                    : logging::Logger(logging::LoggerOptions{
                          .Name = "",
                          .Level = logging::Level::Trace,
                          .Output = logging::NewFdWriter(fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 0), true),
                          .JSONFormat = true});

  // 4. The listener's socket path and its group.
  const UnixSocketConfig socketCfg = UnixSocketConfigFromEnv();
  auto socketPath = ReserveSocketPath(socketCfg.SocketDir);
  if (!socketPath.ok()) {
    logger.Error("plugin init error", "error", socketPath.status());
    return;
  }

  // 5. Mutual TLS when the host sent its certificate.
  std::optional<TLSConfig> tls;
  std::string certField;
  if (config.TLSProvider) {
    auto provided = config.TLSProvider();
    if (!provided.ok()) {
      logger.Error("plugin init error", "error", provided.status());
      return;
    }
    tls = std::move(*provided);
  } else if (const std::string clientCert = envOr("PLUGIN_CLIENT_CERT"); !clientCert.empty()) {
    logger.Info("configuring server automatic mTLS");
    auto pool = ParseCertPool(clientCert);
    if (!pool.ok()) logger.Error("client cert provided but failed to parse", "cert", clientCert);
    auto cert = GenerateCert();
    if (!cert.ok()) {
      logger.Error("failed to generate server certificate", "error", cert.status());
      writeAll(STDERR_FILENO, "failed to generate server certificate: " + cert.status().message() + "\n");
      std::exit(1);
    }
    // An empty pool would let gRPC fall back to the system's authorities.
    // Without a parsable host certificate no client may get in, so the pool
    // then holds only our own certificate, whose key never leaves this process.
    tls = TLSConfig{cert->CertPEM, cert->KeyPEM, pool.ok() ? *pool : cert->CertPEM, "localhost"};
    certField = EncodeBase64NoPad(cert->DER);
  }

  // 6. Pipes for the standard streams.
  Pipe out, err;
  if (!config.Test) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
      writeAll(STDERR_FILENO, std::string("Error preparing plugin: ") + std::strerror(errno) + "\n");
      std::exit(1);
    }
    out = {fds[0], fds[1]};
    if (pipe2(fds, O_CLOEXEC) != 0) {
      writeAll(STDERR_FILENO, std::string("Error preparing plugin: ") + std::strerror(errno) + "\n");
      std::exit(1);
    }
    err = {fds[0], fds[1]};
  }

  // 7. A host that asks for multiplexing gets every connection as a stream
  // of the one connection it makes to our socket.
  const std::string multiplexEnv = envOr("PLUGIN_MULTIPLEX_GRPC");
  std::shared_ptr<MuxListener> muxer;
  if (parseBool(multiplexEnv)) {
    auto listenFd = ListenUnix(*socketPath);
    if (!listenFd.ok()) {
      logger.Error("plugin init error", "error", listenFd.status());
      return;
    }
    muxer = MuxListener::AcceptFirst(*listenFd, logger);
  }

  // gRPC's last shutdown joins its executor threads, and after a write that
  // found the socket full (heavy stdio output, a large answer) one of them
  // polls on gRPC's own clock for up to 10 seconds (the TCP backup poller).
  // That is past the host's grace before it kills us, which would lose the
  // shutdown summary and the traces. The process ends after Serve, so gRPC
  // stays initialised until it exits and the server's teardown does not wait.
  if (!config.Test) grpc_init();

  // 8. The protocol server.
  GRPCServer server(plugins, config.GRPCServer, tls, out.read, err.read, logger, muxer);
  if (common::Status st = server.Init(*socketPath); !st.ok()) {
    logger.Error("protocol init", "error", st);
    if (out.write >= 0) close(out.write);
    if (err.write >= 0) close(err.write);
    unlink(socketPath->c_str());
    return;
  }
  if (common::Status st = SetSocketGroup(*socketPath, socketCfg.Group); !st.ok()) {
    logger.Error("plugin init error", "error", st);
    server.Stop();
    server.Serve();
    unlink(socketPath->c_str());
    return;
  }

  // 11. Interrupts are the host's business: it stops us through the
  // controller. The watcher goes in before the handshake line, since a host
  // may signal as soon as it has read the line.
  if (!config.Test) watchInterrupts(logger);

  // 9, 10. Tell the host where to connect.
  logger.Debug("plugin address", "network", "unix", "address", *socketPath);
  std::fflush(stdout);
  writeAll(STDOUT_FILENO, FormatHandshakeLine(version, "unix", *socketPath, "grpc", certField, !multiplexEnv.empty()));

  if (!config.Test) {
    // 12. From now on whatever the process writes to its standard streams
    // travels over the stdio service.
    std::fflush(stdout);
    std::fflush(stderr);
    dup2(out.write, STDOUT_FILENO);
    dup2(err.write, STDERR_FILENO);
    close(out.write);
    close(err.write);
  }

  // 13. Serve until the controller (or a failure) stops the server.
  std::thread serving([&server] { server.Serve(); });
  server.DoneCh().Wait();
  serving.join();
  unlink(socketPath->c_str());
}

}  // namespace plugin
