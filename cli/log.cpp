/*
 * Writes a message as one line stamped with local time, adding a newline only if the text lacks
 * one, and flushes it at once.
 */
#include "cli/log.h"

#include <ctime>

namespace cli::detail {

void LogLine(std::ostream& out, std::string_view text) {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y/%m/%d %H:%M:%S ", &tm);
  out << stamp << text;
  if (text.empty() || text.back() != '\n') out << '\n';
  out.flush();
}

}  // namespace cli::detail
