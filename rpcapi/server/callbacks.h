// The host callbacks of one EvaluateResource call: core::getresources and
// core::getdatasource reach the host's proto.CallbackService through them.
#pragma once

#include <cstdint>

#include "policy/lang/callbacks.h"
#include "proto/callback.grpc.pb.h"
#include "rpcapi/server/stats.h"

namespace server {

// Callbacks that call `client` with `evaluationId` as the evaluation_request_id,
// under the deadline of the context the engine passes. Failures of the call
// are logged once (through `stats`) and returned to the engine.
// `client` and `stats` are borrowed and outlive the evaluation.
lang::Callbacks newHostCallbacks(proto::CallbackService::StubInterface* client, uint32_t evaluationId,
                                 Stats* stats);

}  // namespace server
