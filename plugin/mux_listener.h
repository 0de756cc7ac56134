// MuxListener: the multiplexing listener of the plugin protocol. It runs one
// multiplexer over the single connection between host and plugin, hands each
// stream the peer opens to the main gRPC server or, right after a knock, to
// the brokered service knocked for. Used by GRPCServer and Broker (both roles).
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "common/status.h"
#include "logging/logger.h"
#include "plugin/mux/multiplexer.h"

namespace plugin {

class MuxListener {
 public:
  // Plugin side: accepts the first connection on `listenFd` (taken; closed
  // once that connection is made) and runs the server role over it.
  static std::shared_ptr<MuxListener> AcceptFirst(int listenFd, logging::Logger logger, MuxConfig config = {});
  // Host side: runs the client role over the connected socket `fd` (taken).
  static std::shared_ptr<MuxListener> Connect(int fd, logging::Logger logger, MuxConfig config = {});
  ~MuxListener();
  MuxListener(const MuxListener&) = delete;
  MuxListener& operator=(const MuxListener&) = delete;

  // The next stream for the main gRPC server. Fails with "error establishing
  // fibrex session: %w" when the session never came up, else with the
  // session's end.
  common::Result<MuxStreamPtr> Accept();
  // Opens a stream to the peer.
  common::Result<MuxStreamPtr> Dial();

  // Brokered listeners, by service id.
  void Listen(uint32_t id);
  void Unlisten(uint32_t id);
  // The next stream the peer opens goes to the listener of `id`; fails with
  // "received knock on ID %d that doesn't have a listener".
  common::Status Knock(uint32_t id);
  // Waits at most `timeout` for the stream that follows a knock for `id`.
  common::Result<MuxStreamPtr> AcceptKnocked(uint32_t id, std::chrono::milliseconds timeout);

  // Ends the session and wakes every waiter; idempotent.
  void Close();
  // The session once established (tests, statistics); waits like every operation.
  common::Result<std::shared_ptr<Multiplexer>> Session();

 private:
  MuxListener(logging::Logger logger, MuxConfig config) : logger_(std::move(logger)), config_(config) {}
  void established(std::shared_ptr<Multiplexer> session);
  void dispatch();

  const logging::Logger logger_;
  const MuxConfig config_;

  std::mutex mu_;
  std::condition_variable cv_;
  std::shared_ptr<Multiplexer> session_;   // GUARDED_BY(mu_)
  common::Status establishErr_;            // GUARDED_BY(mu_)
  bool establishDone_ = false;             // GUARDED_BY(mu_): the first accept ended (well or not)
  bool closed_ = false;                    // GUARDED_BY(mu_)
  common::Status endErr_;                  // GUARDED_BY(mu_): why the dispatcher stopped
  bool ended_ = false;                     // GUARDED_BY(mu_)
  std::deque<MuxStreamPtr> defaultQueue_;  // GUARDED_BY(mu_)
  std::deque<uint32_t> knocked_;           // GUARDED_BY(mu_)
  std::map<uint32_t, std::deque<MuxStreamPtr>> brokered_;  // GUARDED_BY(mu_)
  int listenFd_ = -1;                      // GUARDED_BY(mu_) until the first accept

  std::thread acceptThread_;
  std::thread dispatchThread_;
};

}  // namespace plugin
