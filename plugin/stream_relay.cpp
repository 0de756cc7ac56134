/*
 * Pumps bytes between multiplexed streams and local sockets, with two threads per relay, one for
 * each direction. RelaySocket accepts connections, opens a stream for each and hands both to
 * StreamRelays, which owns the pair from then on. A direction that fails shuts the socket down to
 * stop its partner, and the last one to end closes it. Finished relays are joined at the next
 * Start or at Close.
 */
#include "plugin/stream_relay.h"

#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>

namespace plugin {
namespace {

// One read's worth in either direction.
constexpr size_t kRelayBuffer = size_t{64} * 1024;

// A send may take just part of the data: if 20000 of 65536 bytes go out, the loop continues with
// the other 45536. MSG_NOSIGNAL turns a closed peer into an error return instead of a SIGPIPE.
bool sendAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    const ssize_t n = send(fd, data, size, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

struct StreamRelays::Relay {
  MuxStreamPtr stream;
  int fd;              // closed by the last direction to end, under mu_
  int running = 2;     // GUARDED_BY(StreamRelays::mu_)
  std::thread up, down;
};

StreamRelays::StreamRelays() = default;
StreamRelays::~StreamRelays() { Close(); }

void StreamRelays::Start(MuxStreamPtr stream, int fd) {
  std::lock_guard<std::mutex> lock(mu_);
  reapLocked();
  if (closed_) {
    close(fd);
    (void)stream->Close();
    return;
  }
  auto relay = std::make_unique<Relay>();
  relay->stream = std::move(stream);
  relay->fd = fd;
  // Both threads keep this reference. It stays valid because the list holds pointers, so the relay
  // itself does not move.
  Relay& r = *relay;
  relays_.push_back(std::move(relay));
  // Started under mu_, which a direction needs in order to finish, so no one sees a finished relay
  // whose thread members are not yet set.
  r.up = std::thread([this, &r] { run(r, true); });
  r.down = std::thread([this, &r] { run(r, false); });
}

// Takes the stream in either case: if the dial fails, it is closed here.
common::Status StreamRelays::StartTo(MuxStreamPtr stream, const std::string& path) {
  auto fd = DialUnix(path);
  if (!fd.ok()) {
    (void)stream->Close();
    return fd.status();
  }
  Start(std::move(stream), *fd);
  return common::OkStatus();
}

void StreamRelays::run(Relay& r, bool up) {
  std::string buf(kRelayBuffer, '\0');
  if (up) {
    // socket → stream
    while (true) {
      const ssize_t n = read(r.fd, buf.data(), buf.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        (void)r.stream->Close();  // the peer reads end of input
        // End of input leaves the socket open for the other direction; an error cuts both.
        if (n < 0) ::shutdown(r.fd, SHUT_RDWR);
        break;
      }
      if (!r.stream->Write(std::string_view(buf.data(), static_cast<size_t>(n))).ok()) {
        ::shutdown(r.fd, SHUT_RDWR);
        break;
      }
    }
  } else {
    // stream → socket
    while (true) {
      auto n = r.stream->Read(buf.data(), buf.size());
      if (!n.ok()) {
        ::shutdown(r.fd, SHUT_RDWR);
        break;
      }
      if (*n == 0) {
        ::shutdown(r.fd, SHUT_WR);
        // Half-close: the socket's peer sees end of input but can still send its answer through
        // the other direction.
        break;
      }
      if (!sendAll(r.fd, buf.data(), *n)) {
        ::shutdown(r.fd, SHUT_RDWR);
        break;
      }
    }
  }
  std::lock_guard<std::mutex> lock(mu_);
  // Closing earlier would free the descriptor number for reuse while the other direction still
  // works on it. The -1 tells Close to leave it alone.
  if (--r.running == 0) {
    close(r.fd);
    r.fd = -1;
  }
}

// Needs mu_ held. Joining under the lock cannot deadlock, since a direction takes mu_ for the last
// time when it lowers the count.
void StreamRelays::reapLocked() {
  for (auto it = relays_.begin(); it != relays_.end();) {
    if ((*it)->running == 0) {
      (*it)->up.join();
      (*it)->down.join();
      it = relays_.erase(it);
    } else {
      ++it;
    }
  }
}

void StreamRelays::Close() {
  std::list<std::unique_ptr<Relay>> relays;
  {
    std::lock_guard<std::mutex> lock(mu_);
    closed_ = true;
    for (auto& r : relays_) {
      if (r->fd >= 0) ::shutdown(r->fd, SHUT_RDWR);
      // Wakes a direction waiting on the stream.
      r->stream->SetDeadline(std::chrono::steady_clock::now());
    }
    // The relays are moved out so that the joins run without mu_, which the ending threads need. A
    // second Close finds an empty list.
    relays.swap(relays_);
  }
  for (auto& r : relays) {
    r->up.join();
    r->down.join();
    (void)r->stream->Close();
  }
}

common::Result<std::unique_ptr<RelaySocket>> RelaySocket::Listen(Opener open, logging::Logger logger) {
  ASSIGN_OR_RETURN(std::unique_ptr<PrivateSocketDir> dir, PrivateSocketDir::Create());
  std::string path = dir->NewPath();
  ASSIGN_OR_RETURN(int fd, ListenUnix(path));
  return std::unique_ptr<RelaySocket>(
      new RelaySocket(std::move(dir), std::move(path), fd, std::move(open), std::move(logger)));
}

RelaySocket::RelaySocket(std::unique_ptr<PrivateSocketDir> dir, std::string path, int fd, Opener open,
                         logging::Logger logger)
    : dir_(std::move(dir)), path_(std::move(path)), listenFd_(fd), open_(std::move(open)), logger_(std::move(logger)) {
  // Started last, when the members the loop uses are ready.
  acceptThread_ = std::thread([this] { acceptLoop(); });
}

RelaySocket::~RelaySocket() {
  ::shutdown(listenFd_, SHUT_RDWR);  // wakes accept
  // The order matters: after the join no new relay can start, the descriptor is no longer in use,
  // and Close catches all relays.
  acceptThread_.join();
  close(listenFd_);
  relays_.Close();
}

void RelaySocket::acceptLoop() {
  while (true) {
    const int conn = accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (conn < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      return;
    }
    // Runs on the accept thread, so further connections wait until the opener returns.
    auto stream = open_();
    if (!stream.ok()) {
      // gRPC sees the connection fail and reports it on the call.
      logger_.Debug("relay dial failed", "error", stream.status().message());
      close(conn);
      continue;
    }
    relays_.Start(std::move(*stream), conn);
  }
}

}  // namespace plugin
