// The JSON expression: a JSON value seen as a configuration expression. Strings
// are templates when evaluated with a context. Made by the JSON body for its
// attributes; offers the static list, map, call and traversal capabilities.
#pragma once

#include <utility>
#include <vector>

#include "qcf/expression.h"
#include "qcf/qcfjson/node.h"

namespace qcfjson {

// The expression over `src`. Arrays offer ExprList, objects ExprMap, strings
// AsTraversal, and strings whose text is a function call also ExprCall.
qcf::ExpressionPtr NewExpression(nodePtr src);

class expression : public qcf::Expression {
 public:
  explicit expression(nodePtr src) : src_(std::move(src)) {}

  qcf::Range Range() const override { return src_->Range(); }
  qcf::Range StartRange() const override { return src_->StartRange(); }
  std::pair<value::Value, qcf::Diagnostics> Value(const qcf::EvalContext* ctx) const override;
  std::vector<qcf::Traversal> Variables() const override;

  const nodePtr& Src() const { return src_; }

 protected:
  nodePtr src_;
};

}  // namespace qcfjson
