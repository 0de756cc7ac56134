/*
 * Turns the policy vocabulary into text and reads lifecycle operations out of an expression. The
 * two String overloads treat numbers outside their enum differently: one aborts, the other spells
 * the number out. UnmarshalOperations gathers diagnostics instead of stopping at the first bad
 * element, so a caller can receive usable operations and errors together.
 */
#include <array>
#include <map>
#include <string>

#include "common/status.h"
#include "common/textfmt.h"
#include "policy/types/enforcement_level.h"
#include "policy/types/evaluate_result.h"
#include "policy/types/messages.h"
#include "policy/types/operations.h"
#include "policy/types/policy_type.h"
#include "qcf/decode.h"
#include "qcf/static_expr.h"

namespace types {

std::string String(EvaluateResult result) {
  static constexpr std::array<std::string_view, 5> kTexts = {"allow", "unknown", "deny", "error", "setup_error"};
  const int n = static_cast<int>(result);
  // The table is indexed by the enum's number, so its order must follow the enumerators. The check
  // keeps a cast value such as 9 from reading past the five entries.
  if (n < 0 || n >= static_cast<int>(kTexts.size())) common::Abort(msg::kUnknownResult);
  return std::string(kTexts[n]);
}

std::string String(PolicyType type) {
  switch (type) {
    case PolicyType::kResourcePolicy:
      return "resource_policy";
    case PolicyType::kProviderPolicy:
      return "provider_policy";
    case PolicyType::kModulePolicy:
      return "module_policy";
  }
  return common::Sprintf(msg::kUnknownPolicyType, static_cast<int>(type));
}

std::pair<std::vector<Operation>, qcf::Diagnostics> UnmarshalOperations(const qcf::ExpressionPtr& expr) {
  auto [elems, diags] = qcf::ExprList(expr);
  if (diags.HasErrors()) return {{}, diags};

  std::vector<Operation> out;
  // Remembers where each accepted text first stood, which the message for a later duplicate
  // quotes.
  std::map<std::string, qcf::Range, std::less<>> seen;
  for (const auto& elem : elems) {
    std::string text;
    qcf::Diagnostics decodeDiags = qcfdecode::DecodeExpression(elem, nullptr, &text);
    if (decodeDiags.HasErrors()) {
      diags.Extend(decodeDiags);
      continue;
    }
    if (text != kCreate && text != kUpdate && text != kDelete) {
      diags.Append(qcf::NewError(std::string(msg::kInvalidOperation),
                                 common::Sprintf(msg::kInvalidOperationDetail, text), elem->Range()));
      continue;
    }
    if (auto it = seen.find(text); it != seen.end()) {
      diags.Append(qcf::NewError(std::string(msg::kDuplicateOperation),
                                 common::Sprintf(msg::kDuplicateOperationDetail, text, it->second.String()),
                                 elem->Range()));
      continue;
    }
    // Only accepted texts get here, so an invalid word written twice is reported as invalid both
    // times, not as a duplicate. The map takes its copy first because the next line moves the text
    // away.
    seen.emplace(text, elem->Range());
    out.emplace_back(std::move(text));
  }
  return {std::move(out), std::move(diags)};
}

}  // namespace types
