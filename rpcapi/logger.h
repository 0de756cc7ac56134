// buildLogger: the process logger of the rpcapi command, configured from
// ZV_POLICY_LOG_LEVEL and ZV_POLICY_LOG_FILE. Used by rpcapi::Command::Run.
#pragma once

#include "logging/logger.h"

namespace rpcapi {

// Level from ZV_POLICY_LOG_LEVEL (Error when unset or unknown). With
// ZV_POLICY_LOG_FILE, text lines appended to that file (created with mode 0600);
// otherwise, or when it cannot be opened, JSON lines to `fallback`.
logging::Logger buildLogger(logging::WriterPtr fallback);

// A writer on the standard error the process had when this was first called:
// a duplicate of descriptor 2, so that lines still reach the host after the
// protocol redirects descriptors 1 and 2 into the stdio service.
logging::WriterPtr OriginalStderr();

}  // namespace rpcapi
