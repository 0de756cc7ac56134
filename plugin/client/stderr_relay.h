// StderrRelay: turns a plugin's standard error into log lines of the host.
// JSON lines keep their level, message and pairs; text lines are levelled by
// their prefix. Used by Client, one relay per child.
#pragma once

#include <functional>
#include <string_view>

#include "logging/logger.h"

namespace plugin {

// Receives every raw piece of the child's standard error as it is read.
using StderrSink = std::function<void(std::string_view data)>;

class StderrRelay {
 public:
  // `logger` decides which lines are logged (its level); `sink` receives
  // everything, whatever the level.
  StderrRelay(logging::Logger logger, StderrSink sink);

  // One piece of standard error, as ChildProcess::ProcessOptions::OnStderr
  // delivers it. Not thread-safe: one reader calls it.
  void Piece(std::string_view piece, bool lineEnd);

 private:
  void logLine(std::string_view line);
  bool logJSON(std::string_view line);
  void logText(std::string_view line);

  logging::Logger logger_;
  StderrSink sink_;
  bool continuation_ = false;  // the last piece did not end its line
  bool panicked_ = false;      // a panic line was seen: unprefixed lines are errors
};

}  // namespace plugin
