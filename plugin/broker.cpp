/*
 * Connects two processes by numeric service ids, over one control stream that carries ConnInfo
 * messages. Run must be running for dials to succeed: it reads the stream and files each message
 * in a Pending entry by id, where a dialling or serving thread waits for it. Without a
 * multiplexer, AcceptAndServe announces a Unix socket and Dial connects to the address received.
 * With one, the dialling side sends a knock, waits for the acknowledgement and then opens a
 * stream, which the serving side relays into a private Unix socket. The two entry maps are guarded
 * by mu_, while dialMutex_ keeps knock exchanges apart.
 */
#include "plugin/broker.h"

#include <unistd.h>

#include <chrono>
#include <climits>
#include <thread>

#include <grpcpp/create_channel.h>
#include <grpcpp/security/credentials.h>

#include "common/textfmt.h"

namespace plugin {
namespace {

// How long an announcement waits to be dialled, and a dial for its announcement.
constexpr auto kPendingTimeout = std::chrono::seconds(5);

}  // namespace

common::Result<std::shared_ptr<grpc::Channel>> DialGRPC(const std::string& network, const std::string& address,
                                                        const std::optional<TLSConfig>& tls,
                                                        const std::vector<DialOption>& options) {
  std::string target;
  if (network == "unix") {
    target = "unix:" + address;
  } else if (network == "tcp") {
    target = "dns:///" + address;
  } else {
    return common::Status::Error("unknown address type: " + address);
  }
  DialSettings settings;
  // gRPC limits received messages to 4 MB by default; INT_MAX lifts that for both directions.
  settings.Args.SetMaxReceiveMessageSize(INT_MAX);
  settings.Args.SetMaxSendMessageSize(INT_MAX);
  // A socket path or address need not match the name in the peer's certificate, so the name to
  // check is given explicitly.
  if (tls) settings.Args.SetSslTargetNameOverride(tls->ServerName);
  // A keepalive ping after 30 seconds without activity, for TCP only; Unix sockets stay on this
  // machine.
  if (network == "tcp") settings.Args.SetInt(GRPC_ARG_KEEPALIVE_TIME_MS, 30000);
  // Options run after the defaults and before the channel exists, as the arguments and
  // interceptors are handed over at creation.
  for (const auto& option : options) option(settings);
  auto creds = ChannelCredentials(tls);
  if (settings.Interceptors.empty()) return grpc::CreateCustomChannel(target, creds, settings.Args);
  return grpc::experimental::CreateCustomChannelWithInterceptors(target, creds, settings.Args,
                                                                 std::move(settings.Interceptors));
}

BrokeredServer::BrokeredServer(std::unique_ptr<grpc::Server> server, std::string path)
    : server_(std::move(server)), path_(std::move(path)) {}

BrokeredServer::~BrokeredServer() { Stop(); }

// A null server_ marks a stopped server, so a second call, or the destructor after Stop, does
// nothing. stopping_ has to be set before the join, because answerKnocks leaves its loop by
// checking it. The join comes before the members are destroyed, since that thread uses this object
// through a plain reference.
void BrokeredServer::Stop() {
  if (!server_) return;
  stopping_ = true;
  server_->Shutdown(std::chrono::system_clock::now());
  if (relays_) relays_->Close();
  server_->Wait();
  server_.reset();
  if (knocks_.joinable()) knocks_.join();
  if (muxer_) muxer_->Unlisten(id_);
  // Only a multiplexed server has dir_; otherwise the socket file is removed by its path.
  if (dir_) {
    dir_.reset();  // removes the private socket
  } else {
    unlink(path_.c_str());
  }
}

Broker::Broker(std::shared_ptr<BrokerStreamer> streamer, std::optional<TLSConfig> tls, UnixSocketConfig socketCfg,
               logging::Logger logger, std::shared_ptr<MuxListener> muxer)
    : streamer_(std::move(streamer)),
      tls_(std::move(tls)),
      unixSocketCfg_(std::move(socketCfg)),
      logger_(std::move(logger)),
      muxer_(std::move(muxer)) {}

Broker::~Broker() { Close(); }

// fetch_add returns the value before the addition, so the first call gets 0 and returns 1. Being
// atomic, it gives concurrent callers different ids.
uint32_t Broker::NextId() { return nextId_.fetch_add(1) + 1; }

common::Result<std::shared_ptr<grpc::Channel>> Broker::Dial(uint32_t id) { return DialWithOptions(id, {}); }

common::Result<std::shared_ptr<grpc::Channel>> Broker::DialWithOptions(uint32_t id,
                                                                       const std::vector<DialOption>& options) {
  if (muxer_) return dialMultiplexed(id, options);
  std::shared_ptr<Pending> entry = getClientStream(id);
  ConnInfo info;
  // The announcement may come before or after this call: whichever side is first creates the entry
  // and the other finds it.
  if (entry->ch.RecvFor(info, kPendingTimeout) != Chan<ConnInfo>::RecvStatus::kValue) {
    return common::Status::Error("timeout waiting for connection info");
  }
  // Wakes the thread Run started for this entry, so the entry is dropped now and not after the
  // full 5 seconds.
  entry->done.Set();
  // Addresses mean the same on both sides: no translation.
  return DialGRPC(info.network(), info.address(), tls_, options);
}

common::Result<std::unique_ptr<BrokeredServer>> Broker::AcceptAndServe(
    uint32_t id, const std::function<void(grpc::ServerBuilder&)>& registerServices) {
  if (muxer_) return serveMultiplexed(id, registerServices);
  ASSIGN_OR_RETURN(std::string path, ReserveSocketPath(unixSocketCfg_.SocketDir));
  // From here on an early return destroys served, which stops the server and removes the socket
  // file.
  ASSIGN_OR_RETURN(auto served, serveAt(path, registerServices));
  RETURN_IF_ERROR(SetSocketGroup(path, unixSocketCfg_.Group));
  ConnInfo info;
  info.set_service_id(id);
  info.set_network("unix");
  info.set_address(path);
  // Sent last: the peer may connect as soon as it reads the address, so the socket must already be
  // served and have its group.
  RETURN_IF_ERROR(streamer_->Send(info));
  return served;
}

common::Result<std::unique_ptr<BrokeredServer>> Broker::serveAt(
    const std::string& path, const std::function<void(grpc::ServerBuilder&)>& registerServices) {
  grpc::ServerBuilder builder;
  builder.AddListeningPort("unix:" + path, ServerCredentials(tls_));
  // Services must be registered before BuildAndStart. The builder keeps only pointers to them, so
  // they have to outlive the returned server.
  registerServices(builder);
  std::unique_ptr<grpc::Server> server = builder.BuildAndStart();
  if (!server) return common::Status::Error("listen unix " + path + ": cannot serve");
  return std::make_unique<BrokeredServer>(std::move(server), path);
}

// Reads the control stream until Recv fails, which Close brings about. Knock requests go to the
// entries of the serving side. Everything else, announcements as well as knock answers, goes to
// the entries where Dial and knockAndOpen wait.
void Broker::Run() {
  while (true) {
    auto received = streamer_->Recv();
    if (!received.ok()) return;
    ConnInfo& msg = received.value();
    const uint32_t id = msg.service_id();
    if (msg.has_knock() && msg.knock().knock() && !msg.knock().ack()) {
      // A knock request of a multiplexed dial, for the service announced under its id.
      std::shared_ptr<Pending> entry = findServerStream(id);
      // No answerKnocks thread would reply for this id, so the refusal is sent from here;
      // otherwise the dialling side would wait out its 5 seconds.
      if (muxer_ && !entry) {
        common::Status refused = muxer_->Knock(id);
        // Even if the multiplexer accepts the knock it is refused, since an empty error would tell
        // the peer to open a stream.
        if (refused.ok()) refused = common::Status::Error("no service announced");
        (void)streamer_->Send(knockAnswer(id, refused.message()));
        continue;
      }
      if (!entry) entry = getServerStream(id);
      // The channel holds one message and TrySend doesn't wait, so a slow service can't hold up
      // the reading of other messages.
      entry->ch.TrySend(std::move(msg));
      continue;
    }
    std::shared_ptr<Pending> entry = getClientStream(id);
    // Never waits: a second announcement while one is pending is dropped.
    entry->ch.TrySend(std::move(msg));
    // Weak, so the detached thread doesn't keep the broker alive for up to 5 seconds. It holds the
    // entry itself by shared pointer.
    std::weak_ptr<Broker> self = weak_from_this();
    std::thread([self, id, entry] {
      // Ends when the message is taken or when 5 seconds are over; in both cases the entry leaves
      // the map.
      entry->done.WaitFor(kPendingTimeout);
      if (auto broker = self.lock()) broker->expireClientStream(id, entry);
    }).detach();
  }
}

void Broker::Close() {
  // Can be called by hand and again from the destructor; the stream is closed once.
  std::call_once(closeOnce_, [this] {
    streamer_->Close();
    doneCh_.Set();
  });
}

std::shared_ptr<Broker::Pending> Broker::getClientStream(uint32_t id) {
  common::MutexLock lock(mu_);
  // operator[] inserts a null pointer for a new id, filled on the next line under the same lock,
  // so two threads asking for one id share one Pending.
  auto& entry = clientStreams_[id];
  if (!entry) entry = std::make_shared<Pending>();
  return entry;
}

// Unlike getServerStream this doesn't create an entry, which lets Run tell whether a service was
// set up under the id.
std::shared_ptr<Broker::Pending> Broker::findServerStream(uint32_t id) {
  common::MutexLock lock(mu_);
  auto it = serverStreams_.find(id);
  return it == serverStreams_.end() ? nullptr : it->second;
}

std::shared_ptr<Broker::Pending> Broker::getServerStream(uint32_t id) {
  common::MutexLock lock(mu_);
  auto& entry = serverStreams_[id];
  if (!entry) entry = std::make_shared<Pending>();
  return entry;
}

void Broker::expireClientStream(uint32_t id, std::shared_ptr<Pending> entry) {
  common::MutexLock lock(mu_);
  auto it = clientStreams_.find(id);
  // The pointer is compared because the id may have a newer entry by now, which a late timer must
  // not remove.
  if (it != clientStreams_.end() && it->second == entry) clientStreams_.erase(it);
}

// ---- multiplexed ----

namespace {

// Go's %+v of a knock, as the peer's messages show it.
std::string describeKnock(const ConnInfo& info) {
  // A plain knock request, in contrast, reads "&{Knock:true Ack:false Error:}".
  if (!info.has_knock()) return "<nil>";
  const ConnInfo::Knock& k = info.knock();
  return common::Sprintf("&{Knock:%s Ack:%s Error:%s}", k.knock() ? "true" : "false", k.ack() ? "true" : "false",
                         k.error());
}

// How long the accepting side polls for its stop between knocks.
constexpr auto kKnockPoll = std::chrono::milliseconds(100);

// A gRPC client connection whose every connection is a stream from `open`.
common::Result<std::shared_ptr<grpc::Channel>> channelOverStreams(RelaySocket::Opener open,
                                                                  const std::optional<TLSConfig>& tls,
                                                                  const std::vector<DialOption>& options,
                                                                  const logging::Logger& logger) {
  // gRPC is given an ordinary Unix socket to dial; the relay listens there and joins each
  // connection to a stream from `open`.
  ASSIGN_OR_RETURN(std::unique_ptr<RelaySocket> relay, RelaySocket::Listen(std::move(open), logger));
  ASSIGN_OR_RETURN(std::shared_ptr<grpc::Channel> channel, DialGRPC("unix", relay->Path(), tls, options));
  // The relay lives as long as the channel: the holder goes with the last copy.
  struct Holder {
    std::unique_ptr<RelaySocket> relay;
    std::shared_ptr<grpc::Channel> channel;  // destroyed before the relay
  };
  auto holder = std::make_shared<Holder>(Holder{std::move(relay), channel});
  // The aliasing constructor: the pointer refers to the channel but shares the holder's count, so
  // callers see a normal channel while the relay stays alive behind it.
  return std::shared_ptr<grpc::Channel>(holder, channel.get());
}

}  // namespace

common::Result<MultiplexedConn> DialGRPCMultiplexed(const std::string& address, const std::optional<TLSConfig>& tls,
                                                    const logging::Logger& logger,
                                                    const std::vector<DialOption>& options) {
  ASSIGN_OR_RETURN(int fd, DialUnix(address));
  std::shared_ptr<MuxListener> muxer = MuxListener::Connect(fd, logger);
  // The channel's opener must not own the session. The caller keeps it alive through Muxer, and
  // once that is gone new connections fail with "session shutdown".
  std::weak_ptr<MuxListener> weak = muxer;
  auto open = [weak]() -> common::Result<MuxStreamPtr> {
    auto m = weak.lock();
    if (!m) return common::Status::Error("session shutdown");
    return m->Dial();
  };
  ASSIGN_OR_RETURN(std::shared_ptr<grpc::Channel> conn, channelOverStreams(open, tls, options, logger));
  return MultiplexedConn{muxer, conn};
}

// Knock and ack both set mark an answer, which the peer's Run therefore files for its dialling
// side. An empty error means the knock was accepted.
ConnInfo Broker::knockAnswer(uint32_t id, const std::string& error) {
  ConnInfo answer;
  answer.set_service_id(id);
  answer.mutable_knock()->set_knock(true);
  answer.mutable_knock()->set_ack(true);
  answer.mutable_knock()->set_error(error);
  return answer;
}

// Sends a knock for the id, waits up to 5 seconds for the answer and opens a stream only if it was
// accepted. The caller holds dialMutex_ throughout, so no other dial of this broker can put its
// stream between this knock and its own.
common::Result<MuxStreamPtr> Broker::knockAndOpen(uint32_t id) {
  auto knock = [&]() -> common::Status {
    ConnInfo request;
    request.set_service_id(id);
    request.mutable_knock()->set_knock(true);
    std::shared_ptr<Pending> entry = getClientStream(id);
    RETURN_IF_ERROR(streamer_->Send(request));
    ConnInfo answer;
    if (entry->ch.RecvFor(answer, kPendingTimeout) != Chan<ConnInfo>::RecvStatus::kValue) {
      return common::Status::Error(common::Sprintf("timeout waiting for multiplexing knock handshake on id %d", id));
    }
    entry->done.Set();
    if (answer.service_id() != id) {
      return common::Status::Error(common::Sprintf("handshake failed for multiplexing on id %d; got response for %d",
                                                   id, answer.service_id()));
    }
    // A plain announcement under the same id arrives in this channel too; it carries no knock, so
    // it fails here and is shown as "<nil>".
    if (!answer.has_knock() || !answer.knock().knock() || !answer.knock().ack()) {
      return common::Status::Error(common::Sprintf(
          "handshake failed for multiplexing on id %d; expected knock and ack, but got %s", id, describeKnock(answer)));
    }
    if (!answer.knock().error().empty()) {
      return common::Status::Error(common::Sprintf("failed to knock for id %d: %s", id, answer.knock().error()));
    }
    return common::OkStatus();
  };
  if (common::Status st = knock(); !st.ok()) return st.Wrap("failed to knock before dialling client");
  // Opened only after the acknowledgement, as the other side starts waiting for the stream once it
  // has answered.
  auto stream = muxer_->Dial();
  if (!stream.ok()) return stream.status().Wrap("error dialling new server stream");
  return stream;
}

common::Result<std::shared_ptr<grpc::Channel>> Broker::dialMultiplexed(uint32_t id,
                                                                       const std::vector<DialOption>& options) {
  // The stream opened now serves gRPC's first connection, so that a failed
  // knock fails the dial; a reconnection knocks again.
  struct FirstStream {
    common::Mutex mu;
    MuxStreamPtr stream ZV_GUARDED_BY(mu);
    // Closes the stream if gRPC never connected and so never took it.
    ~FirstStream() {
      if (stream) (void)stream->Close();
    }
  };
  auto first = std::make_shared<FirstStream>();
  {
    common::MutexLock dial(dialMutex_);
    common::MutexLock lock(first->mu);  // no opener exists yet; taken for the analysis
    ASSIGN_OR_RETURN(first->stream, knockAndOpen(id));
  }
  // The channel may outlive the broker; a reconnection then fails with "broker closed".
  std::weak_ptr<Broker> self = weak_from_this();
  auto opener = [first, self, id]() -> common::Result<MuxStreamPtr> {
    {
      common::MutexLock lock(first->mu);
      // Leaves null behind, so only the first connection gets this stream and later ones go on to
      // knock.
      if (first->stream) return std::exchange(first->stream, nullptr);
    }
    auto broker = self.lock();
    if (!broker) return common::Status::Error("broker closed");
    // first->mu is released by now, so it isn't held while the exchange waits for the peer.
    common::MutexLock dial(broker->dialMutex_);
    return broker->knockAndOpen(id);
  };
  return channelOverStreams(opener, tls_, options, logger_);
}

// Serves on a private socket and starts the thread that answers knocks. No address is announced:
// the other side asks for the service by knocking with its id. The broker must be owned by a
// shared_ptr, or shared_from_this throws.
common::Result<std::unique_ptr<BrokeredServer>> Broker::serveMultiplexed(
    uint32_t id, const std::function<void(grpc::ServerBuilder&)>& registerServices) {
  ASSIGN_OR_RETURN(std::unique_ptr<PrivateSocketDir> dir, PrivateSocketDir::Create());
  ASSIGN_OR_RETURN(auto served, serveAt(dir->NewPath(), registerServices));
  served->muxer_ = muxer_;
  served->id_ = id;
  served->dir_ = std::move(dir);
  // Must exist before the thread starts, because answerKnocks hands its streams to it.
  served->relays_ = std::make_unique<StreamRelays>();
  // The entry first: a knock that finds it waits for answerKnocks.
  (void)getServerStream(id);
  muxer_->Listen(id);
  // The thread shares ownership of the broker but only borrows the server. Moving the unique_ptr
  // to the caller leaves the object where it is, and Stop joins the thread before it goes away.
  served->knocks_ = std::thread([self = shared_from_this(), raw = served.get()] { self->answerKnocks(*raw); });
  return served;
}

void Broker::answerKnocks(BrokeredServer& served) {
  const uint32_t id = served.id_;
  std::shared_ptr<Pending> entry = getServerStream(id);
  while (!served.stopping_) {
    ConnInfo knock;
    // Waits at most 100 ms at a time, so stopping_ is noticed even when no knock comes.
    const auto status = entry->ch.RecvFor(knock, kKnockPoll);
    if (status == Chan<ConnInfo>::RecvStatus::kClosed) return;
    if (status == Chan<ConnInfo>::RecvStatus::kTimeout) continue;
    common::Status refused;
    if (knock.service_id() != id) {
      refused = common::Status::Error(common::Sprintf(
          "knock received with wrong service ID; expected %d but got %d", id, knock.service_id()));
    } else if (!knock.has_knock() || !knock.knock().knock() || knock.knock().ack()) {
      refused = common::Status::Error(common::Sprintf(
          "knock received for service ID %d with incorrect values; knock=%s", id, describeKnock(knock)));
    } else {
      refused = muxer_->Knock(id);
    }
    // Answered before the stream is accepted, because the dialling side opens it only after
    // reading this. If sending fails the control stream is unusable and the thread ends.
    if (!streamer_->Send(knockAnswer(id, refused.message())).ok()) return;
    if (!refused.ok()) continue;
    auto stream = muxer_->AcceptKnocked(id, kPendingTimeout);
    if (!stream.ok()) {
      logger_.Debug("brokered stream did not follow its knock", "id", static_cast<int64_t>(id), "error",
                    stream.status().message());
      continue;
    }
    // Joins the stream to the gRPC server's private socket. A failure is only logged, so one bad
    // connection doesn't end the service for later knocks.
    if (common::Status st = served.relays_->StartTo(std::move(*stream), served.path_); !st.ok()) {
      logger_.Debug("brokered stream not relayed", "id", static_cast<int64_t>(id), "error", st.message());
    }
  }
}

}  // namespace plugin
