// DiagnosticSnippet: the source lines around a diagnostic's subject with the
// highlighted stretch. Built by enforce nodes and the wire conversion of diagnostics.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>

#include "qcf/body.h"
#include "qcf/diagnostic.h"

namespace snippet {

// Shared and read-only once built: the same record serves every caller that
// asks for the same ranges of the same file.
struct DiagnosticSnippet {
  // The top-level block around the highlight (its type and labels), when the file can name it.
  std::optional<std::string> Context;
  // Every source line the snippet touches, joined by line feeds, without a final one.
  std::string Code;
  int StartLine = 0;
  // Byte offsets into Code; the end is exclusive.
  int HighlightStartOffset = 0;
  int HighlightEndOffset = 0;
};
using SnippetPtr = std::shared_ptr<const DiagnosticSnippet>;

// The snippet of `diag`'s subject (widened to its context range), or null when
// the diagnostic has no subject or its file is not among `files`. Snippets are
// cached for the life of the process.
SnippetPtr Snippet(const qcf::Diagnostic& diag, const std::map<std::string, qcf::FilePtr>& files);
// The same with one file: null unless the subject lies in `filename`.
SnippetPtr Snippet(const qcf::Diagnostic& diag, const std::string& filename, const qcf::File& file);

}  // namespace snippet
