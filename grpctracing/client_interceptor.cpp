/*
 * Puts trace context on outgoing calls in two steps that meet only in the call's metadata.
 * InjectClientContext writes the caller's context there before the call starts. The interceptor,
 * created for each call by the factory, reads it back just before sending, starts a client span
 * under it and replaces the headers with those of the new span. The received status then completes
 * the span.
 */
#include "grpctracing/client_interceptor.h"

#include "common/happens_before.h"
#include "common/propagation.h"
#include "common/tracing.h"
#include "grpctracing/metadata_carrier.h"

namespace grpctracing {

namespace {

using grpc::experimental::InterceptionHookPoints;

constexpr std::string_view kScope = "grpctracing";

// Collects what the propagator writes and adds it to the call's metadata.
class ClientContextCarrier : public tracing::TextMapCarrier {
 public:
  explicit ClientContextCarrier(grpc::ClientContext& cc) : cc_(cc) {}
  // Injecting only writes, so there is nothing to read back here.
  std::optional<std::string> Get(std::string_view) const override { return std::nullopt; }
  // AddMetadata adds and does not replace, so injecting twice into one ClientContext would send
  // the headers twice.
  void Set(std::string_view key, std::string_view value) override {
    cc_.AddMetadata(std::string(key), std::string(value));
  }

 private:
  grpc::ClientContext& cc_;  // borrowed for the call
};

class ClientInterceptor : public grpc::experimental::Interceptor {
 public:
  // Created, run and destroyed on whichever gRPC thread the call is on; each
  // step declares gRPC's ordering for the thread sanitizer.
  explicit ClientInterceptor(grpc::experimental::ClientRpcInfo* info)
      : method_(detail::ParseMethod(info->method())) {
    common::HappensBefore(this);
  }

  ~ClientInterceptor() override {
    common::HappensAfter(this);
    // Ends the span of a call that never got as far as a status. After finish this is a second
    // End, which has no effect.
    span_.End();
  }

  void Intercept(grpc::experimental::InterceptorBatchMethods* methods) override {
    common::HappensAfter(this);
    // At this point the metadata can still be changed; once it is sent, the server would no longer
    // see the new span.
    if (methods->QueryInterceptionHookPoint(InterceptionHookPoints::PRE_SEND_INITIAL_METADATA)) {
      if (auto* md = methods->GetSendInitialMetadata()) start(*md);
    }
    if (methods->QueryInterceptionHookPoint(InterceptionHookPoints::POST_RECV_STATUS)) {
      if (const grpc::Status* status = methods->GetRecvStatus()) finish(*status);
    }
    // Must come before Proceed, after which the call may go on in another thread; no member is
    // touched from there on.
    common::HappensBefore(this);
    methods->Proceed();
  }

 private:
  void start(std::multimap<std::string, std::string>& metadata) {
    detail::OutgoingCarrier carrier(metadata);
    const auto& propagator = tracing::GlobalPropagator();
    // The interceptor is given no common::Context, so the parent is rebuilt from the headers.
    common::Context parent = propagator->Extract(common::Context::Background(), carrier);
    span_ = tracing::StartSpan(parent, method_.full,
                               {{"rpc.system", std::string("grpc")},
                                {"rpc.service", method_.service},
                                {"rpc.method", method_.method}},
                               kScope, tracing::SpanKind::kClient);
    // Injecting from the parent's context keeps its baggage. The carrier's Set erases the old
    // value first, so the server sees the client span as its parent and not the original caller.
    propagator->Inject(parent.WithSpan(span_), carrier);
  }

  void finish(const grpc::Status& status) {
    span_.SetAttribute("rpc.grpc.status_code", static_cast<int64_t>(status.error_code()));
    // A successful call leaves the span's status unset.
    if (!status.ok()) span_.SetStatus(tracing::StatusCode::kError, status.error_message());
    // The interceptor lives as long as the ClientContext, often past the call.
    span_.End();
  }

  detail::MethodName method_;
  tracing::Span span_;
};

class ClientInterceptorFactory : public grpc::experimental::ClientInterceptorFactoryInterface {
 public:
  grpc::experimental::Interceptor* CreateClientInterceptor(grpc::experimental::ClientRpcInfo* info) override {
    // gRPC takes ownership of the returned pointer.
    return new ClientInterceptor(info);
  }
};

}  // namespace

void InjectClientContext(const common::Context& ctx, grpc::ClientContext& clientContext) {
  ClientContextCarrier carrier(clientContext);
  tracing::GlobalPropagator()->Inject(ctx, carrier);
}

std::unique_ptr<grpc::experimental::ClientInterceptorFactoryInterface> NewClientInterceptorFactory() {
  return std::make_unique<ClientInterceptorFactory>();
}

}  // namespace grpctracing
