/*
 * Runs one multiplexer session and sorts the streams its peer opens. AcceptFirst waits for the
 * connection on a thread of its own, Connect already has it; both pass the session to established,
 * which starts the dispatch thread. That thread moves streams into the default queue, read by
 * Accept, or into a service's queue, read by AcceptKnocked. mu_ guards the state they share, and a
 * single cv_ serves all kinds of waiters, which is why changes are announced with notify_all.
 */
#include "plugin/mux_listener.h"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "common/textfmt.h"
#include "plugin/mux/socket_path.h"
#include "plugin/mux_log.h"

namespace plugin {
namespace {

// How long an operation waits for the session to come up.
constexpr auto kEstablishTimeout = std::chrono::seconds(5);

}  // namespace

std::shared_ptr<MuxListener> MuxListener::AcceptFirst(int listenFd, logging::Logger logger, MuxConfig config) {
  std::shared_ptr<MuxListener> l(new MuxListener(std::move(logger), config));
  l->listenFd_ = listenFd;
  // The thread borrows a plain pointer, since the destructor joins it; a shared_ptr could make the
  // thread drop the last reference and join itself.
  l->acceptThread_ = std::thread([raw = l.get()] {
    int listenFd;
    {
      std::lock_guard<std::mutex> lock(raw->mu_);
      listenFd = raw->listenFd_;
    }
    raw->logger_.Debug("accepting initial connection", "addr", SocketPath(listenFd));
    int conn;
    // A signal, or a client that gave up before it was accepted, is no failure, so the wait goes
    // on. Other errors end it, including the one caused by Close.
    do {
      conn = accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
    } while (conn < 0 && (errno == EINTR || errno == ECONNABORTED));
    // Saved at once, because the lock and the close below may change errno.
    const int acceptErr = errno;
    {
      // Nobody else is to connect after the host.
      std::lock_guard<std::mutex> lock(raw->mu_);
      // Closed and set to -1 in one step under mu_, so that Close cannot shut down a descriptor
      // number that has since been reused.
      close(std::exchange(raw->listenFd_, -1));
    }
    if (conn < 0) {
      std::lock_guard<std::mutex> lock(raw->mu_);
      raw->establishErr_ = common::Status::Error(std::string("accept: ") + std::strerror(acceptErr));
      raw->establishDone_ = true;
      raw->cv_.notify_all();
      return;
    }
    raw->logger_.Debug("initial server connection accepted", "addr", SocketPath(conn));
    raw->established(Multiplexer::Create(conn, MuxRole::kServer, MuxLogWriter(raw->logger_), raw->config_));
  });
  return l;
}

std::shared_ptr<MuxListener> MuxListener::Connect(int fd, logging::Logger logger, MuxConfig config) {
  std::shared_ptr<MuxListener> l(new MuxListener(std::move(logger), config));
  l->established(Multiplexer::Create(fd, MuxRole::kClient, MuxLogWriter(l->logger_), config));
  return l;
}

// Close comes first, as it ends the calls both threads block in. The accept thread is joined
// before the dispatch thread because it is the one that may still start it.
MuxListener::~MuxListener() {
  Close();
  if (acceptThread_.joinable()) acceptThread_.join();
  if (dispatchThread_.joinable()) dispatchThread_.join();
}

void MuxListener::established(std::shared_ptr<Multiplexer> session) {
  std::lock_guard<std::mutex> lock(mu_);
  // Close may have run while the connection was still being made. It found no session to end then,
  // so the new one is ended here.
  if (closed_) session->Close();
  session_ = std::move(session);
  establishDone_ = true;
  cv_.notify_all();
  dispatchThread_ = std::thread([this] { dispatch(); });
}

common::Result<std::shared_ptr<Multiplexer>> MuxListener::Session() {
  std::unique_lock<std::mutex> lock(mu_);
  if (!cv_.wait_for(lock, kEstablishTimeout, [&] { return establishDone_ || closed_; })) {
    return common::Status::Error("timed out waiting for connection to be established");
  }
  // An established session is returned even after Close. The last error below is left for a Close
  // that came before any connection.
  if (session_) return session_;
  if (!establishErr_.ok()) return establishErr_;
  return common::Status::Error("no connection established and no error received");
}

void MuxListener::dispatch() {
  std::shared_ptr<Multiplexer> session;
  {
    std::lock_guard<std::mutex> lock(mu_);
    session = session_;
  }
  while (true) {
    auto stream = session->AcceptStream();
    std::unique_lock<std::mutex> lock(mu_);
    if (!stream.ok()) {
      ended_ = true;
      endErr_ = stream.status();
      cv_.notify_all();
      return;
    }
    // Knocks and streams are matched by order alone: with 7 and 3 waiting in knocked_, the next
    // stream goes to 7 and the one after it to 3.
    if (!knocked_.empty()) {
      const uint32_t id = knocked_.front();
      knocked_.pop_front();
      logger_.Debug("sending conn to brokered listener", "id", static_cast<int64_t>(id));
      if (auto it = brokered_.find(id); it != brokered_.end()) {
        it->second.push_back(std::move(*stream));
      } else {
        (void)(*stream)->Close();  // the listener went away since the knock
      }
    } else {
      logger_.Debug("sending conn to default listener");
      // The main server takes its streams at once; while it does not, the
      // peer's further opens wait in the session's bounded backlog.
      cv_.wait(lock, [&] { return closed_ || defaultQueue_.size() < config_.AcceptBacklog; });
      // Leaves ended_ unset, which is enough because those who wait on the queues test closed_ as
      // well.
      if (closed_) return;
      defaultQueue_.push_back(std::move(*stream));
    }
    cv_.notify_all();
  }
}

common::Result<MuxStreamPtr> MuxListener::Accept() {
  auto session = Session();
  if (!session.ok()) return session.status().Wrap("error establishing fibrex session");
  std::unique_lock<std::mutex> lock(mu_);
  cv_.wait(lock, [&] { return closed_ || ended_ || !defaultQueue_.empty(); });
  // Tested before the end conditions, so streams queued before the session ended are still handed
  // out.
  if (!defaultQueue_.empty()) {
    MuxStreamPtr s = std::move(defaultQueue_.front());
    defaultQueue_.pop_front();
    // The dispatcher may be waiting for room in the full queue.
    cv_.notify_all();
    return s;
  }
  if (!endErr_.ok()) return endErr_;
  return common::Status::Error("session shutdown");
}

common::Result<MuxStreamPtr> MuxListener::Dial() {
  ASSIGN_OR_RETURN(std::shared_ptr<Multiplexer> session, Session());
  return session->OpenStream();
}

void MuxListener::Listen(uint32_t id) {
  std::lock_guard<std::mutex> lock(mu_);
  // Creates an empty queue, or leaves an existing one with its streams as it is. The entry itself
  // marks the id as having a listener.
  brokered_[id];
}

void MuxListener::Unlisten(uint32_t id) {
  std::lock_guard<std::mutex> lock(mu_);
  if (auto it = brokered_.find(id); it != brokered_.end()) {
    for (auto& s : it->second) (void)s->Close();
    brokered_.erase(it);
  }
}

// Must return before the peer opens the stream meant for `id`; dispatch would otherwise find no
// knock and give that stream to the main server.
common::Status MuxListener::Knock(uint32_t id) {
  RETURN_IF_ERROR(Session().status());
  std::lock_guard<std::mutex> lock(mu_);
  if (brokered_.count(id) == 0) {
    return common::Status::Error(common::Sprintf("received knock on ID %d that doesn't have a listener", id));
  }
  knocked_.push_back(id);
  return common::OkStatus();
}

common::Result<MuxStreamPtr> MuxListener::AcceptKnocked(uint32_t id, std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lock(mu_);
  auto ready = [&] {
    auto it = brokered_.find(id);
    return closed_ || ended_ || it == brokered_.end() || !it->second.empty();
  };
  if (!cv_.wait_for(lock, timeout, ready)) {
    // The stream will not come: the next one is not to be taken for it.
    if (auto k = std::find(knocked_.begin(), knocked_.end(), id); k != knocked_.end()) knocked_.erase(k);
    return common::Status::Error(common::Sprintf("timeout waiting for the stream knocked for on id %d", id));
  }
  auto it = brokered_.find(id);
  // A stream already queued is returned even after the session has ended. Without one, the wait
  // was ended by Close, by the session's end or by the listener's removal.
  if (it == brokered_.end() || it->second.empty()) {
    return endErr_.ok() ? common::Status::Error("session shutdown") : endErr_;
  }
  MuxStreamPtr s = std::move(it->second.front());
  it->second.pop_front();
  return s;
}

void MuxListener::Close() {
  std::shared_ptr<Multiplexer> session;
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (closed_) return;
    closed_ = true;
    // A first accept still waiting wakes up with an error.
    if (listenFd_ >= 0) ::shutdown(listenFd_, SHUT_RDWR);
    session = session_;
    cv_.notify_all();
  }
  // Done after mu_ is released, so that the dispatcher can take the lock when its AcceptStream
  // fails.
  if (session) session->Close();
}

}  // namespace plugin
