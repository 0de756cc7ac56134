/*
 * Turns the variable traversals of an expression into typed references, or into error diagnostics.
 * ParseReference matches the root name against a table, takes the name from the second step and
 * keeps the remaining steps as Rest. ParseReferences does this for each traversal, and
 * FilterReferences then picks the wanted kinds while passing on the diagnostics. Parsing and
 * filtering are separate, so one parsed list can be filtered several ways.
 */
#include "policy/runtime/addrs/reference.h"

#include <string>
#include <variant>

#include "common/status.h"
#include "policy/diagnostics/builder.h"
#include "policy/runtime/addrs/messages.h"

namespace addrs {

namespace {

// The name of an attribute step; with `allowIndex`, also of an index step
// whose key is a known, non-null string. Null when the step is neither.
const std::string* stepName(const qcf::Traverser& step, bool allowIndex) {
  if (auto attr = std::get_if<qcf::TraverseAttr>(&step)) return &attr->Name;
  if (!allowIndex) return nullptr;
  auto index = std::get_if<qcf::TraverseIndex>(&step);
  if (index == nullptr) return nullptr;
  const value::Value& key = index->Key;
  // These tests must come before AsString, which needs a plain string. The key in attrs["tags"]
  // passes; the number in attrs[0] fails the type test and is reported as an invalid reference.
  if (key.IsEmpty() || !key.IsKnown() || key.IsNull() || key.IsMarked() || key.Type() != value::Type::String()) {
    return nullptr;
  }
  return &key.AsString();
}

// The attached kError result travels with the diagnostic as its extra, so a consumer can read the
// evaluation outcome without parsing the text.
qcf::Diagnostics referenceError(std::string_view summary, std::string_view detail, const qcf::Range& subject) {
  qcf::Diagnostics diags;
  diagnostics::NewError(std::string(summary), std::string(detail), subject)
      .WithEvaluateResult(types::EvaluateResult::kError)
      .Append(diags);
  return diags;
}

struct RootRule {
  std::string_view root;
  bool allowIndex;
  std::string_view detail;
  // A plain function pointer is enough because the lambdas below capture nothing, and it lets the
  // table be constexpr.
  Referenceable (*make)(std::string name);
};

// Root names are compared whole, so the order of the rows does not matter: "attrs" does not match
// "prior_attrs". Only these two accept the index form.
constexpr RootRule kRoots[] = {
    {"attrs", true, msg::kAttrsDetail, [](std::string n) -> Referenceable { return Attrs{std::move(n)}; }},
    {"prior_attrs", true, msg::kPriorAttrsDetail,
     [](std::string n) -> Referenceable { return PriorAttrs{std::move(n)}; }},
    {"input", false, msg::kInputDetail, [](std::string n) -> Referenceable { return Input{std::move(n)}; }},
    {"local", false, msg::kLocalDetail, [](std::string n) -> Referenceable { return Local{std::move(n)}; }},
    {"meta", false, msg::kMetaDetail, [](std::string n) -> Referenceable { return Meta{std::move(n)}; }},
};

}  // namespace

bool OnlyLocals(const Reference& ref) { return std::holds_alternative<Local>(ref.Referenceable); }
bool LocalsAndInputs(const Reference& ref) {
  return std::holds_alternative<Local>(ref.Referenceable) || std::holds_alternative<Input>(ref.Referenceable);
}
bool OnlyPriorAttrs(const Reference& ref) { return std::holds_alternative<PriorAttrs>(ref.Referenceable); }

std::pair<std::optional<Reference>, qcf::Diagnostics> ParseReference(const qcf::Traversal& traversal) {
  // Must run before Steps.front() below, which is undefined on an empty traversal.
  if (traversal.empty()) common::Abort(msg::kEmptyReference);
  auto root = std::get_if<qcf::TraverseRoot>(&traversal.Steps.front());
  if (root == nullptr) common::Abort(msg::kRelativeReference);

  const qcf::Range whole = traversal.SourceRange();
  for (const RootRule& rule : kRoots) {
    if (root->Name != rule.root) continue;
    // The size test guards Steps[1]: a bare `attrs` has one step, gives null and gets the same
    // error as a second step of the wrong kind. The pointer refers to data held by `traversal`, so
    // make receives a copy.
    const std::string* name = traversal.size() >= 2 ? stepName(traversal.Steps[1], rule.allowIndex) : nullptr;
    if (name == nullptr) return {std::nullopt, referenceError(msg::kInvalidReference, rule.detail, whole)};
    Reference ref{rule.make(*name), whole, {}};
    // At least two steps exist here, so begin() + 2 is at most end(). For attrs.tags.env the rest
    // is the single step env; for attrs.tags it is empty.
    ref.Rest.Steps.assign(traversal.Steps.begin() + 2, traversal.Steps.end());
    return {std::move(ref), {}};
  }
  return {std::nullopt, referenceError(msg::kUnknownReference, msg::kUnknownReferenceDetail, whole)};
}

ParsedReferences ParseReferences(const qcf::ExpressionPtr& expr) {
  ParsedReferences out;
  for (const qcf::Traversal& traversal : expr->Variables()) out.push_back(ParseReference(traversal));
  return out;
}

std::pair<std::vector<Reference>, qcf::Diagnostics> FilterReferences(const ParsedReferences& parsed,
                                                                     ReferenceFilter filter) {
  std::vector<Reference> refs;
  qcf::Diagnostics diags;
  for (const auto& [ref, refDiags] : parsed) {
    // Added before the filter is asked, so an unknown root is reported even to a caller that wants
    // only locals. An entry with no reference adds just its diagnostics.
    diags.Extend(refDiags);
    if (ref && (filter == nullptr || filter(*ref))) refs.push_back(*ref);
  }
  return {std::move(refs), std::move(diags)};
}

std::pair<std::vector<Reference>, qcf::Diagnostics> ReferencesForExpression(const qcf::ExpressionPtr& expr,
                                                                            ReferenceFilter filter) {
  return FilterReferences(ParseReferences(expr), filter);
}

}  // namespace addrs
