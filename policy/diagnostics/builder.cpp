/*
 * Builds diagnostics and maintains the chain of extras hung on them. A diagnostic has a single
 * Extra slot, so a new record takes the slot and points at the previous ones through Next. Policy
 * set information is simply put in front, whereas a result is merged into one the walk finds in
 * the chain. The builder holds its diagnostic by shared pointer, and both forms of Append pass on
 * that pointer.
 */
#include "policy/diagnostics/builder.h"

#include <vector>

#include "common/status.h"
#include "policy/diagnostics/extras.h"

namespace diagnostics {

namespace {
constexpr std::string_view kUnknownEnforcementLevel = "unknown enforcement level";
}  // namespace

void AddExtra(qcf::Diagnostic& diagnostic, std::shared_ptr<Unwrapper> wrapper) {
  // Must happen before the slot is overwritten, or the older records would drop out of the chain.
  // With an empty slot the wrapper keeps its own Next.
  if (diagnostic.Extra) wrapper->Wrap(diagnostic.Extra);
  diagnostic.Extra = std::move(wrapper);
}

DiagnosticBuilder& DiagnosticBuilder::WithPolicySetInfo(const framework::File* file) {
  if (file == nullptr) return *this;
  AddExtra(*diagnostic_, std::make_shared<PolicySetMeta>(file->PolicySetName, file->PolicySetDirPath));
  return *this;
}

DiagnosticBuilder& DiagnosticBuilder::WithEvaluateResult(types::EvaluateResult result) {
  // Walk to the first Result extra, remembering the records before it. Shared
  // diagnostics may hold the same records, so the Result and every record in
  // front of it are copied rather than changed in place.
  std::vector<const Unwrapper*> prefix;
  const Result* found = nullptr;
  for (qcf::DiagnosticExtraPtr current = diagnostic_->Extra; current != nullptr;) {
    if (auto r = dynamic_cast<const Result*>(current.get())) {
      found = r;
      break;
    }
    auto link = dynamic_cast<const Unwrapper*>(current.get());
    if (link == nullptr) break;  // a foreign extra we cannot copy: attach a new head instead
    prefix.push_back(link);
    current = link->Next;
  }
  // Also reached when a foreign extra stopped the walk: a Result behind it stays in the chain, but
  // the new one is met first.
  if (found == nullptr) {
    AddExtra(*diagnostic_, std::make_shared<Result>(result));
    return *this;
  }
  // Records behind the Result need no copy, because nothing in them changes; the new Result links
  // to the same tail.
  auto replacement = std::make_shared<Result>(types::CompareAndSet(found->EvaluateResult, result));
  replacement->Next = found->Next;
  std::shared_ptr<Unwrapper> head = replacement;
  // Goes back to front so that each copy can point at a finished tail: for A, B, Result the new
  // Result comes first, then a copy of B before it, then a copy of A as head.
  for (auto it = prefix.rbegin(); it != prefix.rend(); ++it) {
    auto copy = (*it)->Clone();
    copy->Next = head;
    head = std::move(copy);
  }
  diagnostic_->Extra = std::move(head);
  return *this;
}

qcf::Diagnostics& DiagnosticBuilder::Append(qcf::Diagnostics& diagnostics) const {
  return diagnostics.Append(diagnostic_);
}

qcf::Diagnostics DiagnosticBuilder::Append(qcf::Diagnostics&& diagnostics) const {
  diagnostics.Append(diagnostic_);
  return std::move(diagnostics);
}

DiagnosticBuilder NewError(std::string summary, std::string detail, const qcf::Range& subject) {
  qcf::Diagnostic d;
  d.Severity = qcf::DiagnosticSeverity::kError;
  d.Summary = std::move(summary);
  d.Detail = std::move(detail);
  d.Subject = subject;
  return DiagnosticBuilder(std::move(d));
}

DiagnosticBuilder ForEnforcementLevel(const types::EnforcementLevel& level, std::string summary) {
  qcf::Diagnostic d;
  const std::string& text = level.String();
  if (text == types::kAdvisory) {
    d.Severity = qcf::DiagnosticSeverity::kWarning;
  } else if (text == types::kMandatoryOverridable || text == types::kMandatory) {
    d.Severity = qcf::DiagnosticSeverity::kError;
  } else {
    common::Abort(kUnknownEnforcementLevel);
  }
  d.Summary = std::move(summary);
  return DiagnosticBuilder(std::move(d));
}

}  // namespace diagnostics
