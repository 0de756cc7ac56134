// Multiplexer: many byte streams over one connection, with per-stream flow
// control, keep-alive and go-away. The plugin protocol runs every gRPC
// connection between two processes over one when the host asks for it.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "common/mutex.h"
#include "common/status.h"
#include "plugin/mux/frame.h"
#include "plugin/mux/stream.h"

namespace plugin {

// The client role numbers its streams 1, 3, 5, …, the server role 2, 4, 6, ….
enum class MuxRole { kClient, kServer };

// Receives each log line, "[LEVEL] text" (the level prefix is part of the line).
using MuxLogFn = std::function<void(std::string_view line)>;

struct MuxConfig {
  size_t AcceptBacklog = 256;
  bool EnableKeepAlive = true;
  std::chrono::milliseconds KeepAliveInterval = std::chrono::seconds(30);
  std::chrono::milliseconds ConnectionWriteTimeout = std::chrono::seconds(10);
  uint32_t MaxStreamWindowSize = 256 * 1024;  // also the initial window
  std::chrono::milliseconds StreamCloseTimeout = std::chrono::minutes(5);
  std::chrono::milliseconds StreamOpenTimeout = std::chrono::seconds(75);
};

class Multiplexer : public std::enable_shared_from_this<Multiplexer> {
 public:
  // Takes ownership of the connected socket `fd` and starts the reader,
  // writer, keep-alive and timer threads. Log lines go to `log` (may be empty).
  static std::shared_ptr<Multiplexer> Create(int fd, MuxRole role, MuxLogFn log, MuxConfig config = {});
  // Closes, then waits for the session's threads and closes the connection.
  ~Multiplexer();
  Multiplexer(const Multiplexer&) = delete;
  Multiplexer& operator=(const Multiplexer&) = delete;

  // Opens a stream; it may be written at once, before the peer accepts it.
  common::Result<MuxStreamPtr> OpenStream();
  // Waits for the next stream the peer opened; after shutdown fails with the
  // shutdown error.
  common::Result<MuxStreamPtr> AcceptStream();
  // Round-trip time of one ping.
  common::Result<std::chrono::nanoseconds> Ping();
  // Tells the peer to open no more streams.
  common::Status GoAway();
  // Ends the session: every stream is closed, waiters wake. Idempotent; must
  // not be called from the session's own threads.
  void Close();

  bool IsClosed() const;
  // The first error the session ended with ("session shutdown" after Close).
  common::Status Err() const;
  // Waits until the session has ended; false after `timeout`.
  bool WaitClosed(std::chrono::milliseconds timeout) const;

  const std::string& LocalAddr() const { return localAddr_; }
  const std::string& RemoteAddr() const { return remoteAddr_; }
  const MuxConfig& Config() const { return config_; }
  // Number of streams in the table (for tests and statistics).
  size_t NumStreams() const;

 private:
  friend class MuxStream;
  using Clock = std::chrono::steady_clock;
  struct OutFrame;

  Multiplexer(int fd, MuxRole role, MuxLogFn log, MuxConfig config);
  void start();

  // Queues a frame, waiting at most the write timeout for room, and when
  // `waitResult` also for the write. After shutdown: "session shutdown".
  common::Status send(const Header& header, std::string body, bool waitResult);
  // Sends GoAway(1) before the session ends with a failure of the peer.
  void sendGoAwayProtoErr();
  // Ends the session with `err` (the first error wins) without waiting for threads.
  void exitErr(const common::Status& err);
  void log(const std::string& line) const;

  void readLoop();
  void writeLoop();
  void keepAliveLoop();
  void timerLoop();
  common::Status handleStreamMessage(const Header& header);
  common::Status incomingStream(uint32_t id);
  common::Status handlePing(const Header& header);
  common::Status handleGoAway(const Header& header);

  // Removes a stream from the table (and the in-flight set, freeing its slot).
  void closeStream(uint32_t id);
  void establishStream(uint32_t id);
  MuxStreamPtr lookup(uint32_t id) const;

  uint64_t scheduleTimer(Clock::time_point when, std::function<void()> fn);
  void cancelTimer(uint64_t key);

  const int fd_;
  const MuxConfig config_;
  const MuxLogFn log_;
  std::string localAddr_;
  std::string remoteAddr_;
  FrameReader reader_;        // reader thread only
  std::string payloadBuf_;    // reader thread only: one Data payload on its way to a stream

  mutable common::Mutex streamMu_;
  common::CondVar streamCv_;  // semaphore slots
  uint64_t nextStreamID_ ZV_GUARDED_BY(streamMu_);
  std::map<uint32_t, MuxStreamPtr> streams_ ZV_GUARDED_BY(streamMu_);
  std::set<uint32_t> inflight_ ZV_GUARDED_BY(streamMu_);
  size_t openSlotsUsed_ ZV_GUARDED_BY(streamMu_) = 0;  // the semaphore of in-flight opens

  common::Mutex acceptMu_;
  common::CondVar acceptCv_;
  std::deque<MuxStreamPtr> acceptQueue_ ZV_GUARDED_BY(acceptMu_);
  bool acceptClosed_ ZV_GUARDED_BY(acceptMu_) = false;

  common::Mutex sendMu_;
  common::CondVar sendCv_;
  std::deque<std::shared_ptr<OutFrame>> sendQueue_ ZV_GUARDED_BY(sendMu_);
  bool sendClosed_ ZV_GUARDED_BY(sendMu_) = false;

  common::Mutex pingMu_;
  common::CondVar pingCv_;
  uint32_t nextPingID_ ZV_GUARDED_BY(pingMu_) = 0;
  std::map<uint32_t, bool> pings_ ZV_GUARDED_BY(pingMu_);  // ping id → answered

  std::atomic<bool> localGoAway_{false};
  std::atomic<bool> remoteGoAway_{false};

  mutable common::Mutex shutdownMu_;
  mutable common::CondVar shutdownCv_;
  bool shutdown_ ZV_GUARDED_BY(shutdownMu_) = false;
  common::Status shutdownErr_ ZV_GUARDED_BY(shutdownMu_);

  common::Mutex timerMu_;
  common::CondVar timerCv_;
  uint64_t nextTimerKey_ ZV_GUARDED_BY(timerMu_) = 0;
  std::map<std::pair<Clock::time_point, uint64_t>, std::function<void()>> timers_ ZV_GUARDED_BY(timerMu_);
  std::map<uint64_t, Clock::time_point> timerWhen_ ZV_GUARDED_BY(timerMu_);

  common::Mutex joinMu_;
  std::thread readerThread_, writerThread_, keepAliveThread_, timerThread_;
};

}  // namespace plugin
