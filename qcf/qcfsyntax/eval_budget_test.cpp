#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "qcf/diagnostic_limit.h"
#include "qcf/eval_budget.h"
#include "qcf/qcfsyntax/eval_test_util.h"

namespace qcfsyntax {
namespace {

using testing::Eval;
using testing::MustParseExpr;
using testing::MustParseTemplate;

// seq(n): a list of n ones; text(n): a string of n bytes. Cheap to build, so
// the budget is reached with little work.
qcf::EvalContext::FunctionMap BigFunctions() {
  qcf::EvalContext::FunctionMap fns;
  value::FunctionSpec seq;
  seq.params = {value::Parameter{"n", "", value::Type::Number()}};
  seq.type = value::StaticReturnType(value::Type::List(value::Type::Number()));
  seq.impl = [](std::span<const value::Value> args, const value::Type&) -> value::FuncResult<value::Value> {
    auto n = static_cast<size_t>(*args[0].AsNumber().ToInt64());
    if (n == 0) return value::ListValEmpty(value::Type::Number());
    return value::ListVal(std::vector<value::Value>(n, value::NumberIntVal(1)));
  };
  fns.emplace("seq", value::Function(seq));
  value::FunctionSpec text;
  text.params = {value::Parameter{"n", "", value::Type::Number()}};
  text.type = value::StaticReturnType(value::Type::String());
  text.impl = [](std::span<const value::Value> args, const value::Type&) -> value::FuncResult<value::Value> {
    return value::StringVal(std::string(static_cast<size_t>(*args[0].AsNumber().ToInt64()), 'x'));
  };
  fns.emplace("text", value::Function(text));
  return fns;
}

std::shared_ptr<qcf::EvalContext> BigContext() {
  auto ctx = std::make_shared<qcf::EvalContext>();
  ctx->Functions = BigFunctions();
  ctx->Variables = qcf::EvalContext::VariableMap{{"objs", value::ListVal(std::vector<value::Value>(
                                                              100, value::ObjectVal({{"a", value::True()}})))}};
  return ctx;
}

// Against a budget of 1000 elements and 1 MiB: every place where work
// multiplies stops at the limit with one error, however deep it happens.
TEST(EvalBudget, EveryMultiplierStopsAtTheLimit) {
  struct Case {
    std::string src;
    bool tmpl;
    std::string want;  // the expected detail's start, or "" for no error
  };
  const std::string kElems = "Evaluating this expression would build more than 1000 elements";
  const std::string kBytes = "Evaluating this expression would produce more than 1 MiB of text";
  const std::vector<Case> cases = {
      {"[for a in seq(20): [for b in seq(20): b]]", false, ""},
      {"[for a in seq(40): [for b in seq(40): b]]", false, kElems},
      {"[for a in seq(10): [for b in seq(10): [for c in seq(10): c]]]", false, kElems},
      {"{for a in seq(2000): a => a...}", false, kElems},
      {"[for a in seq(5): seq(300)]", false, kElems},
      {"seq(2000)", false, kElems},
      {"objs[*].a", false, ""},
      {"[for o in objs: seq(10)[*]]", false, kElems},
      {"[for a in seq(100): text(20000)]", false, kBytes},
      {"%{for a in seq(300)}${text(4000)}%{endfor}", true, kBytes},
      {"%{for a in seq(10)}%{for b in seq(10)}${text(20000)}%{endfor}%{endfor}", true, kBytes},
  };
  auto ctx = BigContext();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.src);
    auto node = c.tmpl ? MustParseTemplate(c.src) : MustParseExpr(c.src);
    auto eval = ctx->NewChild();
    eval->Budget = std::make_shared<qcf::EvalBudget>(1000, 1 << 20);
    auto got = Eval(node, eval.get());
    if (c.want.empty()) {
      EXPECT_FALSE(got.diags.HasErrors()) << got.Details();
      continue;
    }
    ASSERT_EQ(got.diags.size(), 1u) << got.Summaries();
    EXPECT_EQ(got.diags[0]->Summary, "Evaluation too costly");
    EXPECT_EQ(got.diags[0]->Detail.substr(0, c.want.size()), c.want);
    EXPECT_FALSE(got.val.IsWhollyKnown());
  }
}

// With a budget spent, the next call is refused before it does its work,
// and a step whose error a parent discarded (the branch a conditional did not
// choose) still leaves an error on the step that runs next.
TEST(EvalBudget, SpentBudgetRefusesEveryLaterStep) {
  auto ctx = BigContext()->NewChild();
  ctx->Budget = std::make_shared<qcf::EvalBudget>(1000, 1 << 20);
  auto got = Eval(MustParseExpr("false ? seq(2000) : [for a in seq(2): a]"), ctx.get());
  EXPECT_EQ(got.Summaries(), "Evaluation too costly");
  got = Eval(MustParseExpr("text(1)"), ctx.get());
  EXPECT_EQ(got.Summaries(), "Evaluation too costly");
}

// Each evaluation started with NewEvaluation has its own budget, so a
// long-lived context never wears out; work within one evaluation adds up.
TEST(EvalBudget, EachEvaluationHasItsOwnBudget) {
  auto ctx = BigContext();
  auto node = MustParseExpr("seq(1500000)");
  for (int i = 0; i < 3; i++) {
    auto got = Eval(node, ctx->NewEvaluation().get());
    EXPECT_FALSE(got.diags.HasErrors()) << got.Details();
  }
  auto shared = ctx->NewEvaluation();
  EXPECT_FALSE(Eval(node, shared.get()).diags.HasErrors());
  EXPECT_EQ(Eval(node, shared->NewChild().get()).Summaries(), "Evaluation too costly");
}

// Outside a budgeted evaluation (no context, or one made without a budget)
// the outermost loop starts a budget that its nested loops share.
TEST(EvalBudget, LoopsWithoutABudgetStartOne) {
  auto ctx = BigContext();
  auto got = Eval(MustParseExpr("[for a in seq(5000): seq(1000)]"), ctx.get());
  EXPECT_EQ(got.Summaries(), "Evaluation too costly");
  got = Eval(MustParseExpr("[for a in seq(5000): seq(1000)[*]]"), ctx.get());
  EXPECT_EQ(got.Summaries(), "Evaluation too costly");
  got = Eval(MustParseExpr("[for a in [1, 2]: [for b in [1, 2]: a + b]]"), nullptr);
  EXPECT_FALSE(got.diags.HasErrors()) << got.Details();
}

// A body that fails on every element reports as many problems as a file may,
// then one final "Too many errors", however many elements or nested loops.
TEST(EvalBudget, FailuresInLoopsAreBounded) {
  auto ctx = BigContext();
  for (const auto& [src, tmpl] : std::vector<std::pair<std::string, bool>>{
           {"[for a in seq(1000): a.x]", false},
           {"[for a in seq(100): [for b in seq(100): b.x]]", false},
           {"seq(1000)[*].x", false},
           {"%{for a in seq(100)}%{for b in seq(100)}${b.x}%{endfor}%{endfor}", true}}) {
    auto got = Eval(tmpl ? MustParseTemplate(src) : MustParseExpr(src), ctx->NewEvaluation().get());
    ASSERT_TRUE(got.diags.HasErrors()) << src;
    EXPECT_EQ(got.diags.size(), qcf::kMaxDiagnosticsPerFile + 1) << src;
    size_t final = 0;
    for (const auto& d : got.diags) final += d->Summary == "Too many errors" ? 1 : 0;
    EXPECT_EQ(final, 1u) << src;
  }
}

}  // namespace
}  // namespace qcfsyntax
