// Client-side gRPC tracing: outgoing calls carry the caller's trace context
// and baggage in their metadata, and with the interceptor get a client span.
#pragma once

#include <memory>

#include <grpcpp/client_context.h>
#include <grpcpp/support/client_interceptor.h>

#include "common/context.h"

namespace grpctracing {

// Writes the trace context and baggage of `ctx` into the call's metadata
// (through the global propagator). Call before starting the call.
void InjectClientContext(const common::Context& ctx, grpc::ClientContext& clientContext);

// An interceptor factory for channels (grpc::experimental::CreateCustomChannelWithInterceptors):
// each call gets a client span whose parent is the context injected with
// InjectClientContext (a new trace when none was), and the outgoing metadata
// then names that span.
std::unique_ptr<grpc::experimental::ClientInterceptorFactoryInterface> NewClientInterceptorFactory();

}  // namespace grpctracing
