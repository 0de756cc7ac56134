// The standard log line of the front end ("2006/01/02 15:04:05 text\n").
// Used by the help builder and CLI::Run for factories that fail.
#pragma once

#include <ostream>
#include <string_view>

namespace cli::detail {

void LogLine(std::ostream& out, std::string_view text);

}  // namespace cli::detail
