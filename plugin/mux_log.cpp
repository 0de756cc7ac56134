/*
 * Translates the multiplexer's text lines into calls on a structured logger, narrowing a view of
 * the caller's text and copying nothing itself.
 */
#include "plugin/mux_log.h"

#include <utility>

namespace plugin {

void LogMuxLine(const logging::Logger& logger, std::string_view line) {
  static constexpr std::pair<std::string_view, logging::Level> kPrefixes[] = {
      {"[TRACE]", logging::Level::Trace}, {"[DEBUG]", logging::Level::Debug}, {"[INFO]", logging::Level::Info},
      {"[WARN]", logging::Level::Warn},   {"[ERROR]", logging::Level::Error}, {"[ERR]", logging::Level::Error},
  };
  while (!line.empty() && (line.back() == ' ' || line.back() == '\t' || line.back() == '\n' || line.back() == '\r')) {
    line.remove_suffix(1);
  }
  logging::Level level = logging::Level::Info;
  // The closing bracket is part of each prefix, so "[ERR]" cannot match "[ERROR]" and the order of
  // the table does not matter.
  for (const auto& [prefix, prefixLevel] : kPrefixes) {
    if (line.starts_with(prefix)) {
      level = prefixLevel;
      line.remove_prefix(prefix.size());
      while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
      break;
    }
  }
  logger.Log(level, line);
}

std::function<void(std::string_view)> MuxLogWriter(const logging::Logger& logger) {
  // The sub-logger is made once and held by value, so the returned function does not refer to
  // `logger`.
  return [named = logger.Named("fibrex")](std::string_view line) { LogMuxLine(named, line); };
}

}  // namespace plugin
