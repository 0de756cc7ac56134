/*
 * Stores the served call in a context under a private type and later looks it up to make an
 * outgoing call its child, with trace metadata and a deadline added.
 */
#include "grpctracing/call_context.h"

#include <chrono>

#include "grpctracing/client_interceptor.h"

namespace grpctracing {
namespace {

// The value type under which the served call is stored in a context.
struct IncomingCall {
  const grpc::ServerContextBase* call;  // borrowed for the call
};

}  // namespace

common::Context WithIncomingCall(const common::Context& ctx, const grpc::ServerContextBase* incoming) {
  if (incoming == nullptr) return ctx;
  return ctx.WithValue(std::make_shared<const IncomingCall>(IncomingCall{incoming}));
}

std::unique_ptr<grpc::ClientContext> NewCallContext(const common::Context& ctx,
                                                    common::Clock::duration fallbackTimeout) {
  const IncomingCall* incoming = ctx.Value<IncomingCall>();
  std::unique_ptr<grpc::ClientContext> cc = incoming != nullptr
                                                ? grpc::ClientContext::FromServerContext(*incoming->call)
                                                : std::make_unique<grpc::ClientContext>();
  InjectClientContext(ctx, *cc);
  const common::Clock::time_point now = common::Clock::now();
  // The deadline is on common::Clock but gRPC is given system time, so the time left is carried
  // over: 3 s from now on one clock becomes 3 s from now on the other. A deadline already past
  // stays in the past.
  const common::Clock::time_point deadline = ctx.Deadline().value_or(now + fallbackTimeout);
  cc->set_deadline(std::chrono::system_clock::now() +
                   std::chrono::duration_cast<std::chrono::system_clock::duration>(deadline - now));
  return cc;
}

}  // namespace grpctracing
