/*
 * Stores diagnostics up to the bound, then remembers the first one refused and whether a refused
 * one was an error. Take turns that memory into a closing diagnostic and resets the state, so the
 * limiter can be filled again. Closing diagnostics carry a private marker type, which tells a
 * joined list's closing entry from an ordinary problem.
 */
#include "qcf/diagnostic_limit.h"

#include "common/textfmt.h"
#include "qcf/messages.h"

namespace qcf {
namespace {

// Marks the final diagnostic, so that joining lists keeps only one.
class TooManyDiagnostics final : public DiagnosticExtraObject {};

bool isFinal(const Diagnostic& d) { return DiagnosticExtra<TooManyDiagnostics>(d) != nullptr; }

}  // namespace

DiagnosticLimiter& DiagnosticLimiter::Append(DiagnosticPtr diag) {
  const bool isError = diag->Severity == DiagnosticSeverity::kError;
  errors_ = errors_ || isError;
  if (isFinal(*diag) || kept_.size() >= kMaxDiagnosticsPerFile) {
    // A joined list's final diagnostic stands for problems it dropped.
    if (!firstDropped_) firstDropped_ = diag;
    droppedErrors_ = droppedErrors_ || isError;
    // 150 errors give a size of 150 and a list of 100 plus the closing entry; extending another
    // limiter with that list counts 100, not 101.
    if (!isFinal(*diag)) ++offered_;
    return *this;
  }
  ++offered_;
  kept_.Append(std::move(diag));
  return *this;
}

DiagnosticLimiter& DiagnosticLimiter::Extend(const Diagnostics& other) {
  for (const auto& d : other) Append(d);
  return *this;
}

Diagnostics DiagnosticLimiter::Take() {
  Diagnostics out = std::move(kept_);
  if (firstDropped_) {
    auto final = std::make_shared<Diagnostic>();
    final->Severity = droppedErrors_ ? DiagnosticSeverity::kError : DiagnosticSeverity::kWarning;
    final->Summary = std::string(msg::kTooManyDiagnostics.summary);
    final->Detail = common::Sprintf(msg::kTooManyDiagnostics.detail, kMaxDiagnosticsPerFile);
    final->Subject = firstDropped_->Subject;
    final->Extra = std::make_shared<const TooManyDiagnostics>();
    out.Append(std::move(final));
  }
  // The move above does not promise to leave an empty list behind.
  kept_ = Diagnostics();
  offered_ = 0;
  errors_ = false;
  firstDropped_ = nullptr;
  droppedErrors_ = false;
  return out;
}

}  // namespace qcf
