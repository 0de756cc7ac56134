// The host callbacks of one EvaluateResource call: core::getresources and
// core::getdatasource reach the host's proto.CallbackService through them.
#pragma once

#include <chrono>
#include <cstdint>

#include "policy/lang/callbacks.h"
#include "proto/callback.grpc.pb.h"
#include "rpcapi/server/stats.h"

namespace server {

// How long a callback may wait for the host when the context the engine passes
// has no deadline (the host's call set none): a host that never answers must
// not hold an evaluation, and its worker threads, for ever.
inline constexpr auto kCallbackTimeout = std::chrono::minutes(5);

// Callbacks that call `client` with `evaluationId` as the evaluation_request_id,
// under the deadline of the context the engine passes (kCallbackTimeout when
// it has none). When that context serves the host's call
// (grpctracing::WithIncomingCall), each callback is a child of it: when the
// host cancels its call, the callbacks end too. Failures of the call are
// logged once (through `stats`) and returned to the engine. `client` and
// `stats` are borrowed and outlive the evaluation.
lang::Callbacks newHostCallbacks(proto::CallbackService::StubInterface* client, uint32_t evaluationId, Stats* stats);

}  // namespace server
