/*
 * Keeps one stream's state, its receive buffer and the windows of both directions, all guarded by
 * mu_. Incoming frames pass through processFlags, incrSendWindow, checkRecvWindow and appendData;
 * Read and Write sleep on cv_ until one of these, or a close, gives them something to act on.
 * Outgoing frames take their flags from sendFlagsLocked, so a SYN or ACK rides on whichever frame
 * leaves first. Read, Write and Close settle the state under mu_ and release it before they send.
 */
#include "plugin/mux/stream.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "common/textfmt.h"
#include "plugin/mux/messages.h"
#include "plugin/mux/multiplexer.h"

namespace plugin {
namespace {

common::Status err(const char* text) { return common::Status::Error(text); }

// Waits on `cv` until `ready` holds; false when `deadline` (if any) passed first.
template <typename Pred>
bool waitUntil(common::CondVar& cv, common::MutexLock& lock, MuxStream::Deadline deadline, Pred ready) {
  if (deadline == MuxStream::Deadline{}) {
    cv.Wait(lock, std::move(ready));
    return true;
  }
  return cv.WaitUntil(lock, deadline, std::move(ready));
}

}  // namespace

// Both windows start at the same size, and maxWindow_ remembers it as the level to which
// sendWindowUpdate restores the receive side.
MuxStream::MuxStream(std::weak_ptr<Multiplexer> session, Multiplexer* raw, uint32_t id, State state, uint32_t window,
                     std::string localAddr, std::string remoteAddr)
    : session_(std::move(session)),
      raw_(raw),
      id_(id),
      maxWindow_(window),
      localAddr_(std::move(localAddr)),
      remoteAddr_(std::move(remoteAddr)),
      state_(state),
      recvWindow_(window),
      sendWindow_(window) {}

MuxStream::State MuxStream::state() const {
  common::MutexLock lock(mu_);
  return state_;
}

// Taking a flag also moves the state, so SYN or ACK is handed out once and the next call gives 0.
// The caller must therefore send the frame it asked for.
uint16_t MuxStream::sendFlagsLocked() {
  switch (state_) {
    case State::kInit: state_ = State::kSYNSent; return kFlagSYN;
    case State::kSYNReceived: state_ = State::kEstablished; return kFlagACK;
    default: return 0;
  }
}

common::Status MuxStream::sendWindowUpdate(Multiplexer& session) {
  uint16_t flags;
  uint32_t delta;
  {
    common::MutexLock lock(mu_);
    const size_t buffered = recvBuf_.size() - recvOff_;
    // The credit to return is the full window less the unread bytes and less what the peer may
    // still send. With a maximum of 256, 50 bytes unread and 100 left, it is 106.
    const int64_t d = int64_t{maxWindow_} - static_cast<int64_t>(buffered) - int64_t{recvWindow_};
    delta = d > 0 ? static_cast<uint32_t>(d) : 0;
    flags = sendFlagsLocked();
    // Credit below half the window is held back, so that short reads do not each cost a frame: 106
    // of 256 waits, 128 goes out. A pending flag is sent whatever the delta, because the state has
    // already moved on.
    if (delta < maxWindow_ / 2 && flags == 0) return common::OkStatus();
    // Raised before the frame leaves, as the peer may use the new credit before send returns and
    // checkRecvWindow must already allow it.
    recvWindow_ += delta;
  }
  return session.send(MakeHeader(FrameType::kWindowUpdate, flags, id_, delta), {}, true);
}

common::Result<size_t> MuxStream::Read(char* buffer, size_t size) {
  // Holding the session for the whole call keeps it alive during the wait. Without one, bytes
  // already buffered can still be read.
  auto session = session_.lock();
  size_t n = 0;
  {
    common::MutexLock lock(mu_);
    while (true) {
      const size_t buffered = recvBuf_.size() - recvOff_;
      // End of input counts only once the buffer is drained, so bytes that came before the peer's
      // FIN are still delivered. A reset is tested before the buffer and fails the read even with
      // bytes unread.
      if ((state_ == State::kRemoteClose || state_ == State::kClosed) && buffered == 0) return size_t{0};
      if (state_ == State::kReset) return err(muxmsg::kStreamReset);
      if (buffered > 0) break;
      if (!waitUntil(cv_, lock, readDeadline_, [&]() ZV_REQUIRES(mu_) {
            return recvBuf_.size() > recvOff_ || state_ == State::kRemoteClose || state_ == State::kClosed ||
                   state_ == State::kReset;
          })) {
        return err(muxmsg::kDeadline);
      }
    }
    n = std::min(size, recvBuf_.size() - recvOff_);
    std::memcpy(buffer, recvBuf_.data() + recvOff_, n);
    recvOff_ += n;
    if (recvOff_ == recvBuf_.size()) {
      recvBuf_.clear();
      recvOff_ = 0;
    } else if (recvOff_ > recvBuf_.size() / 2) {
      // The unread rest moves to the front only when more than half has been read, which spares
      // small reads a copy each: of 100 bytes, offset 50 stays and offset 51 is erased.
      recvBuf_.erase(0, recvOff_);
      recvOff_ = 0;
    }
  }
  if (!session) return n;  // the session is gone: nothing more will arrive anyway
  RETURN_IF_ERROR(sendWindowUpdate(*session));
  return n;
}

common::Status MuxStream::Write(std::string_view data) {
  auto session = session_.lock();
  common::MutexLock writing(writeMu_);
  while (!data.empty()) {
    uint16_t flags;
    size_t n;
    {
      common::MutexLock lock(mu_);
      auto stop = [&]() ZV_REQUIRES(mu_) -> common::Status {
        if (state_ == State::kLocalClose || state_ == State::kClosed) return err(muxmsg::kStreamClosed);
        if (state_ == State::kReset) return err(muxmsg::kStreamReset);
        return common::OkStatus();
      };
      RETURN_IF_ERROR(stop());
      if (!waitUntil(cv_, lock, writeDeadline_, [&]() ZV_REQUIRES(mu_) { return sendWindow_ > 0 || !stop().ok(); })) {
        return err(muxmsg::kDeadline);
      }
      // Tested again because a close or reset ends the wait just as new window does.
      RETURN_IF_ERROR(stop());
      if (!session) return err(muxmsg::kSessionShutdown);
      flags = sendFlagsLocked();
      // With a window of 100 and 250 bytes to send, this frame takes 100 and leaves the window at
      // 0; the next round waits for incrSendWindow. The share is taken under mu_, before the send.
      n = static_cast<size_t>(std::min<uint64_t>(sendWindow_, data.size()));
      sendWindow_ -= n;
    }
    RETURN_IF_ERROR(session->send(MakeHeader(FrameType::kData, flags, id_, static_cast<uint32_t>(n)),
                                  std::string(data.substr(0, n)), true));
    data.remove_prefix(n);
  }
  return common::OkStatus();
}

common::Status MuxStream::Close() {
  auto session = session_.lock();
  bool startTimer = false;
  bool closed = false;
  uint16_t flags;
  {
    common::MutexLock lock(mu_);
    switch (state_) {
      case State::kSYNSent:
      case State::kSYNReceived:
      case State::kEstablished:
        state_ = State::kLocalClose;
        startTimer = true;
        break;
      // The peer's FIN is already here, so ours completes the close: no timer is needed, and the
      // stream leaves the session's table after the send below.
      case State::kRemoteClose:
        state_ = State::kClosed;
        closed = true;
        break;
      case State::kInit:
        break;
      case State::kLocalClose:
      case State::kClosed:
      case State::kReset:
        // A repeated Close, or one after a reset, succeeds without sending a second FIN.
        return common::OkStatus();
    }
    flags = sendFlagsLocked() | kFlagFIN;
    cv_.NotifyAll();
  }
  if (!session) return err(muxmsg::kSessionShutdown);
  if (startTimer) {
    // Bounds the wait for the peer's FIN: if it has not come in time, the timer drops the stream
    // from the session and sends RST. The weak pointer keeps a pending timer from holding the
    // stream alive.
    std::weak_ptr<MuxStream> weak = weak_from_this();
    Multiplexer* raw = raw_;
    const uint64_t timer =
        session->scheduleTimer(std::chrono::steady_clock::now() + session->config_.StreamCloseTimeout, [raw, weak] {
          auto stream = weak.lock();
          if (!stream || !stream->closeTimerFired()) return;
          raw->closeStream(stream->id_);
          (void)raw->send(MakeHeader(FrameType::kWindowUpdate, kFlagRST, stream->id_, 0), {}, false);
        });
    common::MutexLock lock(mu_);
    closeTimer_ = timer;
  }
  common::Status st = session->send(MakeHeader(FrameType::kWindowUpdate, flags, id_, 0), {}, true);
  if (closed) session->closeStream(id_);
  return st;
}

// Flags apply in the order ACK, FIN, RST, so a frame with ACK and FIN takes SYNSent through
// Established to RemoteClose. The two outputs are only ever set to true; the caller must start
// them at false.
common::Status MuxStream::processFlags(uint16_t flags, bool& closed, bool& established) {
  common::MutexLock lock(mu_);
  if ((flags & kFlagACK) && state_ == State::kSYNSent) {
    state_ = State::kEstablished;
    established = true;
    cv_.NotifyAll();
  }
  if (flags & kFlagFIN) {
    switch (state_) {
      case State::kSYNSent:
      case State::kSYNReceived:
      case State::kEstablished:
        state_ = State::kRemoteClose;
        break;
      case State::kLocalClose:
        state_ = State::kClosed;
        closed = true;
        break;
      // A second FIN, or one for a stream that is not open, is an error of the peer and not
      // ignored.
      default:
        raw_->log(common::Sprintf(muxmsg::kLogUnexpectedFin, static_cast<int>(state_)));
        return err(muxmsg::kUnexpectedFlag);
    }
    cv_.NotifyAll();
  }
  if (flags & kFlagRST) {
    state_ = State::kReset;
    closed = true;
    cv_.NotifyAll();
  }
  return common::OkStatus();
}

// The sum is 64-bit and cannot wrap before it is capped. The wakeup lets a Write that ran out of
// window go on.
void MuxStream::incrSendWindow(uint32_t delta) {
  common::MutexLock lock(mu_);
  // Saturates: a peer's window never lets one frame exceed 4 GiB anyway.
  sendWindow_ = std::min<uint64_t>(sendWindow_ + delta, UINT32_MAX);
  cv_.NotifyAll();
}

common::Status MuxStream::checkRecvWindow(uint32_t length) {
  common::MutexLock lock(mu_);
  if (length <= recvWindow_) return common::OkStatus();
  raw_->log(common::Sprintf(muxmsg::kLogWindowExceeded, id_, recvWindow_, length));
  return err(muxmsg::kRecvWindowExceeded);
}

// The length must have passed checkRecvWindow first, or the unsigned window would wrap below zero.
void MuxStream::appendData(const char* data, size_t length) {
  common::MutexLock lock(mu_);
  recvBuf_.append(data, length);
  recvWindow_ -= static_cast<uint32_t>(length);
  cv_.NotifyAll();
}

// Overrides any state. Readers still get what is buffered and then end of input, while writers
// fail as on a closed stream.
void MuxStream::forceClose() {
  common::MutexLock lock(mu_);
  state_ = State::kClosed;
  cv_.NotifyAll();
}

bool MuxStream::closeTimerFired() {
  common::MutexLock lock(mu_);
  closeTimer_.reset();
  // The peer's FIN or a reset may have come before the timer; the stream is then finished already
  // and the timer must not send RST.
  if (state_ != State::kLocalClose) return false;
  state_ = State::kClosed;
  cv_.NotifyAll();
  return true;
}

void MuxStream::SetDeadline(Deadline deadline) {
  common::MutexLock lock(mu_);
  readDeadline_ = writeDeadline_ = deadline;
  cv_.NotifyAll();
}

void MuxStream::SetReadDeadline(Deadline deadline) {
  common::MutexLock lock(mu_);
  readDeadline_ = deadline;
  cv_.NotifyAll();
}

void MuxStream::SetWriteDeadline(Deadline deadline) {
  common::MutexLock lock(mu_);
  writeDeadline_ = deadline;
  cv_.NotifyAll();
}

}  // namespace plugin
