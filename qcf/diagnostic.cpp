/*
 * Builds, collects and prints diagnostics. Lists hold shared pointers, so Extend and Errs pass on
 * the same diagnostic objects instead of copying them. Only kError counts as an error, so a list
 * of warnings alone makes HasErrors() false and Errs() empty.
 */
#include "qcf/diagnostic.h"

namespace qcf {

std::string Diagnostic::Error() const {
  std::string out = Subject ? Subject->String() : std::string("<nil>");
  out += ": ";
  out += Summary;
  out += "; ";
  out += Detail;
  return out;
}

Diagnostics& Diagnostics::Append(DiagnosticPtr diag) {
  list_.push_back(std::move(diag));
  return *this;
}

Diagnostics& Diagnostics::Extend(const Diagnostics& other) {
  list_.insert(list_.end(), other.list_.begin(), other.list_.end());
  return *this;
}

bool Diagnostics::HasErrors() const {
  for (const auto& d : list_) {
    if (d->Severity == DiagnosticSeverity::kError) return true;
  }
  return false;
}

std::vector<DiagnosticPtr> Diagnostics::Errs() const {
  std::vector<DiagnosticPtr> out;
  for (const auto& d : list_) {
    if (d->Severity == DiagnosticSeverity::kError) out.push_back(d);
  }
  return out;
}

std::string Diagnostics::Error() const {
  if (list_.empty()) return "no diagnostics";
  // The first entry is quoted whatever its severity, so a warning can hide a later error. Three
  // entries end in ", and 2 other diagnostic(s)".
  std::string out = list_.front()->Error();
  if (list_.size() > 1) {
    out += ", and " + std::to_string(list_.size() - 1) + " other diagnostic(s)";
  }
  return out;
}

DiagnosticPtr NewError(std::string summary, std::string detail, std::optional<Range> subject,
                       std::optional<Range> context) {
  // Filled while still mutable; returning it as DiagnosticPtr makes it const for its holders.
  auto d = std::make_shared<Diagnostic>();
  d->Severity = DiagnosticSeverity::kError;
  d->Summary = std::move(summary);
  d->Detail = std::move(detail);
  d->Subject = std::move(subject);
  d->Context = std::move(context);
  return d;
}

}  // namespace qcf
