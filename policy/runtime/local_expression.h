// LocalExpression: one named local value, at policy-set level (a node of the
// main graph) or inside a policy (run within the policy's own graph).
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "policy/runtime/addrs/absolute.h"
#include "policy/runtime/evaluation_data.h"
#include "policy/runtime/framework/graph/capabilities.h"
#include "qcf/diagnostic.h"
#include "qcf/expression.h"
#include "qcf/range.h"

namespace runtime {

class LocalExpression final : public graph::ExecutableGraphNode<EvaluationData>, public graph::SpannableGraphNode {
 public:
  addrs::AbsoluteLocal Address;
  qcf::Range Range;  // the local's name
  qcf::ExpressionPtr Expression;

  // The keys of the set-level locals and inputs of this local's policy set
  // that the expression refers to, in reference order (keys may repeat).
  std::pair<std::vector<std::string>, qcf::Diagnostics> Parents() const;

  // Expression with its references parsed at the first call; set Expression before.
  const PreparedExpression& Prepared() const;

  common::Status Execute(const common::Context& ctx, const std::shared_ptr<EvaluationData>& data) const override;
  tracing::Attributes SpanAttributes() const override;
  std::string SpanNameSuffix() const override;

 private:
  mutable std::once_flag preparedOnce_;
  mutable std::optional<PreparedExpression> prepared_;  // written once, under preparedOnce_
};
using LocalExpressionPtr = std::shared_ptr<const LocalExpression>;

}  // namespace runtime
