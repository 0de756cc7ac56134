// DiagnosticLimiter: collects the diagnostics of one file up to a fixed bound.
// Used by the scanners and parsers of both syntaxes.
#pragma once

#include <cstddef>

#include "qcf/diagnostic.h"

namespace qcf {

// Problems reported for one file; a file with more gets them and one final
// "Too many errors" diagnostic in place of the rest.
inline constexpr size_t kMaxDiagnosticsPerFile = 100;

// Keeps the first kMaxDiagnosticsPerFile diagnostics and only counts the rest,
// so that a hostile file costs bounded memory and output however many
// problems it has. Lists joined into one (the lexer's, then the parser's)
// share the bound and keep a single final diagnostic.
class DiagnosticLimiter {
 public:
  DiagnosticLimiter& Append(DiagnosticPtr diag);
  DiagnosticLimiter& Extend(const Diagnostics& other);

  // Every diagnostic offered, kept or not: parsers compare it before and
  // after a step to see whether the step reported a problem.
  size_t size() const { return offered_; }
  bool empty() const { return offered_ == 0; }
  bool HasErrors() const { return errors_; }

  // The kept diagnostics, ending with the final one when some were dropped.
  Diagnostics Take();

 private:
  Diagnostics kept_;
  size_t offered_ = 0;
  bool errors_ = false;
  // The first dropped diagnostic, and the most severe of those dropped.
  DiagnosticPtr firstDropped_;
  bool droppedErrors_ = false;
};

}  // namespace qcf
