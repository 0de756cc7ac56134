// Evaluation of string templates and of the joined results of their `for`
// directives.
#include <string>
#include <utility>

#include "common/status.h"
#include "qcf/qcfsyntax/eval_internal.h"
#include "qcf/qcfsyntax/node.h"
#include "common/textfmt.h"
#include "value/convert.h"
#include "value/refinement.h"

namespace qcfsyntax {
namespace {

using detail::evalError;

// The longest known prefix an unknown template result advertises.
constexpr size_t kMaxPrefixBytes = 128;

}  // namespace

ValueResult TemplateExpr::Value(const qcf::EvalContext* ctx) const {
  std::string buf;
  qcf::Diagnostics diags;
  value::MarkSet marks;
  bool known = true;
  bool errorsBeforeUnknown = false;
  for (const auto& part : Parts) {
    auto [partVal, partDiags] = part->Value(ctx);
    diags.Extend(partDiags);
    if (partVal.IsNull()) {
      diags.Append(evalError(*part, ctx, "Invalid template interpolation value",
                             "The expression result is null. Cannot include a null value in a string template.",
                             part->Range(), SrcRange));
      continue;
    }
    if (partVal.IsMarked()) marks = marks.Union(partVal.Marks());
    if (!partVal.IsKnown()) {
      if (known) errorsBeforeUnknown = diags.HasErrors();
      known = false;
      continue;
    }
    auto str = value::Convert(partVal.Unmarked(), value::Type::String());
    if (!str.ok()) {
      diags.Append(evalError(*part, ctx, "Invalid template interpolation value",
                             common::Sprintf("Cannot include the given value in a string template: %s.",
                                          str.error().Error()),
                             part->Range(), SrcRange));
      continue;
    }
    if (known && !diags.HasErrors()) {
      if (!detail::chargeWork(*part, ctx, 0, str->AsString().size(), diags)) break;
      buf += str->AsString();
    }
  }

  if (!known) {
    auto builder = value::UnknownVal(value::Type::String()).Refine();
    builder.NotNull();
    if (!errorsBeforeUnknown && !diags.HasErrors() && !buf.empty()) {
      builder.StringPrefix(buf.size() > kMaxPrefixBytes ? value::TruncateStringPrefix(buf, kMaxPrefixBytes) : buf);
    }
    return {builder.NewValue().WithMarks(marks), std::move(diags)};
  }
  return {value::StringVal(buf).WithMarks(marks), std::move(diags)};
}

ValueResult TemplateJoinExpr::Value(const qcf::EvalContext* ctx) const {
  auto [tupleVal, diags] = Tuple->Value(ctx);
  if (tupleVal.IsNull()) common::Abort("TemplateJoinExpr got null tuple");
  if (tupleVal.Type().IsDynamic() || !tupleVal.IsKnown()) {
    return {value::UnknownVal(value::Type::String()).WithMarks(tupleVal.Marks()), std::move(diags)};
  }
  if (!tupleVal.Type().IsTupleType()) common::Abort("TemplateJoinExpr got non-tuple tuple");
  auto [tuple, marks] = tupleVal.Unmark();
  std::string buf;
  for (const auto& elem : tuple.Elements()) {
    if (elem.IsNull()) {
      diags.Append(evalError(*this, ctx, "Invalid template interpolation value",
                             "An iteration result is null. Cannot include a null value in a string template.",
                             Range()));
      continue;
    }
    if (elem.Type().IsDynamic() || !elem.IsKnown()) {
      return {value::UnknownVal(value::Type::String()).WithMarks(marks), std::move(diags)};
    }
    auto str = value::Convert(elem, value::Type::String());
    if (!str.ok()) {
      diags.Append(evalError(*this, ctx, "Invalid template interpolation value",
                             common::Sprintf("Cannot include one of the interpolation results into the string template: "
                                          "%s.",
                                          str.error().Error()),
                             Range()));
      continue;
    }
    auto [s, elemMarks] = str->Unmark();
    marks = marks.Union(elemMarks);
    if (!detail::chargeWork(*this, ctx, 0, s.AsString().size(), diags)) break;
    buf += s.AsString();
  }
  return {value::StringVal(buf).WithMarks(marks), std::move(diags)};
}

}  // namespace qcfsyntax
