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

// Evaluates the parts in order and carries on after a failed one, so later parts can still report
// their own problems; only a spent budget ends the loop early. `buf` stops growing at the first
// error or unknown part: `"a${nul}b"` returns "a" with the null error, and "b" is evaluated but
// not added.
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
      diags.Append(evalError(*part, ctx, msg::kInterpNull, part->Range(), SrcRange));
      continue;
    }
    // Collected before the unknown check, so an unknown part still passes its marks on to the
    // result.
    if (partVal.IsMarked()) marks = marks.Union(partVal.Marks());
    if (!partVal.IsKnown()) {
      if (known) errorsBeforeUnknown = diags.HasErrors();
      known = false;
      continue;
    }
    // Strings (the usual part) are text already and skip the conversion.
    value::Value converted;
    // The conversion works on the unmarked value because the marks are already in `marks`. The
    // number 42 becomes "42", while an object fails here and is reported against its own part.
    if (!partVal.Type().IsString()) {
      auto str = value::Convert(partVal.Unmarked(), value::Type::String());
      if (!str.ok()) {
        diags.Append(evalError(*part, ctx, msg::kInterpInvalid.summary,
                               common::Sprintf(msg::kInterpInvalid.detail, str.error().Error()), part->Range(),
                               SrcRange));
        continue;
      }
      converted = std::move(str).value();
    }
    // Nothing may be added after a gap, since `buf` later serves as the prefix in front of the
    // first unknown: "ab" for `"ab${unk}cd"`.
    if (known && !diags.HasErrors()) {
      const std::string& text = (converted.IsEmpty() ? partVal : converted).AsString();
      // Charged before the append, so text over the budget is never copied. `diags` holds no
      // errors at this point, so a refusal always adds the budget error.
      if (!detail::chargeWork(*part, ctx, 0, text.size(), diags)) break;
      buf += text;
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
  // Has to come before the tuple check below: a value of dynamic type is not a tuple and would
  // abort there.
  if (tupleVal.Type().IsDynamic() || !tupleVal.IsKnown()) {
    return {value::UnknownVal(value::Type::String()).WithMarks(tupleVal.Marks()), std::move(diags)};
  }
  if (!tupleVal.Type().IsTupleType()) common::Abort("TemplateJoinExpr got non-tuple tuple");
  auto [tuple, marks] = tupleVal.Unmark();
  std::string buf;
  // Unlike the parts of a TemplateExpr, an item that is null or does not convert is reported and
  // left out, and the items after it are still joined.
  for (const auto& elem : tuple.Elements()) {
    if (elem.IsNull()) {
      diags.Append(evalError(*this, ctx, msg::kJoinItemNull, Range()));
      continue;
    }
    if (elem.Type().IsDynamic() || !elem.IsKnown()) {
      return {value::UnknownVal(value::Type::String()).WithMarks(marks), std::move(diags)};
    }
    auto str = value::Convert(elem, value::Type::String());
    if (!str.ok()) {
      diags.Append(evalError(*this, ctx, msg::kJoinItemInvalid.summary,
                             common::Sprintf(msg::kJoinItemInvalid.detail, str.error().Error()), Range()));
      continue;
    }
    auto [s, elemMarks] = str->Unmark();
    marks = marks.Union(elemMarks);
    // Skipped items may already have left errors in `diags`; chargeWork then returns false without
    // adding its own, and the text joined so far is returned.
    if (!detail::chargeWork(*this, ctx, 0, s.AsString().size(), diags)) break;
    buf += s.AsString();
  }
  return {value::StringVal(buf).WithMarks(marks), std::move(diags)};
}

}  // namespace qcfsyntax
