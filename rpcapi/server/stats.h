// Run statistics of the policy service: process memory measurements logged
// at checkpoints and at shutdown.
#pragma once

#include <cstdint>
#include <string_view>

#include "logging/logger.h"

namespace server {

// Logs Debug "memstats" (when Debug is enabled) and returns the live heap in MiB.
uint64_t logMemStats(const logging::Logger& logger, std::string_view phase, int64_t evaluations);

}  // namespace server
