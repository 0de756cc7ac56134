// InputExpression: one declared input of a policy set, a node of the main
// graph. Filled by the input parser; prepares its value from a supplied input.
#pragma once

#include <memory>
#include <string>
#include <utility>

#include "policy/lang/inputs/input.h"
#include "policy/runtime/addrs/absolute.h"
#include "policy/runtime/evaluation_data.h"
#include "policy/runtime/framework/graph/capabilities.h"
#include "qcf/diagnostic.h"
#include "qcf/expression.h"
#include "qcf/range.h"
#include "value/value.h"

namespace runtime {

class InputExpression final : public graph::ExecutableGraphNode<EvaluationData>, public graph::SpannableGraphNode {
 public:
  addrs::AbsoluteInput Address;
  value::Value Value;  // resolved when the set was loaded, else the empty value
  qcf::Range Range;    // the input block's header
  qcf::ExpressionPtr Type;     // type constraint, may be null
  qcf::ExpressionPtr Default;  // may be null
  bool Nullable = false;
  bool Sensitive = false;

  // The typed value from `input` (null: from the default alone): type
  // constraint with defaults, conversion, nullability, sensitivity. Problems
  // give diagnostics and the empty value.
  std::pair<value::Value, qcf::Diagnostics> PrepareInput(const lang::Input* input) const;

  common::Status Execute(const common::Context& ctx, const std::shared_ptr<EvaluationData>& data) const override;
  tracing::Attributes SpanAttributes() const override;
  std::string SpanNameSuffix() const override;
};
using InputExpressionPtr = std::shared_ptr<const InputExpression>;

}  // namespace runtime
