// MuxStream: one stream of a multiplexed connection, a byte connection with
// half-close and deadlines. Made by Multiplexer::OpenStream and AcceptStream.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/mutex.h"
#include "common/status.h"
#include "plugin/mux/frame.h"

namespace plugin {

class Multiplexer;
class FrameReader;

class MuxStream : public std::enable_shared_from_this<MuxStream> {
 public:
  enum class State {
    kInit = 0,
    kSYNSent = 1,
    kSYNReceived = 2,
    kEstablished = 3,
    kLocalClose = 4,
    kRemoteClose = 5,
    kClosed = 6,
    kReset = 7,
  };
  using Clock = std::chrono::steady_clock;
  // A deadline of Clock::time_point{} means none.
  using Deadline = Clock::time_point;

  uint32_t StreamID() const { return id_; }
  State state() const;

  // Reads what is buffered (waiting for at least one byte); 0 at end of input.
  // Fails with "connection reset" after a reset and "i/o deadline reached"
  // when the read deadline passes.
  common::Result<size_t> Read(char* buffer, size_t size);
  // Sends all of `data` as the peer's window allows. Fails with "stream
  // closed" after Close, "connection reset" after a reset.
  common::Status Write(std::string_view data);
  // Half-closes: the peer reads end of input; reading here goes on until the
  // peer closes too, or at most the stream close timeout.
  common::Status Close();

  void SetDeadline(Deadline deadline);
  void SetReadDeadline(Deadline deadline);
  void SetWriteDeadline(Deadline deadline);

  // The addresses of the multiplexed connection.
  const std::string& LocalAddr() const { return localAddr_; }
  const std::string& RemoteAddr() const { return remoteAddr_; }

  // Internal: made by the multiplexer only.
  MuxStream(std::weak_ptr<Multiplexer> session, Multiplexer* raw, uint32_t id, State state, uint32_t window,
            std::string localAddr, std::string remoteAddr);

 private:
  friend class Multiplexer;

  // The flags the next frame carries (SYN from Init, ACK from SYNReceived),
  // moving the state on.
  uint16_t sendFlagsLocked() ZV_REQUIRES(mu_);
  // Gives the peer back the window that reading freed, or carries pending flags.
  common::Status sendWindowUpdate(Multiplexer& session);
  // Reader thread: flags, window updates and data of a frame for this stream.
  // `closed` is set when the stream reached Closed or Reset and must leave the table.
  common::Status processFlags(uint16_t flags, bool& closed, bool& established);
  void incrSendWindow(uint32_t delta);
  // Checks `length` against the receive window; Data then goes through appendData.
  common::Status checkRecvWindow(uint32_t length);
  void appendData(const char* data, size_t length);
  // The session is gone or the close timer fired.
  void forceClose();
  bool closeTimerFired();

  const std::weak_ptr<Multiplexer> session_;
  Multiplexer* const raw_;  // borrowed: used only from the session's own threads, which it outlives
  const uint32_t id_;
  const uint32_t maxWindow_;
  const std::string localAddr_;
  const std::string remoteAddr_;

  common::Mutex writeMu_;  // one writer at a time, so that the frames of two writes do not interleave

  mutable common::Mutex mu_;
  common::CondVar cv_;  // readers, writers and establishment
  State state_ ZV_GUARDED_BY(mu_);
  uint32_t recvWindow_ ZV_GUARDED_BY(mu_);
  uint64_t sendWindow_ ZV_GUARDED_BY(mu_);
  std::string recvBuf_ ZV_GUARDED_BY(mu_);  // bytes [recvOff_, size) are unread
  size_t recvOff_ ZV_GUARDED_BY(mu_) = 0;
  Deadline readDeadline_ ZV_GUARDED_BY(mu_) = {};
  Deadline writeDeadline_ ZV_GUARDED_BY(mu_) = {};
  std::optional<uint64_t> openTimer_ ZV_GUARDED_BY(mu_);
  std::optional<uint64_t> closeTimer_ ZV_GUARDED_BY(mu_);
};

using MuxStreamPtr = std::shared_ptr<MuxStream>;

}  // namespace plugin
