// DiagnosticBuilder: builds one diagnostic of the engine and attaches its
// extras (policy set, result). Used by the block parsers, addresses and the engine's nodes.
#pragma once

#include <memory>
#include <string>
#include <utility>

#include "common/textfmt.h"
#include "policy/runtime/framework/file.h"
#include "policy/types/enforcement_level.h"
#include "policy/types/evaluate_result.h"
#include "qcf/diagnostic.h"

namespace diagnostics {

class DiagnosticBuilder {
 public:
  explicit DiagnosticBuilder(qcf::Diagnostic diagnostic)
      : diagnostic_(std::make_shared<qcf::Diagnostic>(std::move(diagnostic))) {}

  // Attaches a PolicySetMeta with the file's set name and directory; nothing when `file` is null.
  DiagnosticBuilder& WithPolicySetInfo(const framework::File* file);
  DiagnosticBuilder& WithPolicySetInfo(const framework::File& file) { return WithPolicySetInfo(&file); }
  // Raises the chain's Result extra to the more severe of it and `result`,
  // or attaches one carrying `result` when the chain has none.
  DiagnosticBuilder& WithEvaluateResult(types::EvaluateResult result);

  // Appends the built diagnostic to `diagnostics` and returns them.
  qcf::Diagnostics& Append(qcf::Diagnostics& diagnostics) const;
  qcf::Diagnostics Append(qcf::Diagnostics&& diagnostics) const;

  qcf::Diagnostic& Diagnostic() { return *diagnostic_; }
  qcf::DiagnosticPtr Build() const { return diagnostic_; }

 private:
  std::shared_ptr<qcf::Diagnostic> diagnostic_;
};

// An error diagnostic with summary, detail and subject: how the parsers start theirs.
DiagnosticBuilder NewError(std::string summary, std::string detail, const qcf::Range& subject);

// A diagnostic whose severity follows from the level (advisory: warning;
// mandatory_overridable, mandatory: error). Any other level aborts with
// "unknown enforcement level".
DiagnosticBuilder ForEnforcementLevel(const types::EnforcementLevel& level, std::string summary);

template <typename... Args>
DiagnosticBuilder ForEnforcementLevelf(const types::EnforcementLevel& level, std::string_view format,
                                       const Args&... args) {
  return ForEnforcementLevel(level, common::Sprintf(format, args...));
}

}  // namespace diagnostics
