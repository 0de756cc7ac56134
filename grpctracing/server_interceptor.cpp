/*
 * Gives each served call a server span and makes its context available to the handler. The
 * interceptor reads the caller's trace from the incoming metadata, starts the span and stores the
 * resulting context in a process-wide registry keyed by the server context.
 * ContextFromServerContext looks it up there while the call runs. The status is noted when it is
 * sent, but span and registry entry last until the interceptor is destroyed.
 */
#include "grpctracing/server_interceptor.h"

#include <mutex>
#include <unordered_map>

#include "common/happens_before.h"
#include "common/propagation.h"
#include "common/tracing.h"
#include "grpctracing/metadata_carrier.h"

namespace grpctracing {

namespace {

using grpc::experimental::InterceptionHookPoints;

constexpr std::string_view kScope = "grpctracing";

// Contexts of the calls in progress, by server context. An entry lives from
// the call's initial metadata until its interceptor is destroyed at call end.
class Registry {
 public:
  void put(const grpc::ServerContextBase* key, common::Context ctx) {
    std::lock_guard lock(mu_);
    calls_.insert_or_assign(key, std::move(ctx));
  }
  // Returns a copy made under the lock, so the caller's context stays usable after the entry is
  // erased.
  std::optional<common::Context> get(const grpc::ServerContextBase* key) {
    std::lock_guard lock(mu_);
    auto it = calls_.find(key);
    if (it == calls_.end()) return std::nullopt;
    return it->second;
  }
  void erase(const grpc::ServerContextBase* key) {
    std::lock_guard lock(mu_);
    calls_.erase(key);
  }

 private:
  std::mutex mu_;
  std::unordered_map<const grpc::ServerContextBase*, common::Context> calls_;  // GUARDED_BY(mu_)
};

Registry& registry() {
  static Registry* r = new Registry();  // never destroyed: calls may end during exit
  return *r;
}

class ServerInterceptor : public grpc::experimental::Interceptor {
 public:
  // gRPC creates, runs and destroys an interceptor on whichever of its
  // threads the call is on, ordered by its own locks; each step declares that
  // order for the thread sanitizer.
  explicit ServerInterceptor(grpc::experimental::ServerRpcInfo* info)
      : serverContext_(info->server_context()), method_(detail::ParseMethod(info->method())) {
    common::HappensBefore(this);
  }

  ~ServerInterceptor() override {
    common::HappensAfter(this);
    // If the initial metadata never arrived there is neither a span nor an entry to clean up.
    if (started_) {
      // Ended here and not in finish, so that a call that breaks off before sending a status still
      // ends its span.
      span_.End();
      // An entry left behind would be found by a later call whose server context has the same
      // address.
      registry().erase(serverContext_);
    }
  }

  void Intercept(grpc::experimental::InterceptorBatchMethods* methods) override {
    common::HappensAfter(this);
    if (methods->QueryInterceptionHookPoint(InterceptionHookPoints::POST_RECV_INITIAL_METADATA)) {
      start(methods->GetRecvInitialMetadata());
    }
    if (methods->QueryInterceptionHookPoint(InterceptionHookPoints::PRE_SEND_STATUS)) {
      finish(methods->GetSendStatus());
    }
    // Must come before Proceed, which may let the call go on in another thread.
    common::HappensBefore(this);
    methods->Proceed();
  }

 private:
  void start(const std::multimap<grpc::string_ref, grpc::string_ref>* metadata) {
    // A second start would replace the running span and the context the handler may already have.
    if (started_) return;
    started_ = true;
    common::Context parent = common::Context::Background();
    // Without metadata the parent is the background context, and the span begins a new trace.
    if (metadata != nullptr) {
      detail::IncomingCarrier carrier(*metadata);
      parent = tracing::GlobalPropagator()->Extract(parent, carrier);
    }
    span_ = tracing::StartSpan(parent, method_.full,
                               {{"rpc.system", std::string("grpc")},
                                {"rpc.service", method_.service},
                                {"rpc.method", method_.method}},
                               kScope, tracing::SpanKind::kServer);
    // Stored before Intercept calls Proceed, so the handler finds it. Built on the extracted
    // parent, the context keeps the caller's baggage with the server span on top.
    registry().put(serverContext_, parent.WithSpan(span_));
  }

  void finish(const grpc::Status& status) {
    // Without a start there is no span to describe.
    if (!started_) return;
    span_.SetAttribute("rpc.grpc.status_code", static_cast<int64_t>(status.error_code()));
    if (!status.ok()) span_.SetStatus(tracing::StatusCode::kError, status.error_message());
  }

  const grpc::ServerContextBase* serverContext_;
  detail::MethodName method_;
  bool started_ = false;
  tracing::Span span_;
};

class ServerInterceptorFactory : public grpc::experimental::ServerInterceptorFactoryInterface {
 public:
  grpc::experimental::Interceptor* CreateServerInterceptor(grpc::experimental::ServerRpcInfo* info) override {
    // gRPC takes ownership of the returned pointer.
    return new ServerInterceptor(info);
  }
};

}  // namespace

std::unique_ptr<grpc::experimental::ServerInterceptorFactoryInterface> NewServerInterceptorFactory() {
  return std::make_unique<ServerInterceptorFactory>();
}

common::Context ContextFromServerContext(const grpc::ServerContextBase* serverContext) {
  if (serverContext == nullptr) return common::Context::Background();
  // A registered call gives the context with its server span. Otherwise, as on a server without
  // the interceptor, the headers are read directly and the handler gets the caller's own context.
  if (auto ctx = registry().get(serverContext)) return *ctx;
  detail::IncomingCarrier carrier(serverContext->client_metadata());
  return tracing::GlobalPropagator()->Extract(common::Context::Background(), carrier);
}

}  // namespace grpctracing
