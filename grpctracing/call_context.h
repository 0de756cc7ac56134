// gRPC calls made on behalf of a call being served: the served call travels
// in the request context, and outgoing calls made under that context become
// its children, so that the caller's cancellation and deadline end them.
#pragma once

#include <memory>

#include <grpcpp/client_context.h>
#include <grpcpp/server_context.h>

#include "common/context.h"

namespace grpctracing {

// `ctx` serving the incoming call `incoming` (null: `ctx` as it is). The
// result and its children must only be used while that call is in progress.
common::Context WithIncomingCall(const common::Context& ctx, const grpc::ServerContextBase* incoming);

// The context of an outgoing call made under `ctx`: a child of the call `ctx`
// serves, if any (its cancellation cancels this call), carrying the trace of
// `ctx` and its deadline, or `fallbackTimeout` from now when it has none.
std::unique_ptr<grpc::ClientContext> NewCallContext(const common::Context& ctx,
                                                    common::Clock::duration fallbackTimeout);

}  // namespace grpctracing
