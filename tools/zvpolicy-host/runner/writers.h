// The report writers of `--format`: text for people (colours and underlined
// snippet ranges on a terminal), JSON (docs/runner/report.schema.json), JUnit
// XML and SARIF 2.1.0 for CI.
#pragma once

#include <optional>
#include <ostream>
#include <string>

#include "tools/zvpolicy-host/runner/report.h"

namespace runner {

enum class Format { kText, kJSON, kJUnit, kSARIF };

// "text", "json", "junit", "sarif"; none for anything else.
std::optional<Format> FormatFromName(const std::string& name);

struct TextStyle {
  bool Color = false;
};

void WriteText(const Report& report, ExitPolicy exitPolicy, TextStyle style, std::ostream& out);
void WriteJSON(const Report& report, ExitPolicy exitPolicy, std::ostream& out);
void WriteJUnit(const Report& report, ExitPolicy exitPolicy, std::ostream& out);
void WriteSARIF(const Report& report, ExitPolicy exitPolicy, std::ostream& out);

// Plain text of one part of a report, for the bodies of JUnit and SARIF entries.
std::string PolicyAsText(const PolicyOutcome& policy, ExitPolicy exitPolicy);
std::string ObjectAsText(const ObjectOutcome& object, ExitPolicy exitPolicy);
std::string DiagnosticAsText(const Diagnostic& diagnostic);

void Write(Format format, const Report& report, ExitPolicy exitPolicy, TextStyle style, std::ostream& out);

}  // namespace runner
