/*
 * Supplies the non-template helpers of DecodeExpression: a check that a value can be stored, and
 * the diagnostic that reports why decoding failed.
 */
#include "qcf/decode.h"

#include "qcf/messages.h"
#include "common/textfmt.h"

namespace qcfdecode::detail {

common::Status requireKnown(const value::Value& v) {
  if (!v.IsKnown()) return common::Status::Error("the value is not yet known");
  if (v.IsNull()) return common::Status::Error("a null value is not allowed");
  return common::OkStatus();
}

qcf::Diagnostics unsuitable(const qcf::ExpressionPtr& expr, const std::string& cause) {
  // The subject marks just the start of the expression; its full range goes in as context.
  qcf::Diagnostics diags;
  diags.Append(qcf::NewError(std::string(qcf::msg::kUnsuitableValue.summary),
                             common::Sprintf(qcf::msg::kUnsuitableValue.detail, cause), expr->StartRange(),
                             expr->Range()));
  return diags;
}

}  // namespace qcfdecode::detail
