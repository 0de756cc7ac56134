// The multiplexer's log writer: its text lines, in the "[LEVEL] text" form,
// go to a structured logger at the level their prefix names.
#pragma once

#include <functional>
#include <string_view>

#include "logging/logger.h"

namespace plugin {

// Trailing blanks are removed; a leading "[TRACE]", "[DEBUG]", "[INFO]",
// "[WARN]", "[ERROR]" or "[ERR]" picks the level and is cut off with the
// blanks after it; a line without one is logged at Info.
void LogMuxLine(const logging::Logger& logger, std::string_view line);

// The multiplexer's log function over the sub-logger `logger.Named("fibrex")`.
std::function<void(std::string_view)> MuxLogWriter(const logging::Logger& logger);

}  // namespace plugin
