// How the nodes' expressions become parents in the main graph.
#include <variant>

#include "policy/runtime/addrs/reference.h"
#include "policy/runtime/input_expression.h"
#include "policy/runtime/local_expression.h"
#include "policy/runtime/policy_node.h"

namespace runtime {

std::pair<std::vector<std::string>, qcf::Diagnostics> LocalExpression::Parents() const {
  // The filter leaves out references such as `attrs.c`, which have no node in the main graph and
  // so cannot be parents.
  auto [refs, diags] = addrs::ReferencesForExpression(Expression, addrs::LocalsAndInputs);
  std::vector<std::string> keys;
  keys.reserve(refs.size());
  const std::string& setDir = Address.File.PolicySetDirPath;
  for (const auto& ref : refs) {
    // Both kinds of key begin with the directory of the policy set, so in "sets/a" `local.a`
    // becomes "sets/a:local.a" and equal names in two sets stay apart.
    if (auto local = std::get_if<addrs::Local>(&ref.Referenceable)) {
      keys.push_back(addrs::SetLocalKey(setDir, local->Name));
    } else if (auto input = std::get_if<addrs::Input>(&ref.Referenceable)) {
      keys.push_back(addrs::InputKey(setDir, input->Name));
    }
  }
  return {std::move(keys), std::move(diags)};
}

// Begins with the policy's address, as in
// "sets/a/p.policy.qcf:resource_policy.aws_instance.check:local.a". A policy local and a set-level
// local of the same name therefore have different keys.
std::string PolicyNode::AbsoluteLocalAddr(const std::string& local) const {
  return addrs::PolicyLocalKey(PolicyAddress(), local);
}
std::string PolicyNode::AbsoluteFileLevelLocalAddr(const std::string& local) const {
  return addrs::SetLocalKey(PolicySetDirPath(), local);
}
std::string PolicyNode::AbsoluteInputAddr(const std::string& input) const {
  return addrs::InputKey(PolicySetDirPath(), input);
}

std::pair<std::vector<std::string>, qcf::Diagnostics> PolicyNode::Parents() const { return resolveParents(*this); }

namespace {

// Visits the policy's expressions in PolicyExpressions order; `ownLocal` is
// the name of the policy local whose expression it is, else null.
template <typename Visit>
void visitPolicyExpressions(const PolicyNode& policy, Visit&& visit) {
  // The expression of a local is passed on unchecked, so it must not be null. The optional
  // expressions below are tested first, and a visitor can count on a non-null pointer for them.
  for (const auto& [name, local] : policy.GetLocals()) visit(local->Expression, &name.Name);
  if (policy.GetFilter()) visit(policy.GetFilter(), nullptr);
  for (const auto& c : policy.GetConditions()) {
    if (c.Condition) visit(c.Condition, nullptr);
    if (c.InfoMessage) visit(c.InfoMessage, nullptr);
    if (c.ErrorMessage) visit(c.ErrorMessage, nullptr);
  }
  if (policy.GetEnforceLevelExpr()) visit(policy.GetEnforceLevelExpr(), nullptr);
}

}  // namespace

std::vector<qcf::ExpressionPtr> PolicyExpressions(const PolicyNode& policy) {
  std::vector<qcf::ExpressionPtr> out;
  // An upper bound: 2 stands for the filter and the level, 3 for the parts of a condition. Two
  // locals and one condition reserve 7 places; if one message is missing, 6 are used.
  out.reserve(policy.GetLocals().size() + 2 + 3 * policy.GetConditions().size());
  visitPolicyExpressions(policy, [&](const qcf::ExpressionPtr& expr, const std::string*) { out.push_back(expr); });
  return out;
}

std::pair<std::vector<std::string>, qcf::Diagnostics> resolveParents(const PolicyNode& policy) {
  std::vector<std::string> keys;
  qcf::Diagnostics diags;
  const PolicyLocals& locals = policy.GetLocals();
  visitPolicyExpressions(policy, [&](const qcf::ExpressionPtr& expr, const std::string* ownLocal) {
    // The filter matters for the code below: after inputs are handled, std::get takes the rest to
    // be locals and would throw on another kind.
    auto [refs, refDiags] = addrs::ReferencesForExpression(expr, addrs::LocalsAndInputs);
    diags.Extend(refDiags);
    for (const auto& ref : refs) {
      if (auto input = std::get_if<addrs::Input>(&ref.Referenceable)) {
        keys.push_back(policy.AbsoluteInputAddr(input->Name));
        continue;
      }
      // The policy's other locals become edges inside its own graph; a local
      // naming itself means the set-level local of that name.
      const auto& local = std::get<addrs::Local>(ref.Referenceable);
      // With policy locals a and b, where b is `local.b + local.a + input.z`, `local.b` gives the
      // set-level key, `local.a` gives none and `input.z` gives the input's key.
      if (!locals.contains(local) || (ownLocal != nullptr && *ownLocal == local.Name)) {
        keys.push_back(policy.AbsoluteFileLevelLocalAddr(local.Name));
      }
    }
  });
  return {std::move(keys), std::move(diags)};
}

}  // namespace runtime
