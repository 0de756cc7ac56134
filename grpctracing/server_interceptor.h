// Server-side gRPC tracing: every incoming call gets a server span that
// continues the caller's trace; handlers reach it through ContextFromServerContext.
#pragma once

#include <memory>

#include <grpcpp/server_context.h>
#include <grpcpp/support/server_interceptor.h>

#include "common/context.h"

namespace grpctracing {

// An interceptor factory for ServerBuilder::experimental().SetInterceptorCreators.
// The span is named after the full method without its leading "/"
// ("proto.Policy/Setup"), carries rpc.system, rpc.service, rpc.method and
// rpc.grpc.status_code, and has error status when the call fails.
std::unique_ptr<grpc::experimental::ServerInterceptorFactoryInterface> NewServerInterceptorFactory();

// The request context of a call in progress: its server span and the baggage
// the caller sent. Without the interceptor, the caller's trace context is
// read from the call's metadata (no server span). Never null-dereferences:
// a null server context gives the background context.
common::Context ContextFromServerContext(const grpc::ServerContextBase* serverContext);

}  // namespace grpctracing
