/*
 * Runs one plugin connection over a single gRPC channel, shared by the broker, the stdio stream
 * and the separate calls. Open starts two threads: one runs the broker, the other copies stdio
 * messages into two text buffers. The mutex mu_ guards those buffers and the stream's final
 * status, and cv_ wakes the waiting methods after a change. The destructor calls Close and then
 * joins both threads, so the members they use outlive them.
 */
#include "plugin/client/connection.h"

#include <google/protobuf/empty.pb.h>

#include "common/quote.h"
#include "plugin/broker_stream.h"
#include "plugin/client/health.grpc.pb.h"
#include "plugin/grpc_controller.grpc.pb.h"
#include "plugin/grpc_stdio.grpc.pb.h"

namespace plugin {
namespace {

// gRPC deadlines are points in time, not durations, so each call computes its own just before it
// is sent: 2000 ms at 12:00:00 gives 12:00:02.
std::chrono::system_clock::time_point deadlineIn(std::chrono::milliseconds timeout) {
  return std::chrono::system_clock::now() + timeout;
}

}  // namespace

common::Result<std::unique_ptr<Connection>> Connection::Open(const std::string& network, const std::string& address,
                                                             std::optional<TLSConfig> tls, logging::Logger logger,
                                                             ConnectionOptions options) {
  // Must come before tls is moved from below. A failed dial returns here, before there is any
  // thread to stop.
  ASSIGN_OR_RETURN(std::shared_ptr<grpc::Channel> conn, DialGRPC(network, address, tls, options.DialOptions));
  std::unique_ptr<Connection> c(new Connection());
  c->logger_ = std::move(logger);
  c->keepStdio_ = options.KeepStdio;
  c->tls_ = std::move(tls);
  c->conn_ = std::move(conn);
  // The host's own brokered services listen in the system temporary directory.
  c->broker_ = std::make_shared<plugin::Broker>(std::make_shared<BrokerClient>(c->conn_), c->tls_,
                                                UnixSocketConfig{}, c->logger_);
  c->brokerThread_ = std::thread([broker = c->broker_] { broker->Run(); });
  // Started last because readStdio uses logger_, keepStdio_ and conn_. The raw pointer stays
  // valid: the object stays in place on the heap and its destructor joins this thread.
  c->stdioThread_ = std::thread([self = c.get()] { self->readStdio(); });
  return c;
}

Connection::~Connection() {
  Close();
  if (brokerThread_.joinable()) brokerThread_.join();
  if (stdioThread_.joinable()) stdioThread_.join();
}

void Connection::readStdio() {
  auto stub = GRPCStdio::NewStub(conn_);
  google::protobuf::Empty request;
  auto reader = stub->StreamStdio(&stdioContext_, request);
  StdioData data;
  while (true) {
    logger_.Trace("waiting for stdio data");
    // Blocks without holding mu_, so callers can read the kept text meanwhile. False means the
    // stream ended or failed; Finish below tells which.
    if (!reader->Read(&data)) break;
    logger_.Trace("received data", "channel", static_cast<int64_t>(data.channel()), "len",
                  static_cast<int64_t>(data.data().size()));
    common::MutexLock lock(mu_);
    const bool known = data.channel() == StdioData::STDOUT || data.channel() == StdioData::STDERR;
    // Known channels are dropped here, while an unknown one still reaches the warning even when
    // nothing is kept.
    if (!keepStdio_ && known) continue;
    switch (data.channel()) {
      case StdioData::STDOUT: stdout_.Append(data.data()); break;
      case StdioData::STDERR: stderr_.Append(data.data()); break;
      default:
        logger_.Warn("unknown channel, dropping", "channel", static_cast<int64_t>(data.channel()));
        continue;
    }
    cv_.NotifyAll();
  }
  grpc::Status status = reader->Finish();
  switch (status.error_code()) {
    // These codes count as a normal end: for example, a plugin without the stdio service gives
    // UNIMPLEMENTED, and TryCancel in Close gives CANCELLED.
    case grpc::StatusCode::OK:
    case grpc::StatusCode::UNAVAILABLE:
    case grpc::StatusCode::CANCELLED:
    case grpc::StatusCode::UNIMPLEMENTED:
      logger_.Debug("received EOF, stopping recv loop", "err", status.error_message());
      break;
    default:
      logger_.Error("error receiving data", "err", status.error_message());
  }
  common::MutexLock lock(mu_);
  stdioEnded_ = status;
  cv_.NotifyAll();
}

common::Result<DispensedClientPtr> Connection::Dispense(const std::string& name, const PluginSet& plugins,
                                                          const common::Context& ctx) const {
  auto it = plugins.find(name);
  if (it == plugins.end()) return common::Status::Error("unknown plugin type: " + name);
  // An entry without a plugin object has no gRPC side to dispense.
  if (it->second == nullptr) return common::Status::Error("plugin " + common::Quote(name) + " doesn't support gRPC");
  return it->second->GRPCClient(ctx, broker_, conn_);
}

common::Status Connection::Ping(std::chrono::milliseconds timeout) const {
  // Any answered check passes, even one that reports NOT_SERVING; only a failed call is an error.
  return CheckHealth("plugin", timeout).status();
}

common::Result<std::string> Connection::CheckHealth(const std::string& service,
                                                    std::chrono::milliseconds timeout) const {
  auto stub = grpc::health::v1::Health::NewStub(conn_);
  grpc::ClientContext ctx;
  ctx.set_deadline(deadlineIn(timeout));
  grpc::health::v1::HealthCheckRequest request;
  request.set_service(service);
  grpc::health::v1::HealthCheckResponse response;
  grpc::Status status = stub->Check(&ctx, request, &response);
  if (!status.ok()) {
    return common::Status::Error("health check of \"" + service + "\": " + status.error_message());
  }
  return grpc::health::v1::HealthCheckResponse::ServingStatus_Name(response.status());
}

std::string Connection::Stdio(StdioData::Channel channel) const {
  common::MutexLock lock(mu_);
  return (channel == StdioData::STDOUT ? stdout_ : stderr_).Text();
}

bool Connection::WaitForStdio(StdioData::Channel channel, const std::string& text,
                              std::chrono::milliseconds timeout) const {
  common::MutexLock lock(mu_);
  const common::TextTail& buf = channel == StdioData::STDOUT ? stdout_ : stderr_;
  // Only the text or the timeout ends this wait; the end of the stream does not.
  return cv_.WaitFor(lock, timeout, [&] { return buf.Contains(text); });
}

std::optional<grpc::Status> Connection::WaitStdioEnd(std::chrono::milliseconds timeout) const {
  common::MutexLock lock(mu_);
  // The result can be ignored: after a timeout stdioEnded_ is still empty, and that is the answer.
  cv_.WaitFor(lock, timeout, [&]() ZV_REQUIRES(mu_) { return stdioEnded_.has_value(); });
  return stdioEnded_;
}

grpc::Status Connection::Shutdown(std::chrono::milliseconds timeout) const {
  auto stub = GRPCController::NewStub(conn_);
  grpc::ClientContext ctx;
  ctx.set_deadline(deadlineIn(timeout));
  Empty request, response;
  return stub->Shutdown(&ctx, request, &response);
}

void Connection::Close() {
  if (closed_) return;
  closed_ = true;
  broker_->Close();
  // Makes a blocked Read in readStdio return false, so that the destructor's join can finish.
  stdioContext_.TryCancel();
}

}  // namespace plugin
