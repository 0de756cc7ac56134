// StreamRelays and RelaySocket: gRPC serves and dials sockets, not byte
// streams, so every multiplexed stream is relayed to or from a local socket
// in a private directory. Used by the multiplexed gRPC server and broker.
#pragma once

#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "common/status.h"
#include "logging/logger.h"
#include "plugin/mux/stream.h"
#include "plugin/unix_socket.h"

namespace plugin {

// Copies bytes both ways between streams and socket connections. A half-close
// on one side becomes a half-close on the other.
class StreamRelays {
 public:
  StreamRelays();
  ~StreamRelays();
  StreamRelays(const StreamRelays&) = delete;
  StreamRelays& operator=(const StreamRelays&) = delete;

  // Relays between `stream` and the connected socket `fd` (taken) until both
  // directions have ended. After Close the stream and socket are closed at once.
  void Start(MuxStreamPtr stream, int fd);
  // Relays `stream` to a new connection to the socket at `path`.
  common::Status StartTo(MuxStreamPtr stream, const std::string& path);
  // Cuts every relay and waits for its threads; later Starts are refused.
  void Close();

 private:
  struct Relay;
  void run(Relay& relay, bool up);
  void reapLocked();

  std::mutex mu_;
  std::list<std::unique_ptr<Relay>> relays_;  // GUARDED_BY(mu_)
  bool closed_ = false;                       // GUARDED_BY(mu_)
};

// A private listening socket for a gRPC client: each connection gRPC makes
// to Path() is relayed over the stream `open` returns.
class RelaySocket {
 public:
  using Opener = std::function<common::Result<MuxStreamPtr>()>;
  static common::Result<std::unique_ptr<RelaySocket>> Listen(Opener open, logging::Logger logger);
  ~RelaySocket();
  RelaySocket(const RelaySocket&) = delete;
  RelaySocket& operator=(const RelaySocket&) = delete;

  const std::string& Path() const { return path_; }

 private:
  RelaySocket(std::unique_ptr<PrivateSocketDir> dir, std::string path, int fd, Opener open, logging::Logger logger);
  void acceptLoop();

  std::unique_ptr<PrivateSocketDir> dir_;
  const std::string path_;
  const int listenFd_;
  const Opener open_;
  const logging::Logger logger_;
  StreamRelays relays_;
  std::thread acceptThread_;
};

}  // namespace plugin
