/*
 * Builds the process logger from two environment variables, with a writer on the original stderr
 * as the usual fallback. Bad settings never stop the start-up: they are remembered while the
 * options are worked out and logged once the logger exists.
 */
#include "rpcapi/logger.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "rpcapi/version.h"

namespace rpcapi {

namespace {

constexpr const char* kLevelEnv = "ZV_POLICY_LOG_LEVEL";
constexpr const char* kFileEnv = "ZV_POLICY_LOG_FILE";

std::string getenvString(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

}  // namespace

logging::WriterPtr OriginalStderr() {
  static std::once_flag once;
  static logging::WriterPtr writer;
  std::call_once(once, [] {
    // The minimum of 3 keeps the duplicate off descriptors 0 to 2 even if one of them is closed,
    // and close-on-exec keeps it out of programs started later.
    const int fd = ::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
    // Without a duplicate the lines still go to descriptor 2, wherever it points.
    writer = fd >= 0 ? logging::NewFdWriter(fd, true) : logging::NewFdWriter(STDERR_FILENO);
  });
  return writer;
}

logging::Logger buildLogger(logging::WriterPtr fallback) {
  const std::string levelText = getenvString(kLevelEnv);
  logging::Level level = logging::LevelFromString(levelText);
  // An empty variable counts as unset and raises no complaint; only text that yields NoLevel does.
  const bool unknownLevel = !levelText.empty() && level == logging::Level::NoLevel;
  if (level == logging::Level::NoLevel) level = logging::Level::Error;

  logging::WriterPtr output = std::move(fallback);
  bool json = true;
  std::string openError;
  const std::string path = getenvString(kFileEnv);
  if (!path.empty()) {
    // O_APPEND puts each write at the current end, so loggers sharing the file don't overwrite
    // each other. The mode applies only when the file is created.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd >= 0) {
      output = logging::NewFdWriter(fd, true);
      json = false;
    } else {
      openError = "open " + path + ": " + std::strerror(errno);
    }
  }

  logging::Logger logger(logging::LoggerOptions{
      .Name = kProgramName,
      .Level = level,
      .Output = std::move(output),
      .JSONFormat = json,
  });
  if (unknownLevel) {
    logger.Error("unrecognized log level, defaulting to error", "env", kLevelEnv, "value", levelText);
  }
  if (!openError.empty()) {
    logger.Error("failed to open log file, falling back to stderr relay", "env", kFileEnv, "error",
                 common::Status::Error(openError));
  }
  return logger;
}

}  // namespace rpcapi
