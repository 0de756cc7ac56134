/*
 * Checks expression evaluation across a parent and child scope, and the committing of policy
 * results to a detail store. The fixture builds both scopes anew for each of its tests, which
 * parse a source text, evaluate it in the child and compare value, diagnostics and evaluation
 * context. The last test needs no fixture: it drives a policy scope by hand and looks at snapshots
 * of the store between commits.
 */
#include "policy/runtime/context.h"

#include <gtest/gtest.h>

#include "policy/diagnostics/extras.h"
#include "policy/lang/functions.h"
#include "policy/lang/marks.h"
#include "policy/runtime/policy_scope.h"
#include "qcf/qcfsyntax/parser.h"

namespace runtime {
namespace {

using value::Value;

qcf::ExpressionPtr parse(const std::string& src) {
  auto [expr, diags] = qcfsyntax::ParseExpression(src, "p.policy.qcf", qcf::Pos{1, 1, 0});
  EXPECT_FALSE(diags.HasErrors()) << src << ": " << diags.Error();
  return expr;
}

// A diagnostic with no result attached reads as kAllow, so the checks for kError also fail when
// the result was never attached.
types::EvaluateResult resultOf(const qcf::Diagnostic& d) {
  auto r = qcf::DiagnosticExtra<diagnostics::Result>(d);
  return r ? r->EvaluateResult : types::EvaluateResult::kAllow;
}

// A policy-set scope with x = 2 and a failed local `broken`, a policy scope
// under it, attributes with a sensitive password, and no prior attributes.
class ContextTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto fns = std::make_shared<qcf::EvalContext>();
    fns->Functions = lang::GetFunctions(common::Context::Background(), lang::Callbacks{});
    auto file = std::make_shared<framework::File>();
    file->Path = "sets/a";
    file->Name = "a";
    auto attrs = value::ObjectVal({{"size", value::NumberIntVal(5)},
                                   {"password", value::StringVal("hunter2").Mark(lang::SensitiveMark())}});
    // The prior attributes are the empty value rather than an empty object, which exercises the
    // substitution made when the scope is built.
    set_ = std::make_shared<Context>(nullptr, fns, file, attrs, value::EmptyObjectVal(), Value());
    set_->SetReference(addrs::Local{"x"}, value::NumberIntVal(2));
    // The empty value marks a local that was computed and failed, unlike `local.y` below, which is
    // never set.
    set_->SetReference(addrs::Local{"broken"}, Value());
    policy_ = Context::NewChild(set_);
  }

  ContextPtr set_;
  ContextPtr policy_;
};

// `x` is stored only in the set's scope, so 2 + 1 = 3 proves that the child's lookup climbed to
// it.
TEST_F(ContextTest, LocalsAreFoundThroughTheParent) {
  Evaluated e = policy_->EvaluateExpression(parse("local.x + 1"), value::Type::Number());
  EXPECT_TRUE(e.Diagnostics.empty()) << e.Diagnostics.Error();
  EXPECT_TRUE(e.Value.RawEquals(value::NumberIntVal(3)));
  ASSERT_NE(e.EvalContext, nullptr);
}

TEST_F(ContextTest, AnUndefinedReferenceIsReportedWithoutEvaluating) {
  Evaluated e = policy_->EvaluateExpression(parse("local.y + input.z"), value::Type::Number());
  EXPECT_TRUE(e.Value.IsEmpty());
  EXPECT_EQ(e.EvalContext, nullptr);
  // Both missing references are reported, in the order they appear in the expression.
  ASSERT_EQ(e.Diagnostics.size(), 2u);
  EXPECT_EQ(e.Diagnostics[0]->Summary, "Invalid reference");
  EXPECT_EQ(e.Diagnostics[0]->Detail, "Reference local.y does not exist.");
  // `local.y` fills columns 1 to 7, and the end column, 8, is exclusive.
  EXPECT_EQ(e.Diagnostics[0]->Subject->String(), "p.policy.qcf:1,1-8");
  EXPECT_EQ(e.Diagnostics[1]->Detail, "Reference input.z does not exist.");
  EXPECT_EQ(resultOf(*e.Diagnostics[0]), types::EvaluateResult::kError);
}

// The engine's contexts live as long as the engine: a budget shared by its
// expressions would wear out after enough evaluations.
TEST_F(ContextTest, EachExpressionHasItsOwnWorkBudget) {
  // Both calls use the same scope and the same text, so a difference in budget can come only from
  // the evaluation itself.
  Evaluated a = policy_->EvaluateExpression(parse("[for i in core::range(3): i]"), value::Type::DynamicPseudoType());
  Evaluated b = policy_->EvaluateExpression(parse("[for i in core::range(3): i]"), value::Type::DynamicPseudoType());
  ASSERT_NE(a.EvalContext, nullptr);
  ASSERT_NE(b.EvalContext, nullptr);
  // Without this check, two null budgets would fail the comparison below for a misleading reason.
  ASSERT_NE(a.EvalContext->Budget, nullptr);
  EXPECT_NE(a.EvalContext->Budget, b.EvalContext->Budget);
  EXPECT_FALSE(a.EvalContext->Budget->Spent());
}

TEST_F(ContextTest, AFailedLocalYieldsTheEmptyValueQuietly) {
  Evaluated e = policy_->EvaluateExpression(parse("local.broken == 1"), value::Type::Bool());
  EXPECT_TRUE(e.Value.IsEmpty());
  EXPECT_TRUE(e.Diagnostics.empty());
  // The null context shows that the expression was never run: evaluation ended at the lookup of
  // `broken`.
  EXPECT_EQ(e.EvalContext, nullptr);
}

TEST_F(ContextTest, ValuesAndConversion) {
  struct Case {
    std::string src;
    value::Type want;
    Value value;        // the empty value: evaluation failed
    std::string diags;  // summaries
  };
  // The rows go from successes to failures. The number 5 converts to the string "5" but not to a
  // bool; the last two fail earlier, while the expression itself runs.
  const Case cases[] = {
      {"core::can(prior_attrs.size)", value::Type::Bool(), value::False(), ""},  // an empty object
      {"attrs.size > 3", value::Type::Bool(), value::True(), ""},
      {"attrs.size", value::Type::String(), value::StringVal("5"), ""},
      {"attrs.size", value::Type::Bool(), Value(), "Unable to evaluate expression"},
      {"attrs.missing", value::Type::Bool(), Value(), "Unsupported attribute"},
      {"nope.x", value::Type::Bool(), Value(), "Unknown reference"},
  };
  for (const auto& c : cases) {
    Evaluated e = policy_->EvaluateExpression(parse(c.src), c.want);
    std::string summaries;
    // Joining the summaries makes an unexpected extra diagnostic fail the comparison, since two
    // would read as "first; second".
    for (const auto& d : e.Diagnostics) summaries += (summaries.empty() ? "" : "; ") + d->Summary;
    EXPECT_EQ(summaries, c.diags) << c.src;
    EXPECT_TRUE(e.Value.RawEquals(c.value)) << c.src << ": " << e.Value.GoString();
    // For the rows that succeed this loop has nothing to visit; for the others it requires the
    // error result on each diagnostic.
    for (const auto& d : e.Diagnostics) EXPECT_EQ(resultOf(*d), types::EvaluateResult::kError) << c.src;
  }
}

TEST_F(ContextTest, ASensitiveValueInsideMakesTheWholeResultSensitive) {
  Evaluated e = policy_->EvaluateExpression(parse("{ p = attrs.password, s = attrs.size }"),
                                            value::Type::DynamicPseudoType());
  ASSERT_FALSE(e.Value.IsEmpty());
  EXPECT_TRUE(e.Value.HasMark(lang::SensitiveMark()));
  // Removing the mark from `p` leaves nothing marked inside it, so the leaf's mark was lifted to
  // the whole object instead of being kept in both places.
  EXPECT_FALSE(e.Value.GetAttr("p").Unmarked().ContainsMarked());
}

TEST_F(ContextTest, ErrorTextsDoNotRevealSensitiveValues) {
  // The password is not a version number, so the comparison fails on that argument, and its error
  // text could quote it.
  Evaluated e = policy_->EvaluateExpression(parse("core::semvercmp(attrs.password, \"1.0.0\") == 0"),
                                            value::Type::Bool());
  // Keeps the loop below from passing simply because there was nothing to search.
  ASSERT_TRUE(e.Diagnostics.HasErrors());
  for (const auto& d : e.Diagnostics) {
    EXPECT_EQ(d->Detail.find("hunter2"), std::string::npos) << d->Detail;
    EXPECT_EQ(d->Summary.find("hunter2"), std::string::npos) << d->Summary;
  }
}

TEST(PolicyScopeTest, CommitCopiesTheScopeAndTheLaterCommitWins) {
  PolicyDetailStore store;
  // A scope may have no parent, functions, file or object values.
  auto ctx = std::make_shared<Context>(nullptr, nullptr, nullptr, Value(), Value(), Value());
  PolicyScope scope(ctx, "sets/a/p.policy.qcf:resource_policy.aws_s3.tags", "sets/a/p.policy.qcf",
                    PolicyTarget{types::PolicyType::kResourcePolicy, "aws_s3", "tags"});
  scope.SetResult(types::EvaluateResult::kDeny);
  // The earlier kDeny has to survive this call: a less severe result does not replace it, as the
  // snapshot below confirms.
  scope.SetResult(types::EvaluateResult::kUnknown);
  scope.AppendBlockResult(0, types::EvaluateResult::kDeny, false, "m", {}, std::nullopt, nullptr);
  // A null diagnostic is dropped, so the committed list stays empty.
  scope.AppendDiagnostic(nullptr);
  scope.Commit(store);
  // Made after the commit on purpose, to show that the store holds a copy and not the live scope.
  scope.AppendBlockResult(1, types::EvaluateResult::kAllow, true, "", {}, std::nullopt, nullptr);

  auto details = store.Snapshot();
  ASSERT_EQ(details.size(), 1u);
  EXPECT_EQ(details[0].Address, "resource_policy.aws_s3.tags");
  EXPECT_EQ(details[0].Result, types::EvaluateResult::kDeny);
  EXPECT_EQ(details[0].EnforceResults.size(), 1u);  // the later append did not reach it
  EXPECT_TRUE(details[0].Diagnostics.empty());

  // Committing again under the same key replaces the entry: still one detail, now with two block
  // results.
  scope.Commit(store);
  details = store.Snapshot();
  ASSERT_EQ(details.size(), 1u);
  EXPECT_EQ(details[0].EnforceResults.size(), 2u);

  // Updating a key the store has not seen creates its entry, which brings the count to two.
  store.Update("other", [](PolicyEvaluationDetail& d) { d.Address = "x"; });
  EXPECT_EQ(store.Snapshot().size(), 2u);
}

}  // namespace
}  // namespace runtime
