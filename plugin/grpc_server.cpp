/*
 * Init assembles and starts the gRPC server and its helper threads, Serve blocks until a stop is
 * requested and then takes everything down in a fixed order, and the destructor does the same for
 * a server whose Serve never finished. Stopping only sets an event, so it can be asked from a
 * running call or from the feed thread. With a muxer, that thread relays accepted streams to the
 * private socket gRPC listens on.
 */
#include "plugin/grpc_server.h"

#include <unistd.h>

#include <chrono>

#include <grpcpp/health_check_service_interface.h>

#include "common/quote.h"
#include "plugin/broker_stream.h"
#include "plugin/controller.h"
#include "plugin/reflection.h"
#include "plugin/stdio.h"

namespace plugin {

GRPCServer::GRPCServer(PluginSet plugins, GRPCServerFactory server, std::optional<TLSConfig> tls, int stdoutFd,
                       int stderrFd, logging::Logger logger, std::shared_ptr<MuxListener> muxer)
    : plugins_(std::move(plugins)),
      factory_(std::move(server)),
      tls_(std::move(tls)),
      stdout_(stdoutFd),
      stderr_(stderrFd),
      logger_(std::move(logger)),
      muxer_(std::move(muxer)) {}

GRPCServer::~GRPCServer() {
  // Started but not taken down: the stop is requested first, so Serve passes its wait at once and
  // runs the usual teardown on this thread.
  if (server_ && !doneCh_.IsSet()) {
    Stop();
    Serve();
  }
  if (brokerThread_.joinable()) brokerThread_.join();
  if (muxer_) muxer_->Close();
  if (feedThread_.joinable()) feedThread_.join();
  // Read ends never handed to a copy thread.
  if (stdout_ >= 0) close(stdout_);
  if (stderr_ >= 0) close(stderr_);
}

common::Status GRPCServer::Init(const std::string& socketPath) {
  // Must come before the server is built, or GetHealthCheckService below returns null.
  grpc::EnableDefaultHealthCheckService(true);

  grpc::ServerBuilder builder;
  std::string listenPath = socketPath;
  if (muxer_) {
    ASSIGN_OR_RETURN(privateDir_, PrivateSocketDir::Create());
    privateSocket_ = listenPath = privateDir_->NewPath();
  }
  builder.AddListeningPort("unix:" + listenPath, ServerCredentials(tls_));
  builder.SetOption(ReflectionOption());

  brokerServer_ = std::make_shared<BrokerServer>();
  broker_ = std::make_shared<Broker>(brokerServer_, tls_, UnixSocketConfigFromEnv(), logger_, muxer_);
  builder.RegisterService(brokerServer_.get());

  // Runs inside the Shutdown call, which can still answer because Stop does not wait for the
  // server.
  controller_ = std::make_unique<ControllerServer>([this] { Stop(); });
  builder.RegisterService(controller_.get());

  stdioServer_ = std::make_unique<StdioServer>(logger_);
  builder.RegisterService(stdioServer_.get());

  // A null or failing plugin ends Init before the server and its threads exist, so Serve then only
  // sets doneCh_.
  for (const auto& [name, object] : plugins_) {
    if (!object) return common::Status::Error(common::Quote(name) + " is not a GRPC-compatible plugin");
    if (common::Status st = object->GRPCServer(broker_, builder); !st.ok()) {
      return common::Status::Error("error registering " + common::Quote(name) + ": " + st.message());
    }
  }

  // The builder does not own the registered services. They are members declared before server_, so
  // they are destroyed after it.
  server_ = factory_ ? factory_(builder) : builder.BuildAndStart();
  if (!server_) return common::Status::Error("failed to start the gRPC server on unix " + listenPath);

  grpc::HealthCheckServiceInterface* health = server_->GetHealthCheckService();
  health->SetServingStatus("", true);
  health->SetServingStatus("plugin", true);

  brokerThread_ = std::thread([broker = broker_] { broker->Run(); });
  if (muxer_) feedThread_ = std::thread([this] { feed(); });
  // The exchange leaves -1 behind, so the destructor does not close a descriptor that was handed
  // over.
  if (stdout_ >= 0) stdioServer_->StartCopy(std::exchange(stdout_, -1), StdioData::STDOUT);
  if (stderr_ >= 0) stdioServer_->StartCopy(std::exchange(stderr_, -1), StdioData::STDERR);
  return common::OkStatus();
}

void GRPCServer::Serve() {
  if (!server_) {
    doneCh_.Set();
    return;
  }
  stopRequested_.Wait();
  // The stdio stream never ends by itself: end it first, so that shutting
  // the server down does not wait on it.
  stdioServer_->Close();
  // A graceful shutdown waits for calls in progress, so the broker stays open until they are done.
  // Otherwise the broker closes first, and a deadline of now cancels what still runs.
  if (graceful_) {
    server_->Shutdown();
    broker_->Close();
  } else {
    broker_->Close();
    server_->Shutdown(std::chrono::system_clock::now());
  }
  server_->Wait();
  if (muxer_) {
    // Ends the Accept that feed() blocks in, without which the join below could wait forever. The
    // stop is already requested, so feed() returns without logging an error.
    muxer_->Close();
    relays_.Close();
    if (feedThread_.joinable()) feedThread_.join();
  }
  doneCh_.Set();
}

void GRPCServer::feed() {
  while (true) {
    auto stream = muxer_->Accept();
    if (!stream.ok()) {
      // The host's connection is gone (or never came): nothing can reach us any more.
      if (!stopRequested_.IsSet()) {
        logger_.Error("grpc server", "error", stream.status());
        Stop();
      }
      return;
    }
    // A failure here costs only this stream; the loop goes on to accept the next.
    if (common::Status st = relays_.StartTo(std::move(*stream), privateSocket_); !st.ok()) {
      logger_.Error("grpc server", "error", st);
    }
  }
}

void GRPCServer::Stop() { stopRequested_.Set(); }

void GRPCServer::GracefulStop() {
  // Set before the event, because Serve reads it as soon as it wakes.
  graceful_ = true;
  stopRequested_.Set();
}

}  // namespace plugin
