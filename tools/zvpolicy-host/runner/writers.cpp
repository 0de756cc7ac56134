/*
 * Maps format names to writers and sends a report to the chosen one; only the text writer is given
 * the style.
 */
#include "tools/zvpolicy-host/runner/writers.h"

namespace runner {

// The match is exact and case-sensitive, so "JSON" yields nullopt and the caller must handle that.
std::optional<Format> FormatFromName(const std::string& name) {
  if (name == "text") return Format::kText;
  if (name == "json") return Format::kJSON;
  if (name == "junit") return Format::kJUnit;
  if (name == "sarif") return Format::kSARIF;
  return std::nullopt;
}

void Write(Format format, const Report& report, ExitPolicy exitPolicy, TextStyle style, std::ostream& out) {
  switch (format) {
    case Format::kText: WriteText(report, exitPolicy, style, out); break;
    case Format::kJSON: WriteJSON(report, exitPolicy, out); break;
    case Format::kJUnit: WriteJUnit(report, exitPolicy, out); break;
    case Format::kSARIF: WriteSARIF(report, exitPolicy, out); break;
  }
}

}  // namespace runner
