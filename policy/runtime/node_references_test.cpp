/*
 * Checks which references of a policy or a set-level local become parents in the main graph, and
 * in what order. The nodes are put together by hand from parsed expressions under one fixed file,
 * so the expected keys can be written out in full.
 */
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "policy/runtime/local_expression.h"
#include "policy/runtime/policy_node.h"
#include "qcf/qcfsyntax/parser.h"

namespace runtime {
namespace {

qcf::ExpressionPtr expr(const std::string& src) {
  auto [e, diags] = qcfsyntax::ParseExpression(src, "p.policy.qcf", {1, 1, 0});
  EXPECT_FALSE(diags.HasErrors()) << src;
  return e;
}

framework::File file() {
  framework::File f;
  f.Path = "sets/a/p.policy.qcf";
  f.Name = "p.policy.qcf";
  f.PolicySetDirPath = "sets/a";
  return f;
}

std::shared_ptr<ResourcePolicy> policyWithLocals(std::vector<std::pair<std::string, std::string>> locals) {
  auto p = std::make_shared<ResourcePolicy>();
  p->Address = addrs::ResourcePolicy{"aws_instance", "check"}.Absolute(file());
  // The locals share one policy address; its presence is what makes them policy-scoped.
  auto rel = std::make_shared<const addrs::ResourcePolicy>(p->Address.ResourcePolicy);
  for (const auto& [name, src] : locals) {
    auto l = std::make_shared<LocalExpression>();
    l->Address = addrs::Local{name}.Absolute(file(), rel);
    l->Expression = expr(src);
    p->Locals.emplace(addrs::Local{name}, l);
  }
  return p;
}

TEST(ResolveParentsTest, OwnLocalsStayInsideSetLocalsAndInputsArePolicyParents) {
  // Local b names itself, which must lead to the set-level b, while its reference to a must give
  // no key.
  auto p = policyWithLocals({{"a", "attrs.x"}, {"b", "local.b + local.a + input.z"}});
  p->Filter = expr("local.setwide");
  p->Conditions.push_back({expr("local.a && input.b"), expr("\"${local.msg}\""), nullptr, {}});
  p->EnforceLevelExpr = expr("input.level");
  auto [keys, diags] = resolveParents(*p);
  EXPECT_TRUE(diags.empty());
  // The order is that of the visit: locals, filter, condition, message, level.
  EXPECT_EQ(keys, (std::vector<std::string>{"sets/a:local.b", "sets/a:input.z", "sets/a:local.setwide",
                                            "sets/a:input.b", "sets/a:local.msg", "sets/a:input.level"}));
  // Two locals, the filter, the condition, one message and the level; the missing message is not
  // counted.
  EXPECT_EQ(PolicyExpressions(*p).size(), 6u);
  EXPECT_EQ(p->AbsoluteLocalAddr("a"), "sets/a/p.policy.qcf:resource_policy.aws_instance.check:local.a");
}

TEST(ResolveParentsTest, BadReferencesAreReportedEverywhere) {
  auto p = policyWithLocals({{"a", "var.x"}});
  p->Conditions.push_back({expr("input"), nullptr, nullptr, {}});
  auto [keys, diags] = resolveParents(*p);
  // Neither reference can be resolved, so they give diagnostics but no keys.
  EXPECT_TRUE(keys.empty());
  ASSERT_EQ(diags.size(), 2u);
  EXPECT_EQ(diags[0]->Summary, "Unknown reference");
  EXPECT_EQ(diags[1]->Summary, "Invalid reference");
}

TEST(LocalParentsTest, SetLevelKeysInReferenceOrder) {
  LocalExpression l;
  // The null policy makes this a set-level local.
  l.Address = addrs::Local{"x"}.Absolute(file(), nullptr);
  l.Expression = expr("[local.a, input.b, attrs.c, local.a]");
  auto [keys, diags] = l.Parents();
  EXPECT_TRUE(diags.empty());
  // The repeated `local.a` stays in the list and `attrs.c` is dropped.
  EXPECT_EQ(keys, (std::vector<std::string>{"sets/a:local.a", "sets/a:input.b", "sets/a:local.a"}));
}

}  // namespace
}  // namespace runtime
