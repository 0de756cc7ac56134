// Diagnostic and Diagnostics: user-facing problems with exact source ranges,
// collected in discovery order by every parser and evaluator of the system.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "qcf/range.h"

namespace qcf {

class Expression;
class EvalContext;

enum class DiagnosticSeverity : int { kInvalid = 0, kError = 1, kWarning = 2 };

// Base of every object stored in Diagnostic::Extra. Extras are found by type
// (or interface) with DiagnosticExtra<T>.
class DiagnosticExtraObject {
 public:
  virtual ~DiagnosticExtraObject() = default;
};
using DiagnosticExtraPtr = std::shared_ptr<const DiagnosticExtraObject>;

// An extra that wraps another one, forming a chain.
class DiagnosticExtraUnwrapper {
 public:
  virtual ~DiagnosticExtraUnwrapper() = default;
  virtual DiagnosticExtraPtr UnwrapDiagnosticExtra() const = 0;
};

struct Diagnostic {
  DiagnosticSeverity Severity = DiagnosticSeverity::kError;
  std::string Summary;
  std::string Detail;
  std::optional<qcf::Range> Subject;
  std::optional<qcf::Range> Context;
  // The expression whose evaluation failed, and the scope it ran in.
  std::shared_ptr<const qcf::Expression> Expression;
  std::shared_ptr<const qcf::EvalContext> EvalContext;
  DiagnosticExtraPtr Extra;

  // "<subject>: <summary>; <detail>", "<nil>" for an absent subject.
  std::string Error() const;
};
using DiagnosticPtr = std::shared_ptr<const Diagnostic>;

// An ordered list of shared diagnostics; order is discovery order.
class Diagnostics {
 public:
  Diagnostics() = default;

  Diagnostics& Append(DiagnosticPtr diag);
  Diagnostics& Append(Diagnostic diag) { return Append(std::make_shared<const Diagnostic>(std::move(diag))); }
  Diagnostics& Extend(const Diagnostics& other);

  bool HasErrors() const;
  std::vector<DiagnosticPtr> Errs() const;
  // "no diagnostics", the single entry's text, or the first entry's text
  // followed by ", and N other diagnostic(s)".
  std::string Error() const;

  bool empty() const { return list_.empty(); }
  size_t size() const { return list_.size(); }
  const DiagnosticPtr& operator[](size_t i) const { return list_[i]; }
  std::vector<DiagnosticPtr>::const_iterator begin() const { return list_.begin(); }
  std::vector<DiagnosticPtr>::const_iterator end() const { return list_.end(); }

 private:
  std::vector<DiagnosticPtr> list_;
};

// Shorthand for the common case: an error with summary, detail and subject.
DiagnosticPtr NewError(std::string summary, std::string detail, std::optional<Range> subject,
                       std::optional<Range> context = std::nullopt);

// Finds an extra of type (or interface) T in the diagnostic's Extra chain.
template <typename T>
std::shared_ptr<const T> DiagnosticExtra(const Diagnostic& diag) {
  DiagnosticExtraPtr current = diag.Extra;
  // The chain is finite in well-formed extras; the bound only guards against
  // an extra that unwraps to itself.
  for (int hops = 0; current != nullptr && hops < 1024; ++hops) {
    if (auto found = dynamic_cast<const T*>(current.get())) {
      return std::shared_ptr<const T>(current, found);
    }
    auto unwrapper = dynamic_cast<const DiagnosticExtraUnwrapper*>(current.get());
    if (unwrapper == nullptr) break;
    current = unwrapper->UnwrapDiagnosticExtra();
  }
  return nullptr;
}

}  // namespace qcf
