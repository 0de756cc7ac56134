#include "qcf/eval_context.h"

namespace qcf {

std::shared_ptr<EvalContext> EvalContext::NewChild() const {
  auto child = std::make_shared<EvalContext>();
  child->parent_ = this;
  child->parentOwner_ = weak_from_this().lock();
  return child;
}

}  // namespace qcf
