// The multiplexer over a socket pair: frames a raw peer sends and what the
// session does with them, and two sessions carrying streams to each other.
#include "plugin/mux/multiplexer.h"

#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "plugin/mux/frame.h"

namespace plugin {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;

// Generous bound for things that happen promptly; only a broken session waits this long.
constexpr auto kWait = 10s;
// Equals the default MaxStreamWindowSize of MuxConfig, which no test here overrides. It is the
// number of bytes that may be sent on a new stream before window is given back, so kWindow + 1 =
// 262145 bytes overrun it by exactly one. If the default changes, this constant and the literal
// 262144 in the expected strings must change too.
constexpr uint32_t kWindow = 256 * 1024;

// Collects log lines; safe to read while the session logs.
class LogCapture {
 public:
  // Runs on whichever thread logs. The newline after each line keeps a substring search from
  // matching across two log lines.
  void Write(std::string_view line) {
    std::lock_guard<std::mutex> lock(mu_);
    text_ += line;
    text_ += "\n";
  }
  // Returns a copy made under the lock, so the caller can search it while further lines are being
  // added.
  std::string Text() const {
    std::lock_guard<std::mutex> lock(mu_);
    return text_;
  }

 private:
  mutable std::mutex mu_;
  std::string text_;
};

// The body is independent of header.Length: a ping has a length value but no body, and a test may
// announce 100 bytes and supply only 9.
struct Frame {
  Header header;
  std::string body;
};

// The length is passed in and not taken from the body, because outside Data frames that field is a
// plain number, such as a ping id or a go-away reason. MakeHeader sets version 0; a case that
// needs another version builds the Header itself.
Frame frame(FrameType type, uint16_t flags, uint32_t id, uint32_t length, std::string body = "") {
  return Frame{MakeHeader(type, flags, id, length), std::move(body)};
}

// The other end of the session's socket, speaking raw frames.
class RawPeer {
 public:
  // The peer owns its descriptor and shares it with the reader, so the reader must not be used
  // after the peer is gone.
  explicit RawPeer(int fd) : fd_(fd), reader_(fd) {}
  ~RawPeer() { close(fd_); }

  void Send(const Frame& f) { SendBytes(bytes(f)); }
  static std::string bytes(const Frame& f) {
    uint8_t raw[kHeaderSize];
    EncodeHeader(f.header, raw);
    return std::string(reinterpret_cast<char*>(raw), kHeaderSize) + f.body;
  }
  void SendBytes(std::string_view data) {
    while (!data.empty()) {
      // A stream socket may take only part of the data, so the loop drops the n bytes taken and
      // sends the rest. Without MSG_NOSIGNAL, writing after the session has closed its end would
      // raise SIGPIPE and kill the test program.
      const ssize_t n = send(fd_, data.data(), data.size(), MSG_NOSIGNAL);
      if (n <= 0) return;  // the session hung up
      data.remove_prefix(static_cast<size_t>(n));
    }
  }
  // The next frame the session sent, with its payload; nullopt at the end or after `timeout`.
  std::optional<Frame> Next(std::chrono::milliseconds timeout = kWait) {
    // Splits the milliseconds into seconds and microseconds: 2000 ms gives {2, 0} and 200 ms gives
    // {0, 200000}. A timeout of zero would switch the limit off and wait forever, so callers must
    // pass a positive one. The limit applies to each receive call, not to the frame as a whole.
    timeval tv{static_cast<time_t>(timeout.count() / 1000), static_cast<suseconds_t>(timeout.count() % 1000 * 1000)};
    setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
    auto header = reader_.ReadHeader();
    if (!header.ok()) return std::nullopt;
    Frame f{*header, ""};
    // Only Data frames are followed by Length bytes. For the other types, reading that many bytes
    // would swallow the frames that come next.
    if (header->Type == static_cast<uint8_t>(FrameType::kData)) {
      f.body.resize(header->Length);
      if (!reader_.ReadFull(f.body.data(), f.body.size()).ok()) return std::nullopt;
    }
    return f;
  }
  // Ends both directions at once but leaves the descriptor open for the destructor to close. Bytes
  // sent earlier can still be read by the session before it sees the end.
  void Shutdown() { ::shutdown(fd_, SHUT_RDWR); }

 private:
  int fd_;
  FrameReader reader_;
};

class MuxTest : public ::testing::Test {
 protected:
  // A session in `role` on one end of a socket pair and a raw peer on the other.
  std::shared_ptr<Multiplexer> sessionWithRawPeer(MuxRole role, MuxConfig config = quietConfig()) {
    int fds[2];
    // Both ends are already connected, so the session can start its threads at once. Each
    // descriptor gets exactly one owner that closes it: fds[0] the session, fds[1] the raw peer.
    EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    peer_ = std::make_unique<RawPeer>(fds[1]);
    return Multiplexer::Create(fds[0], role, logger(), config);
  }

  // A client and a server session connected to each other.
  std::pair<std::shared_ptr<Multiplexer>, std::shared_ptr<Multiplexer>> sessionPair(MuxConfig config = quietConfig()) {
    int fds[2];
    EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    // Both sessions write to the same log, so a line found there may come from either one.
    return {Multiplexer::Create(fds[0], MuxRole::kClient, logger(), config),
            Multiplexer::Create(fds[1], MuxRole::kServer, logger(), config)};
  }

  static MuxConfig quietConfig() {
    MuxConfig c;
    c.EnableKeepAlive = false;  // a raw peer answers no pings
    return c;
  }

  MuxLogFn logger() {
    // Captures its own shared pointer to the log instead of `this`, so logging stays valid for as
    // long as the session holds the function, even if the fixture is already gone.
    return [log = log_](std::string_view line) { log->Write(line); };
  }

  // Reads until end of input.
  static std::string readAll(MuxStream& s) {
    std::string out;
    // A full window of 262144 bytes takes 37 reads of 7000 and leaves 3144 bytes over.
    char buf[7000];  // not a divisor of the window: reads straddle frames
    while (true) {
      auto n = s.Read(buf, sizeof(buf));
      EXPECT_TRUE(n.ok()) << n.status().message();
      // Zero bytes with an ok status is the end of input. A failed read has been recorded as a
      // test failure by then; returning what was collected keeps the loop from spinning on the
      // error.
      if (!n.ok() || *n == 0) return out;
      out.append(buf, *n);
    }
  }

  std::shared_ptr<LogCapture> log_ = std::make_shared<LogCapture>();
  std::unique_ptr<RawPeer> peer_;
};

TEST(FrameTest, HeaderBytesAreBigEndian) {
  // The layout is one byte of version, one of type, two of flags, then four each of stream id and
  // length. SYN | FIN gives flags 5, and each byte of the id and length is different, so any
  // swapped byte shows. The length lies above 2^31, so the text form also proves that it is
  // printed unsigned.
  const Header h = MakeHeader(FrameType::kWindowUpdate, kFlagSYN | kFlagFIN, 0x01020304, 0xA0B0C0D0);
  uint8_t raw[kHeaderSize];
  EncodeHeader(h, raw);
  EXPECT_EQ(std::vector<uint8_t>(raw, raw + kHeaderSize),
            (std::vector<uint8_t>{0, 1, 0, 5, 1, 2, 3, 4, 0xA0, 0xB0, 0xC0, 0xD0}));
  const Header back = DecodeHeader(raw);
  EXPECT_EQ(back.String(), "Vsn:0 Type:1 Flags:5 StreamID:16909060 Length:2695938256");
}

// ---- frames from a raw peer and their effects ----

struct FrameCase {
  // Also becomes the name of the generated test, so it may hold only letters, digits and
  // underscores.
  std::string name;
  std::vector<Frame> send;
  // The frames the session answers with, as "type flags id length", in order.
  std::vector<std::string> answers;
  // The error the session ends with; empty: it stays up.
  std::string closedWith;
  // A substring expected in the log; when empty, the log is not checked.
  std::string logged;
};

// GoogleTest finds this by argument-dependent lookup and prints the case name instead of the bytes
// of the struct.
void PrintTo(const FrameCase& tc, std::ostream* os) { *os << tc.name; }

// Version and body are left out. For example "2 2 0 7" is a ping (type 2) with the ACK flag (2),
// on stream 0, with ping id 7.
std::string describe(const Frame& f) {
  return std::to_string(f.header.Type) + " " + std::to_string(f.header.Flags) + " " +
         std::to_string(f.header.StreamID) + " " + std::to_string(f.header.Length);
}

class FrameEffectTest : public MuxTest, public ::testing::WithParamInterface<FrameCase> {};

TEST_P(FrameEffectTest, Effects) {
  const FrameCase& tc = GetParam();
  // The session is the server, so the raw peer plays the client and opens odd stream ids.
  auto session = sessionWithRawPeer(MuxRole::kServer);
  for (const Frame& f : tc.send) peer_->Send(f);
  if (tc.closedWith.empty()) {
    // A ping proves that every frame before it was handled.
    peer_->Send(frame(FrameType::kPing, kFlagSYN, 0, 99));
  }
  std::vector<std::string> got;
  // A session that stays up is read until the answer to the marker ping. One that should end is
  // read until its socket closes or two seconds pass without a frame, so extra frames would also
  // land in `got`.
  while (auto f = peer_->Next(tc.closedWith.empty() ? kWait : 2000ms)) {
    // The marker id 99 must not be used by any case. If a case pinged with it, the loop would stop
    // at that case's own answer and miss it.
    if (f->header.Type == static_cast<uint8_t>(FrameType::kPing) && f->header.Length == 99) break;
    got.push_back(describe(*f));
  }
  EXPECT_EQ(got, tc.answers);
  if (tc.closedWith.empty()) {
    EXPECT_FALSE(session->IsClosed()) << session->Err().message();
  } else {
    // The end of the session may come a little after its last frame, and the error is settled only
    // once it has ended, so this waits before reading it.
    ASSERT_TRUE(session->WaitClosed(kWait));
    EXPECT_EQ(session->Err().message(), tc.closedWith);
  }
  if (!tc.logged.empty()) {
    EXPECT_THAT(log_->Text(), HasSubstr(tc.logged));
  }
}

// The window-update type as a raw byte, for headers that are filled in field by field instead of
// through MakeHeader.
const uint8_t kWU = 1;

// "3 0 0 1" is a go-away with reason 1. It is expected when the peer breaks a stream rule, while a
// bad version, an unknown type or a received go-away ends the session with no answer. The last
// four cases keep the session up. In DataForAMissingStreamIsDropped the three payload bytes must
// be skipped although no stream wants them; otherwise the next header would be read from the wrong
// offset and the logged window update would not match.
INSTANTIATE_TEST_SUITE_P(
    Frames, FrameEffectTest,
    ::testing::Values(
        FrameCase{"VersionOne", {Frame{Header{1, kWU, kFlagSYN, 1, 0}, ""}}, {}, "invalid protocol version",
                  "[ERR] fibrex: Invalid protocol version: 1"},
        FrameCase{"UnknownType", {Frame{Header{0, 4, 0, 0, 0}, ""}}, {}, "invalid msg type", ""},
        FrameCase{"GoAwayProtocolError", {frame(FrameType::kGoAway, 0, 0, 1)}, {}, "fibrex protocol error",
                  "[ERR] fibrex: received protocol error go away"},
        FrameCase{"GoAwayInternalError", {frame(FrameType::kGoAway, 0, 0, 2)}, {}, "remote fibrex internal error",
                  "[ERR] fibrex: received internal error go away"},
        FrameCase{"GoAwayUnknownReason", {frame(FrameType::kGoAway, 0, 0, 9)}, {}, "unexpected go away received",
                  "[ERR] fibrex: received unexpected go away"},
        FrameCase{"DataBeyondTheWindow",
                  {frame(FrameType::kData, kFlagSYN, 1, kWindow + 1, std::string(kWindow + 1, 'x'))},
                  {"3 0 0 1"},
                  "recv window exceeded",
                  "[ERR] fibrex: receive window exceeded (stream: 1, remain: 262144, recv: 262145)"},
        FrameCase{"DuplicateStream",
                  {frame(FrameType::kWindowUpdate, kFlagSYN, 1, 0), frame(FrameType::kWindowUpdate, kFlagSYN, 1, 0)},
                  {"3 0 0 1"},
                  "duplicate stream initiated",
                  "[ERR] fibrex: duplicate stream declared"},
        FrameCase{"SecondFin",
                  {frame(FrameType::kWindowUpdate, kFlagSYN, 1, 0), frame(FrameType::kWindowUpdate, kFlagFIN, 1, 0),
                   frame(FrameType::kWindowUpdate, kFlagFIN, 1, 0)},
                  {"3 0 0 1"},
                  "unexpected flag",
                  "[ERR] fibrex: unexpected FIN flag in state 5"},
        FrameCase{"PingIsAnswered", {frame(FrameType::kPing, kFlagSYN, 0, 7)}, {"2 2 0 7"}, "", ""},
        FrameCase{"DataForAMissingStreamIsDropped",
                  {frame(FrameType::kData, 0, 5, 3, "abc"), frame(FrameType::kWindowUpdate, 0, 5, 10)},
                  {},
                  "",
                  "[WARN] fibrex: frame for missing stream: Vsn:0 Type:1 Flags:0 StreamID:5 Length:10"},
        FrameCase{"ResetOfAWaitingStream",
                  {frame(FrameType::kWindowUpdate, kFlagSYN, 1, 0), frame(FrameType::kWindowUpdate, kFlagRST, 1, 0),
                   frame(FrameType::kData, 0, 1, 2, "hi")},
                  {},
                  "",
                  "[WARN] fibrex: Discarding data for stream: 1"}),
    [](const auto& info) { return info.param.name; });

TEST_F(MuxTest, PeerThatVanishesEndsTheSessionQuietly) {
  auto session = sessionWithRawPeer(MuxRole::kServer);
  // The header announces 100 bytes but only 9 follow, so the connection ends in the middle of a
  // payload and not between two frames.
  peer_->Send(frame(FrameType::kData, kFlagSYN, 1, 100, "only part"));
  peer_->Shutdown();
  ASSERT_TRUE(session->WaitClosed(kWait));
  EXPECT_THAT(log_->Text(), ::testing::Not(HasSubstr("Failed to read header")));
  // An accepted stream reads what arrived, then the end.
  auto accepted = session->AcceptStream();
  EXPECT_FALSE(accepted.ok());
  EXPECT_FALSE(session->OpenStream().ok());
}

TEST_F(MuxTest, BacklogOverflowIsReset) {
  auto session = sessionWithRawPeer(MuxRole::kServer);
  // One stream more than the default AcceptBacklog of 256. Ids run as 2 * i + 1, from 1 up to 513
  // for i = 256, so stream 513 is the one that finds the queue full.
  for (uint32_t i = 0; i < 257; ++i) peer_->Send(frame(FrameType::kWindowUpdate, kFlagSYN, 2 * i + 1, 0));
  auto f = peer_->Next();
  ASSERT_TRUE(f);
  // The first frame to arrive is already the reset (flag 8) of stream 513, since the waiting
  // streams are acknowledged only when they are accepted.
  EXPECT_EQ(describe(*f), "1 8 513 0");
  EXPECT_THAT(log_->Text(), HasSubstr("[WARN] fibrex: backlog exceeded, forcing connection reset"));
  // The refused stream does not stay in the table.
  EXPECT_EQ(session->NumStreams(), 256u);
  // The waiting ones are still there to accept.
  auto accepted = session->AcceptStream();
  ASSERT_TRUE(accepted.ok());
  // Streams are handed out in the order in which the peer opened them.
  EXPECT_EQ((*accepted)->StreamID(), 1u);
  EXPECT_FALSE(session->IsClosed());
}

TEST_F(MuxTest, ReadingReopensThePeersWindowOnce) {
  auto session = sessionWithRawPeer(MuxRole::kServer);
  // 204800 bytes, which is within the window of 262144 but more than half of it.
  const std::string payload(200 * 1024, 'p');
  peer_->Send(frame(FrameType::kData, kFlagSYN, 1, static_cast<uint32_t>(payload.size()), payload));
  auto stream = session->AcceptStream();
  ASSERT_TRUE(stream.ok());
  auto ack = peer_->Next();
  ASSERT_TRUE(ack);
  EXPECT_EQ(describe(*ack), "1 2 1 0");  // accepting sends the ACK
  // Reading less than half the window gives nothing back yet.
  std::string buf(payload.size(), '\0');
  // Takes 102400 bytes, below the half-window mark of 131072, so the short wait further down must
  // see no update.
  auto n = (*stream)->Read(buf.data(), 100 * 1024);
  ASSERT_TRUE(n.ok());
  EXPECT_EQ(*n, 100u * 1024);
  EXPECT_FALSE(peer_->Next(200ms));
  n = (*stream)->Read(buf.data(), buf.size());
  ASSERT_TRUE(n.ok());
  // The buffer has room for 200 KiB but only 100 KiB is left, so the read comes back short instead
  // of waiting for more.
  EXPECT_EQ(*n, 100u * 1024);
  auto update = peer_->Next();
  ASSERT_TRUE(update);
  // With 204800 bytes read in total, the mark is passed, and a single update returns both reads
  // together.
  EXPECT_EQ(describe(*update), "1 0 1 204800");
}

TEST_F(MuxTest, StreamIdsFollowTheRole) {
  auto [client, server] = sessionPair();
  std::vector<uint32_t> clientIds, serverIds;
  for (int i = 0; i < 3; ++i) {
    auto c = client->OpenStream();
    auto s = server->OpenStream();
    ASSERT_TRUE(c.ok() && s.ok());
    clientIds.push_back((*c)->StreamID());
    serverIds.push_back((*s)->StreamID());
  }
  // Odd and even ids keep the two ends from ever picking the same id on one connection.
  EXPECT_EQ(clientIds, (std::vector<uint32_t>{1, 3, 5}));
  EXPECT_EQ(serverIds, (std::vector<uint32_t>{2, 4, 6}));
}

TEST_F(MuxTest, LargeMessageCrossesManyWindowsBothWays) {
  auto [client, server] = sessionPair();
  // 3145745 bytes: twelve full windows plus 17, so the writer must wait for returned window many
  // times and the last piece is a small one.
  std::string message(3 * 1024 * 1024 + 17, '\0');
  // The fixed seed gives the same bytes on every run, and the irregular content would reveal a
  // lost or reordered piece.
  std::mt19937 rng(7);
  for (char& c : message) c = static_cast<char>(rng());

  auto opened = client->OpenStream();
  ASSERT_TRUE(opened.ok());
  // Writing needs its own thread: Write can't finish until the other side reads and returns
  // window, so doing both in turn on one thread would hang.
  auto writer = std::async(std::launch::async, [&] {
    common::Status st = (*opened)->Write(message);
    EXPECT_TRUE(st.ok()) << st.message();
    EXPECT_TRUE((*opened)->Close().ok());
  });
  auto accepted = server->AcceptStream();
  ASSERT_TRUE(accepted.ok());
  EXPECT_EQ(readAll(**accepted), message);
  // Makes sure that the client has finished its Close before the reply is sent, so the reply
  // really crosses a half-closed stream.
  writer.get();
  // And back on the same stream after the client's half-close.
  ASSERT_TRUE((*accepted)->Write("pong").ok());
  ASSERT_TRUE((*accepted)->Close().ok());
  EXPECT_EQ(readAll(**opened), "pong");
  // Both sides closed: both tables are empty.
  for (int i = 0; i < 100 && (client->NumStreams() + server->NumStreams()) > 0; ++i) std::this_thread::sleep_for(10ms);
  // The last close still has to travel to the other session, which is why the tables were polled
  // for up to 100 * 10 ms before this check.
  EXPECT_EQ(client->NumStreams(), 0u);
  EXPECT_EQ(server->NumStreams(), 0u);
}

TEST_F(MuxTest, ConcurrentStreamsKeepTheirBytesApart) {
  auto [client, server] = sessionPair();
  constexpr int kStreams = 16;
  auto echo = std::async(std::launch::async, [&] {
    // A future from std::async waits for its task when destroyed, so the accepting task ends only
    // after all its handlers have ended.
    std::vector<std::future<void>> done;
    for (int i = 0; i < kStreams; ++i) {
      auto s = server->AcceptStream();
      ASSERT_TRUE(s.ok());
      // Each handler holds its own stream pointer, because the loop's `s` is gone before the
      // handler finishes.
      done.push_back(std::async(std::launch::async, [s = *s] {
        // Reads until the client closes its side and only then replies, so the clients must close
        // before they read.
        const std::string got = readAll(*s);
        EXPECT_TRUE(s->Write(got).ok());
        EXPECT_TRUE(s->Close().ok());
      }));
    }
  });
  std::vector<std::future<void>> clients;
  for (int i = 0; i < kStreams; ++i) {
    // `i` is captured by value because the loop changes it while the tasks run.
    clients.push_back(std::async(std::launch::async, [&, i] {
      auto s = client->OpenStream();
      ASSERT_TRUE(s.ok());
      // Both length and letter depend on the stream: number 15 sends 307215 times 'p'. Bytes from
      // another stream would therefore show. Every message is longer than one window, so the
      // streams also wait for window side by side.
      const std::string message(300 * 1024 + i, static_cast<char>('a' + i));
      ASSERT_TRUE((*s)->Write(message).ok());
      ASSERT_TRUE((*s)->Close().ok());
      EXPECT_EQ(readAll(**s), message);
    }));
  }
  // Clients are collected first; each one returns only after it has received its whole echo.
  for (auto& c : clients) c.get();
  echo.get();
}

TEST_F(MuxTest, HalfClose) {
  MuxConfig config = quietConfig();
  // Replaces the default of five minutes so that the test can wait for the timer to fire.
  config.StreamCloseTimeout = 300ms;
  auto [client, server] = sessionPair(config);

  // Closing a stream the peer has already closed removes it at once.
  auto a = client->OpenStream();
  ASSERT_TRUE(a.ok());
  auto b = server->AcceptStream();
  ASSERT_TRUE(b.ok());
  ASSERT_TRUE((*b)->Close().ok());
  // Reading to the end also synchronises: once it returns, the peer's close has been handled and
  // the state can be checked without polling.
  EXPECT_EQ(readAll(**a), "");
  EXPECT_EQ((*a)->state(), MuxStream::State::kRemoteClose);
  ASSERT_TRUE((*a)->Close().ok());
  EXPECT_EQ((*a)->state(), MuxStream::State::kClosed);
  // No polling is needed here, since the second close removes the stream before it returns.
  EXPECT_EQ(client->NumStreams(), 0u);

  // Closing first leaves it half-closed until the close timeout, then resets it.
  auto c = client->OpenStream();
  ASSERT_TRUE(c.ok());
  auto d = server->AcceptStream();
  ASSERT_TRUE(d.ok());
  ASSERT_TRUE((*c)->Close().ok());
  EXPECT_EQ((*c)->state(), MuxStream::State::kLocalClose);
  // Closing stops only this side's writing; the Read further down on the same stream still
  // delivers data.
  EXPECT_EQ((*c)->Write("x").message(), "stream closed");
  EXPECT_EQ(client->NumStreams(), 1u);
  EXPECT_EQ(readAll(**d), "");
  // This write and the read after it have to happen within the 300 ms that began with the close of
  // `c`, before the timer resets the stream.
  ASSERT_TRUE((*d)->Write("still readable").ok());
  char buf[64];
  auto n = (*c)->Read(buf, sizeof(buf));
  ASSERT_TRUE(n.ok());
  EXPECT_EQ(std::string(buf, *n), "still readable");
  // The peer never closes: the timer forces it closed and resets the peer's end.
  for (int i = 0; i < 1000 && client->NumStreams() > 0; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(client->NumStreams(), 0u);
  EXPECT_EQ((*c)->state(), MuxStream::State::kClosed);
  for (int i = 0; i < 1000 && (*d)->state() != MuxStream::State::kReset; ++i) std::this_thread::sleep_for(10ms);
  // The reset reaches the peer's end over the connection, hence the wait of up to 1000 * 10 ms
  // before this. A reset makes both Write and Read fail, whereas a normal close makes Read return
  // zero bytes.
  EXPECT_EQ((*d)->Write("late").message(), "connection reset");
  EXPECT_EQ((*d)->Read(buf, sizeof(buf)).status().message(), "connection reset");
}

TEST_F(MuxTest, ReadDeadline) {
  auto [client, server] = sessionPair();
  auto a = client->OpenStream();
  ASSERT_TRUE(a.ok());
  (*a)->SetReadDeadline(std::chrono::steady_clock::now() + 50ms);
  char buf[8];
  // Nothing is ever written to this stream, so only the deadline can end the read. It is reported
  // as an error, because zero bytes would mean the end of input.
  EXPECT_EQ((*a)->Read(buf, sizeof(buf)).status().message(), "i/o deadline reached");
}

TEST_F(MuxTest, WriteWaitsForTheWindowUntilItsDeadline) {
  auto session = sessionWithRawPeer(MuxRole::kClient);
  auto s = session->OpenStream();
  ASSERT_TRUE(s.ok());
  // The raw peer takes the frames but never returns window.
  auto frames = std::async(std::launch::async, [&] {
    std::vector<std::string> got;
    // Exactly two frames are expected: the window update with SYN that opens the stream, then one
    // Data frame that uses up the whole window. The last of the 262145 bytes stays behind. The
    // peer reads on its own thread so that full socket buffers don't hold up the session while
    // Write is waiting.
    for (int i = 0; i < 2; ++i) {
      if (auto f = peer_->Next()) got.push_back(describe(*f));
    }
    return got;
  });
  (*s)->SetWriteDeadline(std::chrono::steady_clock::now() + 300ms);
  EXPECT_EQ((*s)->Write(std::string(kWindow + 1, 'w')).message(), "i/o deadline reached");
  EXPECT_EQ(frames.get(), (std::vector<std::string>{"1 1 1 0", "0 0 1 262144"}));
}

TEST_F(MuxTest, PeerThatStopsReadingTimesTheWriteOut) {
  MuxConfig config = quietConfig();
  config.ConnectionWriteTimeout = 200ms;
  auto session = sessionWithRawPeer(MuxRole::kClient, config);
  auto s = session->OpenStream();
  ASSERT_TRUE(s.ok());
  // One window's worth does not fit in the socket's buffers.
  EXPECT_EQ((*s)->Write(std::string(kWindow, 'w')).message(), "connection write timeout");
}

TEST_F(MuxTest, GoAwayRefusesNewStreams) {
  auto [client, server] = sessionPair();
  ASSERT_TRUE(server->GoAway().ok());
  // The client learns of it with the next frame it reads.
  ASSERT_TRUE(client->Ping().ok());
  // The go-away was sent before the answer to the ping and frames are read in order, so it has
  // been handled by the time Ping returns.
  EXPECT_EQ(client->OpenStream().status().message(), "remote end is not accepting connections");

  // A stream opened anyway is reset.
  auto session = sessionWithRawPeer(MuxRole::kServer);
  ASSERT_TRUE(session->GoAway().ok());
  auto goAway = peer_->Next();
  ASSERT_TRUE(goAway);
  // Reason 0 is a normal go-away: the session stays up and only refuses new streams.
  EXPECT_EQ(describe(*goAway), "3 0 0 0");
  peer_->Send(frame(FrameType::kData, kFlagSYN, 1, 4, "data"));
  auto rst = peer_->Next();
  ASSERT_TRUE(rst);
  // Stream 1 alone is reset, and the session survives although the refused open carried four bytes
  // of payload.
  EXPECT_EQ(describe(*rst), "1 8 1 0");
  EXPECT_FALSE(session->IsClosed());
}

TEST_F(MuxTest, PingMeasuresTheRoundTrip) {
  auto [client, server] = sessionPair();
  auto rtt = client->Ping();
  ASSERT_TRUE(rtt.ok()) << rtt.status().message();
  EXPECT_GT(rtt->count(), 0);
  EXPECT_TRUE(server->Ping().ok());
}

TEST_F(MuxTest, SilentPeerFailsTheKeepAlive) {
  // Starts from the plain defaults, not quietConfig, because this test needs the keep-alive to
  // run.
  MuxConfig config;
  config.KeepAliveInterval = 20ms;
  config.ConnectionWriteTimeout = 100ms;
  auto session = sessionWithRawPeer(MuxRole::kServer, config);
  ASSERT_TRUE(session->WaitClosed(kWait));
  // The session ends with its own keep-alive error, while the failure of the ping behind it
  // appears only in the log.
  EXPECT_EQ(session->Err().message(), "keepalive timeout");
  EXPECT_THAT(log_->Text(), HasSubstr("[ERR] fibrex: keepalive failed: i/o deadline reached"));
}

TEST_F(MuxTest, UnacknowledgedOpenClosesTheSession) {
  MuxConfig config = quietConfig();
  config.StreamOpenTimeout = 50ms;
  auto session = sessionWithRawPeer(MuxRole::kClient, config);
  auto s = session->OpenStream();
  // Opening succeeds without the peer's ACK; the missing ACK shows only later, when the open
  // timeout ends the whole session.
  ASSERT_TRUE(s.ok());
  ASSERT_TRUE(session->WaitClosed(kWait));
  EXPECT_EQ(session->Err().message(), "i/o deadline reached");
  EXPECT_THAT(log_->Text(), HasSubstr("[ERR] fibrex: aborted stream open (destination="));
  // Streams of a closed session end.
  char buf[4];
  auto n = (*s)->Read(buf, sizeof(buf));
  ASSERT_TRUE(n.ok());
  // The reader sees an ordinary end of input, not the error the session ended with.
  EXPECT_EQ(*n, 0u);
}

TEST_F(MuxTest, CloseWakesEveryWaiter) {
  auto [client, server] = sessionPair();
  auto s = client->OpenStream();
  ASSERT_TRUE(s.ok());
  auto reading = std::async(std::launch::async, [&] {
    char buf[4];
    return (*s)->Read(buf, sizeof(buf));
  });
  auto accepting = std::async(std::launch::async, [&] { return client->AcceptStream(); });
  // Gives both tasks time to block, so that Close has real waiters to wake.
  std::this_thread::sleep_for(50ms);
  client->Close();
  ASSERT_EQ(reading.wait_for(kWait), std::future_status::ready);
  // The two waiters learn of the close differently: a reader gets zero bytes with an ok status, an
  // acceptor gets the shutdown error.
  EXPECT_EQ(*reading.get(), 0u);
  ASSERT_EQ(accepting.wait_for(kWait), std::future_status::ready);
  EXPECT_EQ(accepting.get().status().message(), "session shutdown");
  EXPECT_EQ(client->OpenStream().status().message(), "session shutdown");
  // The peer sees the connection end.
  ASSERT_TRUE(server->WaitClosed(kWait));
  // Only the side that called Close reports "session shutdown"; the other side reports the end of
  // input it read from the connection.
  EXPECT_EQ(server->Err().message(), "EOF");
}

}  // namespace
}  // namespace plugin
