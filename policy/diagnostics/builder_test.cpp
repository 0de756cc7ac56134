/*
 * Tests of the diagnostic builder and its chain of extras. They attach results and policy set
 * records in different orders, then read them back by type or by following Next. Between them they
 * check that a chain keeps one Result holding the most severe value, that diagnostics sharing
 * records do not affect each other, and that severity follows the enforcement level.
 */
#include "policy/diagnostics/builder.h"

#include <gtest/gtest.h>

#include "policy/diagnostics/extras.h"

namespace diagnostics {
namespace {

// Walks the chain itself, because a lookup by type returns one record and would not reveal a
// second Result. An extra that is no Unwrapper has no Next to follow and ends the walk.
int countResults(const qcf::Diagnostic& d) {
  int n = 0;
  for (qcf::DiagnosticExtraPtr cur = d.Extra; cur;) {
    if (dynamic_cast<const Result*>(cur.get())) ++n;
    auto link = dynamic_cast<const Unwrapper*>(cur.get());
    cur = link ? link->Next : nullptr;
  }
  return n;
}

TEST(DiagnosticBuilderTest, EvaluateResultOnlyGrowsAndStaysSingle) {
  auto b = NewError("s", "d", qcf::Range{});
  b.WithEvaluateResult(types::EvaluateResult::kDeny);
  b.WithPolicySetInfo(framework::File{.Path = "sets/a/x.policy.qcf", .PolicySetDirPath = "sets/a"});
  b.WithEvaluateResult(types::EvaluateResult::kError);
  // Comes last but is less severe than kError, so the Result must stay at kError.
  b.WithEvaluateResult(types::EvaluateResult::kUnknown);
  auto d = b.Build();
  EXPECT_EQ(countResults(*d), 1);
  auto r = qcf::DiagnosticExtra<Result>(*d);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->EvaluateResult, types::EvaluateResult::kError);
  // The set information attached in between is still in the chain.
  auto set = qcf::DiagnosticExtra<PolicySetMeta>(*d);
  ASSERT_TRUE(set);
  EXPECT_EQ(set->Path, "sets/a");
}

TEST(DiagnosticBuilderTest, RaisingAResultLeavesEarlierSharedDiagnosticsAlone) {
  auto first = NewError("s", "d", qcf::Range{});
  first.WithEvaluateResult(types::EvaluateResult::kDeny).WithPolicySetInfo(framework::File{.PolicySetDirPath = "x"});
  // Copies the pointer in Extra, not the records behind it, so both diagnostics start out with the
  // same chain; a Result raised in place through the second would also show in the first.
  qcf::Diagnostic copy = *first.Build();
  DiagnosticBuilder second(copy);
  second.WithEvaluateResult(types::EvaluateResult::kSetupError);
  EXPECT_EQ(qcf::DiagnosticExtra<Result>(*first.Build())->EvaluateResult, types::EvaluateResult::kDeny);
  EXPECT_EQ(qcf::DiagnosticExtra<Result>(*second.Build())->EvaluateResult, types::EvaluateResult::kSetupError);
}

TEST(DiagnosticBuilderTest, PolicySetInfo) {
  auto b = NewError("s", "d", qcf::Range{});
  // A null literal selects the pointer overload, and the Extra slot must stay empty.
  b.WithPolicySetInfo(nullptr);
  EXPECT_EQ(b.Build()->Extra, nullptr);
  b.WithPolicySetInfo(framework::File{.Path = "sets/net/a.policy.qcf", .PolicySetDirPath = "sets/net"});
  auto set = qcf::DiagnosticExtra<PolicySetMeta>(*b.Build());
  ASSERT_TRUE(set);
  EXPECT_EQ(set->Name, "");
  EXPECT_EQ(set->Path, "sets/net");
}

TEST(DiagnosticBuilderTest, NewestExtraHeadsTheChain) {
  qcf::Diagnostic d;
  AddExtra(d, std::make_shared<FileMeta>("a"));
  AddExtra(d, std::make_shared<FileMeta>("b"));
  EXPECT_EQ(qcf::DiagnosticExtra<FileMeta>(d)->Path, "b");
  auto head = std::dynamic_pointer_cast<const Unwrapper>(d.Extra);
  ASSERT_TRUE(head);
  // The lookup by type stops at "b", so the older record is reached through Next.
  EXPECT_EQ(dynamic_cast<const FileMeta&>(*head->Next).Path, "a");
}

TEST(DiagnosticBuilderTest, SeverityFollowsTheEnforcementLevel) {
  auto advisory = ForEnforcementLevelf(types::EnforcementLevel("advisory"), "policy %q failed", "p");
  EXPECT_EQ(advisory.Build()->Severity, qcf::DiagnosticSeverity::kWarning);
  EXPECT_EQ(advisory.Build()->Summary, "policy \"p\" failed");
  EXPECT_EQ(ForEnforcementLevel(types::EnforcementLevel("mandatory"), "x").Build()->Severity,
            qcf::DiagnosticSeverity::kError);
  EXPECT_EQ(ForEnforcementLevel(types::EnforcementLevel("mandatory_overridable"), "x").Build()->Severity,
            qcf::DiagnosticSeverity::kError);
  // EXPECT_DEATH runs the statement in a child process and matches its error output, so the abort
  // does not end the test run.
  EXPECT_DEATH(ForEnforcementLevel(types::EnforcementLevel("soft"), "x"), "unknown enforcement level");
}

}  // namespace
}  // namespace diagnostics
