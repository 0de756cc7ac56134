/*
 * Sends export requests over gRPC and lets the caller's context interrupt the wait. Send starts an
 * asynchronous call, whose callback stores the status in an Outcome and wakes the sending thread.
 * That thread wakes at intervals to look for cancellation, but returns only after the callback has
 * run, because the call works on Send's local variables. One stub and its channel serve all calls
 * of a transport.
 */
#include <condition_variable>
#include <mutex>

#include <grpcpp/client_context.h>
#include <grpcpp/create_channel.h>
#include <grpcpp/security/credentials.h>

#include "common/happens_before.h"
#include "opentelemetry/proto/collector/trace/v1/trace_service.grpc.pb.h"
#include "otlp/transport.h"

namespace otlp::detail {
namespace {

using opentelemetry::proto::collector::trace::v1::ExportTraceServiceResponse;
using opentelemetry::proto::collector::trace::v1::TraceService;

// The answer of one asynchronous call.
struct Outcome {
  std::mutex mu;
  std::condition_variable cv;
  bool done = false;    // GUARDED_BY(mu)
  grpc::Status status;  // GUARDED_BY(mu)
};

class GrpcTransport : public Transport {
 public:
  GrpcTransport(std::shared_ptr<grpc::Channel> channel, const ExporterConfig& config)
      : stub_(TraceService::NewStub(std::move(channel))), config_(config) {}

  common::Status Send(const common::Context& ctx, ExportRequest request) override {
    grpc::ClientContext cc;
    if (auto deadline = ctx.Deadline()) {
      // The deadline is on common::Clock and gRPC is given system time, so the time left is
      // carried over: with 200 ms to go, it becomes the system's now plus 200 ms.
      cc.set_deadline(std::chrono::system_clock::now() + (*deadline - common::Clock::now()));
    }
    // gRPC metadata keys are lower case.
    for (const auto& [key, value] : config_.headers) {
      std::string k = key;
      for (char& c : k) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      }
      cc.AddMetadata(k, value);
    }
    if (config_.compression == Compression::kGzip) cc.set_compression_algorithm(GRPC_COMPRESS_GZIP);

    // Asynchronous, so that the wait can look at `ctx`; a cancelled call
    // completes promptly, and the call's state lives until it has.
    Outcome outcome;
    ExportTraceServiceResponse response;
    common::HappensBefore(&outcome);
    stub_->async()->Export(&cc, &request, &response, [&outcome](grpc::Status st) {
      common::HappensAfter(&outcome);  // constructed on the sending thread
      std::lock_guard lock(outcome.mu);
      outcome.done = true;
      outcome.status = std::move(st);
      // Notifying under the lock keeps the sender from returning, and so from destroying the
      // condition variable, while it is still in use here.
      outcome.cv.notify_all();
    });
    std::unique_lock lock(outcome.mu);
    bool cancelled = false;
    // Only `done` ends this loop. Leaving at cancellation would destroy cc, request and response
    // while the call still uses them. The flag makes TryCancel run once.
    while (!outcome.cv.wait_for(lock, kCancelPoll, [&] { return outcome.done; })) {
      if (!cancelled && ctx.Cancelled()) {
        cancelled = true;
        cc.TryCancel();
      }
    }
    // Comes before the status check, so a cancelled export reports the context's error even if the
    // call finished in the meantime.
    if (cancelled) return ctx.Err();
    if (!outcome.status.ok()) {
      return common::Status::Error("grpc: " + outcome.status.error_message() + " (code " +
                                   std::to_string(static_cast<int>(outcome.status.error_code())) + ")");
    }
    return common::OkStatus();
  }

 private:
  std::unique_ptr<TraceService::Stub> stub_;
  const ExporterConfig config_;
};

}  // namespace

common::Result<std::unique_ptr<Transport>> NewGrpcTransport(const ExporterConfig& config, const TLSMaterial& tls) {
  std::shared_ptr<grpc::ChannelCredentials> creds;
  if (config.insecure) {
    creds = grpc::InsecureChannelCredentials();
  } else {
    grpc::SslCredentialsOptions options;
    // An empty string leaves gRPC to use its default root certificates.
    options.pem_root_certs = tls.roots;
    options.pem_cert_chain = tls.certificate;
    options.pem_private_key = tls.key;
    creds = grpc::SslCredentials(options);
  }
  // A plain channel: interceptors here would trace the exports themselves.
  auto channel = grpc::CreateChannel(config.endpoint, creds);
  // Creating a channel does not connect it, so an unreachable collector shows up as a failed Send
  // and not here.
  if (!channel) return common::Status::Error("cannot create a gRPC channel to " + config.endpoint);
  return std::unique_ptr<Transport>(std::make_unique<GrpcTransport>(std::move(channel), config));
}

}  // namespace otlp::detail
