/*
 * Runs many streams over one connected socket, with a thread that reads frames, one that writes
 * them, one for timers and an optional one for keepalive pings. Outgoing frames pass through the
 * bounded sendQueue_ to writeLoop. Incoming frames go from readLoop to the stream, ping or go-away
 * handler, and streams opened by the peer wait in acceptQueue_ for AcceptStream. Fatal errors end
 * in exitErr, which keeps the first one, empties the shared tables and wakes the waiters. The
 * tables have separate mutexes, and streams are called and timers cancelled after the table locks
 * are released.
 */
#include "plugin/mux/multiplexer.h"

#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "common/textfmt.h"
#include "plugin/mux/messages.h"
#include "plugin/mux/socket_path.h"

namespace plugin {
namespace {

// Ids from this value on are never used.
constexpr uint64_t kStreamIDLimit = 4294967294u;
// In-flight opens: the semaphore's slots.
constexpr size_t kMaxInflightOpens = 256;
// Frames waiting for the writer.
constexpr size_t kSendQueueSize = 64;

common::Status err(const char* text) { return common::Status::Error(text); }

// Writes all of `iov`; on failure tells whether the header (the first 12
// bytes) was complete.
common::Status writeAll(int fd, iovec* iov, int count, bool& headerDone) {
  size_t written = 0;
  headerDone = false;
  while (count > 0) {
    // A peer that hung up must not raise SIGPIPE in the process.
    msghdr msg{};
    msg.msg_iov = iov;
    msg.msg_iovlen = static_cast<size_t>(count);
    const ssize_t n = sendmsg(fd, &msg, MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return common::Status::Error(std::strerror(errno));
    }
    written += static_cast<size_t>(n);
    // Lets the caller log whether the header or the body failed to go out.
    if (written >= kHeaderSize) headerDone = true;
    // A send may stop anywhere, so finished parts are skipped and the current one is advanced.
    // With a 12-byte header, a 100-byte body and n = 50, the header uses 12, the body start moves
    // by 38 and 62 bytes remain.
    size_t left = static_cast<size_t>(n);
    while (count > 0 && left >= iov->iov_len) {
      left -= iov->iov_len;
      ++iov;
      --count;
    }
    if (count > 0) {
      iov->iov_base = static_cast<char*>(iov->iov_base) + left;
      iov->iov_len -= left;
    }
  }
  return common::OkStatus();
}

}  // namespace

// Shared by the sender, the queue and the writer, so a sender that gives up waiting leaves a valid
// frame behind. Header and body are filled in before the frame is queued and need no lock after
// that.
struct Multiplexer::OutFrame {
  uint8_t header[kHeaderSize];
  std::string body;
  bool done = false;       // GUARDED_BY(sendMu_)
  common::Status result;   // GUARDED_BY(sendMu_)
};

// The threads start only after the shared_ptr exists, because the reader may call weak_from_this()
// as soon as a SYN arrives.
std::shared_ptr<Multiplexer> Multiplexer::Create(int fd, MuxRole role, MuxLogFn log, MuxConfig config) {
  std::shared_ptr<Multiplexer> session(new Multiplexer(fd, role, std::move(log), config));
  session->start();
  return session;
}

// The client counts 1, 3, 5 and the server 2, 4, 6, so both ends can open streams at once without
// choosing the same id.
Multiplexer::Multiplexer(int fd, MuxRole role, MuxLogFn log, MuxConfig config)
    : fd_(fd),
      config_(config),
      log_(std::move(log)),
      localAddr_(SocketPath(fd)),
      remoteAddr_(SocketPath(fd, true)),
      reader_(fd),
      nextStreamID_(role == MuxRole::kClient ? 1 : 2) {}

void Multiplexer::start() {
  readerThread_ = std::thread([this] { readLoop(); });
  writerThread_ = std::thread([this] { writeLoop(); });
  timerThread_ = std::thread([this] { timerLoop(); });
  if (config_.EnableKeepAlive) keepAliveThread_ = std::thread([this] { keepAliveLoop(); });
}

// The descriptor is closed after Close() has joined the threads, since a closed number could be
// reused while one of them still reads or writes it.
Multiplexer::~Multiplexer() {
  Close();
  close(fd_);
}

// May be called repeatedly: exitErr acts once, and joinMu_ with joinable() keeps two callers from
// joining the same thread.
void Multiplexer::Close() {
  exitErr(err(muxmsg::kSessionShutdown));
  common::MutexLock lock(joinMu_);
  for (std::thread* t : {&readerThread_, &writerThread_, &keepAliveThread_, &timerThread_}) {
    // A thread cannot join itself, so a call from one of the session's own threads skips that one.
    if (t->joinable() && t->get_id() != std::this_thread::get_id()) t->join();
  }
}

bool Multiplexer::IsClosed() const {
  common::MutexLock lock(shutdownMu_);
  return shutdown_;
}

common::Status Multiplexer::Err() const {
  common::MutexLock lock(shutdownMu_);
  return shutdownErr_;
}

bool Multiplexer::WaitClosed(std::chrono::milliseconds timeout) const {
  common::MutexLock lock(shutdownMu_);
  return shutdownCv_.WaitFor(lock, timeout, [&]() ZV_REQUIRES(shutdownMu_) { return shutdown_; });
}

size_t Multiplexer::NumStreams() const {
  common::MutexLock lock(streamMu_);
  return streams_.size();
}

void Multiplexer::log(const std::string& line) const {
  if (log_) log_(line);
}

// Ends the session without joining, so the session's own threads can call it. Only the first call
// has an effect, and its error is what Err() reports from then on. The locks are taken one after
// another and not nested.
void Multiplexer::exitErr(const common::Status& error) {
  {
    common::MutexLock lock(shutdownMu_);
    // shutdown_ is set before the tables are cleared. Code that checks IsClosed() under a table's
    // lock therefore either sees the shutdown or has its entry removed below.
    if (shutdown_) return;
    shutdown_ = true;
    shutdownErr_ = error;
    shutdownCv_.NotifyAll();
  }
  // Wakes the reader (and a writer blocked on a peer that stopped reading);
  // the descriptor itself stays open until the threads have ended.
  ::shutdown(fd_, SHUT_RDWR);
  {
    common::MutexLock lock(sendMu_);
    sendClosed_ = true;
    // Senders waiting for a result are released here. A frame the writer has already taken is not
    // in the queue and gets its result from writeLoop.
    for (auto& frame : sendQueue_) {
      frame->done = true;
      frame->result = err(muxmsg::kSessionShutdown);
    }
    sendQueue_.clear();
    sendCv_.NotifyAll();
  }
  {
    common::MutexLock lock(acceptMu_);
    acceptClosed_ = true;
    acceptQueue_.clear();
    acceptCv_.NotifyAll();
  }
  {
    common::MutexLock lock(pingMu_);
    pingCv_.NotifyAll();
  }
  // The table is swapped out so that forceClose() runs without streamMu_ held.
  std::map<uint32_t, MuxStreamPtr> streams;
  {
    common::MutexLock lock(streamMu_);
    streams.swap(streams_);
    inflight_.clear();
    streamCv_.NotifyAll();
  }
  for (auto& [id, stream] : streams) stream->forceClose();
  {
    common::MutexLock lock(timerMu_);
    timers_.clear();
    timerWhen_.clear();
    timerCv_.NotifyAll();
  }
}

// ---- sending ----

common::Status Multiplexer::send(const Header& header, std::string body, bool waitResult) {
  // Encoding and allocation happen before the lock, which keeps other senders from waiting on
  // them.
  auto frame = std::make_shared<OutFrame>();
  EncodeHeader(header, frame->header);
  frame->body = std::move(body);
  // One deadline covers both waits below, so the time spent waiting for room is taken from the
  // time left for the write.
  const auto deadline = Clock::now() + config_.ConnectionWriteTimeout;
  common::MutexLock lock(sendMu_);
  if (!sendCv_.WaitUntil(lock, deadline,
                         [&]() ZV_REQUIRES(sendMu_) { return sendClosed_ || sendQueue_.size() < kSendQueueSize; })) {
    return err(muxmsg::kWriteTimeout);
  }
  if (sendClosed_) return err(muxmsg::kSessionShutdown);
  sendQueue_.push_back(frame);
  sendCv_.NotifyAll();
  // Without waiting, success means only that the frame is queued; a later write error reaches the
  // caller through the end of the session.
  if (!waitResult) return common::OkStatus();
  // A timeout here does not take the frame back: it may still be written afterwards.
  if (!sendCv_.WaitUntil(lock, deadline, [&] { return frame->done; })) return err(muxmsg::kWriteTimeout);
  return frame->result;
}

// The only place that writes to the socket, so frames go out whole and in queue order.
void Multiplexer::writeLoop() {
  while (true) {
    std::shared_ptr<OutFrame> frame;
    {
      common::MutexLock lock(sendMu_);
      sendCv_.Wait(lock, [&]() ZV_REQUIRES(sendMu_) { return sendClosed_ || !sendQueue_.empty(); });
      // Checked before the queue is used: at shutdown the queued frames have been failed, not
      // flushed.
      if (sendClosed_) return;
      frame = std::move(sendQueue_.front());
      sendQueue_.pop_front();
      sendCv_.NotifyAll();  // room for a waiting sender
    }
    // An empty body is left out of the count below, so such a frame is sent as its header alone.
    iovec iov[2] = {{frame->header, kHeaderSize}, {frame->body.data(), frame->body.size()}};
    bool headerDone = false;
    common::Status st = writeAll(fd_, iov, frame->body.empty() ? 1 : 2, headerDone);
    {
      common::MutexLock lock(sendMu_);
      frame->done = true;
      frame->result = st;
      // Wakes every waiter, because senders waiting for room, senders waiting for a result and the
      // writer share this condition variable.
      sendCv_.NotifyAll();
    }
    if (!st.ok()) {
      if (!IsClosed()) log(common::Sprintf(headerDone ? muxmsg::kLogWriteBody : muxmsg::kLogWriteHeader, st.message()));
      // Part of a frame may already be on the wire, and the peer could not find the next header
      // after it, so the whole session ends.
      exitErr(st);
      return;
    }
  }
}

// Waits for the write because the caller then ends the session, and exitErr would drop a frame
// that is still queued.
void Multiplexer::sendGoAwayProtoErr() {
  common::Status st = send(MakeHeader(FrameType::kGoAway, 0, 0, kGoAwayProtoErr), {}, true);
  if (!st.ok()) log(common::Sprintf(muxmsg::kLogGoAwayFailed, st.message()));
}

// ---- opening and accepting ----

common::Result<MuxStreamPtr> Multiplexer::OpenStream() {
  if (IsClosed()) return err(muxmsg::kSessionShutdown);
  if (remoteGoAway_) return err(muxmsg::kRemoteGoAway);
  MuxStreamPtr stream;
  {
    common::MutexLock lock(streamMu_);
    // At most 256 opens may be unanswered at once; the next caller blocks until one is established
    // or closed, or the session ends.
    streamCv_.Wait(lock, [&]() ZV_REQUIRES(streamMu_) { return openSlotsUsed_ < kMaxInflightOpens || IsClosed(); });
    if (IsClosed()) return err(muxmsg::kSessionShutdown);
    // The step of 2 keeps the id's parity, so a client's last id is 4294967293 and its next would
    // be 4294967295, past the limit.
    if (nextStreamID_ >= kStreamIDLimit) return err(muxmsg::kStreamsExhausted);
    const auto id = static_cast<uint32_t>(nextStreamID_);
    nextStreamID_ += 2;
    stream = std::make_shared<MuxStream>(weak_from_this(), this, id, MuxStream::State::kInit,
                                         config_.MaxStreamWindowSize, localAddr_, remoteAddr_);
    streams_[id] = stream;
    // Marks the id as holding a slot. Whoever erases it from inflight_ gives the slot back, which
    // keeps that to once per open.
    inflight_.insert(id);
    ++openSlotsUsed_;
  }
  std::weak_ptr<MuxStream> weak = stream;
  // A weak pointer, so that a pending timer does not keep the stream alive. If the open is still
  // unanswered at the deadline, the whole session ends and not just this stream.
  const uint64_t timer = scheduleTimer(Clock::now() + config_.StreamOpenTimeout, [this, weak] {
    auto s = weak.lock();
    if (!s) return;
    const auto state = s->state();
    if (state != MuxStream::State::kInit && state != MuxStream::State::kSYNSent) return;
    log(common::Sprintf(muxmsg::kLogAbortedOpen, remoteAddr_, muxmsg::kDeadline));
    exitErr(err(muxmsg::kDeadline));
  });
  {
    common::MutexLock lock(stream->mu_);
    stream->openTimer_ = timer;
  }
  if (common::Status st = stream->sendWindowUpdate(*this); !st.ok()) {
    // Takes the stream out of the table, frees its slot and cancels the timer set above.
    closeStream(stream->StreamID());
    return st;
  }
  return stream;
}

common::Result<MuxStreamPtr> Multiplexer::AcceptStream() {
  MuxStreamPtr stream;
  {
    common::MutexLock lock(acceptMu_);
    acceptCv_.Wait(lock, [&]() ZV_REQUIRES(acceptMu_) { return acceptClosed_ || !acceptQueue_.empty(); });
    // Closing wins over queued streams: exitErr has emptied the queue, and the session's first
    // error is returned.
    if (acceptClosed_) return Err();
    stream = std::move(acceptQueue_.front());
    acceptQueue_.pop_front();
  }
  RETURN_IF_ERROR(stream->sendWindowUpdate(*this));
  return stream;
}

common::Status Multiplexer::GoAway() {
  // Set before the frame is sent, so a SYN handled from here on is already refused. Existing
  // streams are not touched.
  localGoAway_ = true;
  return send(MakeHeader(FrameType::kGoAway, 0, 0, kGoAwayNormal), {}, true);
}

common::Result<std::chrono::nanoseconds> Multiplexer::Ping() {
  uint32_t id;
  {
    // Registered before the ping is sent, since the answer may arrive before this thread takes the
    // lock again.
    common::MutexLock lock(pingMu_);
    id = nextPingID_++;
    pings_[id] = false;
  }
  const auto started = Clock::now();
  auto forget = [&] {
    common::MutexLock lock(pingMu_);
    pings_.erase(id);
  };
  if (common::Status st = send(MakeHeader(FrameType::kPing, kFlagSYN, 0, id), {}, false); !st.ok()) {
    forget();
    return st;
  }
  common::MutexLock lock(pingMu_);
  // The wait succeeds for an answer and for a closed session alike, so the mark itself is read
  // first. A marked ping gives the round trip, success without the mark gives the shutdown error,
  // and a timeout gives the deadline error.
  const bool answered = pingCv_.WaitFor(lock, config_.ConnectionWriteTimeout,
                                        [&]() ZV_REQUIRES(pingMu_) { return pings_[id] || IsClosed(); });
  const bool acked = pings_[id];
  pings_.erase(id);
  if (acked) return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - started);
  if (answered) return err(muxmsg::kSessionShutdown);
  return err(muxmsg::kDeadline);
}

void Multiplexer::keepAliveLoop() {
  while (true) {
    {
      common::MutexLock lock(shutdownMu_);
      // Waiting on the shutdown condition instead of sleeping lets Close() join this thread at
      // once, even in the middle of a long interval.
      if (shutdownCv_.WaitFor(lock, config_.KeepAliveInterval, [&]() ZV_REQUIRES(shutdownMu_) { return shutdown_; })) {
        return;
      }
    }
    auto rtt = Ping();
    // A ping that fails because the session is closing is not reported; the next turn of the loop
    // sees the shutdown and returns.
    if (!rtt.ok() && !IsClosed()) {
      log(common::Sprintf(muxmsg::kLogKeepAliveFailed, rtt.status().message()));
      exitErr(err(muxmsg::kKeepAliveTimeout));
      return;
    }
  }
}

// ---- reading ----

void Multiplexer::readLoop() {
  while (true) {
    auto header = reader_.ReadHeader();
    if (!header.ok()) {
      const std::string& text = header.status().message();
      // A peer that hangs up is an ordinary end and is not logged, though its error still becomes
      // the session's error.
      const bool quiet = text == muxmsg::kEOF || text.find("closed") != std::string::npos ||
                         text.find("reset by peer") != std::string::npos;
      if (!quiet && !IsClosed()) log(common::Sprintf(muxmsg::kLogReadHeader, text));
      exitErr(header.status());
      return;
    }
    if (header->Version != kProtoVersion) {
      log(common::Sprintf(muxmsg::kLogInvalidVersion, header->Version));
      exitErr(err(muxmsg::kInvalidVersion));
      return;
    }
    // Rejected before the cast, so the switch below sees only the four known types. The payload
    // length of an unknown type could not be trusted to find the next header.
    if (header->Type > kMaxFrameType) {
      exitErr(err(muxmsg::kInvalidMsgType));
      return;
    }
    common::Status st;
    switch (static_cast<FrameType>(header->Type)) {
      case FrameType::kData:
      case FrameType::kWindowUpdate: st = handleStreamMessage(*header); break;
      case FrameType::kPing: st = handlePing(*header); break;
      case FrameType::kGoAway: st = handleGoAway(*header); break;
    }
    // The handlers return an error only for what must end the session; smaller problems are logged
    // there and give OK.
    if (!st.ok()) {
      exitErr(st);
      return;
    }
  }
}

// Handles data and window updates, both of which may carry flags. The order is: create the stream
// on SYN, find it, apply the flags, then use the length as window increment or payload size.
common::Status Multiplexer::handleStreamMessage(const Header& header) {
  const uint32_t id = header.StreamID;
  // Refusing a stream also returns OK, and the lookup below then finds nothing, so a payload sent
  // along with the SYN is still read off the connection.
  if (header.Flags & kFlagSYN) RETURN_IF_ERROR(incomingStream(id));

  MuxStreamPtr stream = lookup(id);
  if (!stream) {
    if (header.Type == static_cast<uint8_t>(FrameType::kData) && header.Length > 0) {
      log(common::Sprintf(muxmsg::kLogDiscardingData, id));
      // The payload must be consumed even though nobody wants it, or its bytes would be taken for
      // the next header.
      return reader_.Discard(header.Length);
    }
    log(common::Sprintf(muxmsg::kLogMissingStream, header.String()));
    return common::OkStatus();
  }

  // Tells the peer about the protocol error before the returned status makes the read loop end the
  // session.
  auto failed = [&](common::Status st) {
    sendGoAwayProtoErr();
    return st;
  };
  bool closed = false, established = false;
  if (common::Status st = stream->processFlags(header.Flags, closed, established); !st.ok()) return failed(st);
  if (established) establishStream(id);
  // Only the table entry goes away; the local pointer keeps the stream valid, so data in the same
  // frame as the closing flag is still delivered below.
  if (closed) closeStream(id);

  if (header.Type == static_cast<uint8_t>(FrameType::kWindowUpdate)) {
    stream->incrSendWindow(header.Length);
    return common::OkStatus();
  }
  if (header.Length == 0) return common::OkStatus();
  // The window is checked before anything is read or allocated.
  if (common::Status st = stream->checkRecvWindow(header.Length); !st.ok()) return failed(st);
  // One buffer is reused for all payloads, which works because only the reader thread gets here.
  payloadBuf_.resize(header.Length);
  if (common::Status st = reader_.ReadFull(payloadBuf_.data(), header.Length); !st.ok()) return failed(st);
  stream->appendData(payloadBuf_.data(), header.Length);
  return common::OkStatus();
}

// Runs on the reader thread. A refused stream is answered with RST and leaves the session running,
// while an id already in use ends it.
common::Status Multiplexer::incomingStream(uint32_t id) {
  if (localGoAway_) {
    return send(MakeHeader(FrameType::kWindowUpdate, kFlagRST, id, 0), {}, false);
  }
  auto stream = std::make_shared<MuxStream>(weak_from_this(), this, id, MuxStream::State::kSYNReceived,
                                            config_.MaxStreamWindowSize, localAddr_, remoteAddr_);
  {
    common::MutexLock lock(streamMu_);
    if (streams_.count(id) > 0) {
      // Unlocked below: sending may wait for the writer.
      stream.reset();
    } else {
      // Entered in the table before it is offered to AcceptStream, so the caller never holds a
      // stream whose frames the reader cannot find.
      streams_[id] = stream;
    }
  }
  if (!stream) {
    log(muxmsg::kLogDuplicateStream);
    sendGoAwayProtoErr();
    return err(muxmsg::kDuplicateStream);
  }
  bool queued = false;
  {
    common::MutexLock lock(acceptMu_);
    if (!acceptClosed_ && acceptQueue_.size() < config_.AcceptBacklog) {
      acceptQueue_.push_back(stream);
      acceptCv_.NotifyOne();
      queued = true;
    }
  }
  if (queued) return common::OkStatus();
  log(muxmsg::kLogBacklogExceeded);
  // Undoes the table entry made above, so that later frames for this id are treated as frames for
  // a missing stream.
  closeStream(id);
  return send(MakeHeader(FrameType::kWindowUpdate, kFlagRST, id, 0), {}, false);
}

common::Status Multiplexer::handlePing(const Header& header) {
  if (header.Flags & kFlagSYN) {
    // Answered from the reader: the queue wait is bounded by the write
    // timeout, so a peer cannot make us start a thread per ping.
    common::Status st = send(MakeHeader(FrameType::kPing, kFlagACK, 0, header.Length), {}, false);
    if (!st.ok()) log(common::Sprintf(muxmsg::kLogPingReplyFailed, st.message()));
    return common::OkStatus();
  }
  common::MutexLock lock(pingMu_);
  // An answer carries the ping's id in the length field. An id that is no longer waiting, such as
  // one that timed out, is ignored.
  if (auto it = pings_.find(header.Length); it != pings_.end()) {
    it->second = true;
    pingCv_.NotifyAll();
  }
  return common::OkStatus();
}

// Reason 0 only stops new streams from being opened here. The other reasons return an error, on
// which the read loop ends the session.
common::Status Multiplexer::handleGoAway(const Header& header) {
  switch (header.Length) {
    case kGoAwayNormal: remoteGoAway_ = true; return common::OkStatus();
    case kGoAwayProtoErr: log(muxmsg::kLogProtocolGoAway); return err(muxmsg::kProtocolError);
    case kGoAwayInternalErr: log(muxmsg::kLogInternalGoAway); return err(muxmsg::kRemoteInternalError);
    default: log(muxmsg::kLogUnexpectedGoAway); return err(muxmsg::kUnexpectedGoAway);
  }
}

// ---- the stream table ----

MuxStreamPtr Multiplexer::lookup(uint32_t id) const {
  common::MutexLock lock(streamMu_);
  auto it = streams_.find(id);
  return it == streams_.end() ? nullptr : it->second;
}

// Can be called more than once for an id: the later calls find no entry and return. The slot is
// freed here only if the open was never established.
void Multiplexer::closeStream(uint32_t id) {
  MuxStreamPtr stream;
  {
    common::MutexLock lock(streamMu_);
    auto it = streams_.find(id);
    if (it == streams_.end()) return;
    stream = std::move(it->second);
    streams_.erase(it);
    if (inflight_.erase(id) > 0) {
      --openSlotsUsed_;
      streamCv_.NotifyOne();
    }
  }
  std::optional<uint64_t> openTimer, closeTimer;
  {
    common::MutexLock lock(stream->mu_);
    // Taking the ids out under the stream's lock means each timer is cancelled by one caller only;
    // cancelTimer then runs with no lock held.
    openTimer = std::exchange(stream->openTimer_, std::nullopt);
    closeTimer = std::exchange(stream->closeTimer_, std::nullopt);
  }
  if (openTimer) cancelTimer(*openTimer);
  if (closeTimer) cancelTimer(*closeTimer);
}

// Called when processFlags reports the stream as established. It returns the open slot and stops
// the open timeout, but leaves the stream in the table and its close timer alone.
void Multiplexer::establishStream(uint32_t id) {
  MuxStreamPtr stream;
  {
    common::MutexLock lock(streamMu_);
    if (inflight_.erase(id) > 0) {
      --openSlotsUsed_;
      streamCv_.NotifyOne();
    }
    auto it = streams_.find(id);
    if (it != streams_.end()) stream = it->second;
  }
  if (!stream) return;
  std::optional<uint64_t> openTimer;
  {
    common::MutexLock lock(stream->mu_);
    openTimer = std::exchange(stream->openTimer_, std::nullopt);
  }
  if (openTimer) cancelTimer(*openTimer);
}

// ---- timers ----

uint64_t Multiplexer::scheduleTimer(Clock::time_point when, std::function<void()> fn) {
  common::MutexLock lock(timerMu_);
  const uint64_t key = ++nextTimerKey_;
  // Checked under timerMu_: either the shutdown is seen here, or exitErr clears this entry
  // afterwards. The key returned then matches no timer, and cancelling it does nothing.
  if (IsClosed()) return key;
  // The key is part of the map key, so two timers with the same deadline can coexist and run in
  // the order they were scheduled.
  timers_.emplace(std::make_pair(when, key), std::move(fn));
  timerWhen_[key] = when;
  // The timer thread may be waiting for a later deadline and must look at the earliest one again.
  timerCv_.NotifyAll();
  return key;
}

// timers_ is sorted by deadline, so timerWhen_ supplies the deadline needed to find the entry. A
// timer whose function has already been taken by the loop is gone from both maps and still runs.
void Multiplexer::cancelTimer(uint64_t key) {
  common::MutexLock lock(timerMu_);
  auto it = timerWhen_.find(key);
  if (it == timerWhen_.end()) return;
  timers_.erase(std::make_pair(it->second, key));
  timerWhen_.erase(it);
}

// Sleeps until the earliest deadline and starts over after every wake-up, since the first timer
// may have been cancelled or replaced in the meantime.
void Multiplexer::timerLoop() {
  common::MutexLock lock(timerMu_);
  while (!IsClosed()) {
    if (timers_.empty()) {
      timerCv_.Wait(lock);
      continue;
    }
    auto first = timers_.begin();
    // A copy: the wait reads its deadline again after the map may have changed.
    const Clock::time_point when = first->first.first;
    if (when > Clock::now()) {
      timerCv_.WaitUntil(lock, when);
      continue;
    }
    std::function<void()> fn = std::move(first->second);
    timerWhen_.erase(first->first.second);
    timers_.erase(first);
    // The function runs unlocked because it may call exitErr, which takes timerMu_ itself. Timers
    // run one at a time on this thread, so a slow one delays the others.
    lock.Unlock();
    fn();
    lock.Lock();
  }
}

}  // namespace plugin
