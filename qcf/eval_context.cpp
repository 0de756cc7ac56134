/*
 * Links new contexts to their parent and hands them its budget or a fresh one.
 */
#include "qcf/eval_context.h"

namespace qcf {

std::shared_ptr<EvalContext> EvalContext::NewChild() const {
  auto child = std::make_shared<EvalContext>();
  child->parent_ = this;
  // Yields null when no shared_ptr owns this context, where shared_from_this() would throw.
  child->parentOwner_ = weak_from_this().lock();
  child->Budget = Budget;
  return child;
}

std::shared_ptr<EvalContext> EvalContext::NewEvaluation() const {
  auto child = NewChild();
  child->Budget = std::make_shared<EvalBudget>();
  return child;
}

}  // namespace qcf
