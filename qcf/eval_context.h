// EvalContext: the scope in which expressions are evaluated (root variables
// and callable functions), chained to a parent. Built by its owner, then read-only.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>

#include "qcf/eval_budget.h"
#include "value/function.h"
#include "value/value.h"

namespace qcf {

class EvalContext : public std::enable_shared_from_this<EvalContext> {
 public:
  using VariableMap = std::map<std::string, value::Value, std::less<>>;
  using FunctionMap = std::map<std::string, value::Function, std::less<>>;

  EvalContext() = default;
  EvalContext(const EvalContext&) = delete;
  EvalContext& operator=(const EvalContext&) = delete;

  // Absent maps mean "nothing of this kind may be used here"; an empty map
  // means "allowed, but none defined".
  std::optional<VariableMap> Variables;
  // Keys may contain the namespace separator "::".
  std::optional<FunctionMap> Functions;
  // The work budget of the evaluation this context belongs to, shared with
  // the children. Without one, each outermost `for` or splat starts its own.
  std::shared_ptr<EvalBudget> Budget;

  // A new empty context whose parent is this one. When this context is owned
  // by a shared_ptr the child keeps it alive; otherwise it borrows it, and the
  // caller keeps this context alive for as long as the child is used.
  std::shared_ptr<EvalContext> NewChild() const;
  const EvalContext* Parent() const { return parent_; }
  // A child that starts a new evaluation: its work counts against a fresh
  // budget, not against this context's. Long-lived contexts (a policy set's,
  // a console session's) evaluate each expression through one of these.
  std::shared_ptr<EvalContext> NewEvaluation() const;

 private:
  const EvalContext* parent_ = nullptr;
  std::shared_ptr<const EvalContext> parentOwner_;
};

using EvalContextPtr = std::shared_ptr<const EvalContext>;

}  // namespace qcf
