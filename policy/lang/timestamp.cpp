#include "policy/lang/timestamp.h"

#include <ctime>

namespace lang {

// The standard date functions read timestamps with the same grammar and
// messages; one parser serves both.
common::Result<Timestamp> parseTimestamp(std::string_view text) {
  auto t = stdlib::ParseTimestamp(text);
  if (!t.ok()) return common::Status::Error(t.error());
  return *t;
}

std::string FormatTimestampUTC(std::chrono::system_clock::time_point t) {
  const std::time_t secs =
      std::chrono::system_clock::to_time_t(std::chrono::time_point_cast<std::chrono::seconds>(t));
  std::tm tm{};
  gmtime_r(&secs, &tm);
  char buf[64];
  const size_t n = std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return std::string(buf, n);
}

}  // namespace lang
