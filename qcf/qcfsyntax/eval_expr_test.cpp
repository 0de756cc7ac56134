/*
 * Checks expression evaluation from source text to value: each test parses an expression,
 * evaluates it in a prepared context and compares the value, the diagnostics or both. The tables
 * cover operators, conditionals, constructors, function calls, loops and splats through one shared
 * runner. Separate tests look at what a table row cannot show, such as marks, refinements, message
 * details and the data attached to diagnostics. One test compares the operators with the functions
 * behind them over a grid of operands, and the last evaluates a single tree from several threads.
 */
#include <gtest/gtest.h>

#include <thread>

#include "qcf/qcfsyntax/eval_extras.h"
#include "qcf/qcfsyntax/eval_test_util.h"
#include "value/convert.h"
#include "value/refinement.h"

namespace qcfsyntax {
namespace {

using testing::Eval;
using testing::MustParseExpr;
using value::Value;

const value::Mark& Sens() { return value::Mark::Sensitive(); }

// Builds a new context on each call, so a test can add variables without affecting others. It
// holds nulls of string, object and list type as well as unknown and marked values, because
// evaluation treats each of these differently.
std::shared_ptr<qcf::EvalContext> TestContext() {
  auto ctx = std::make_shared<qcf::EvalContext>();
  ctx->Variables = qcf::EvalContext::VariableMap{
      {"n", value::NumberIntVal(5)},
      {"s", value::StringVal("str")},
      {"nul", value::NullVal(value::Type::String())},
      {"nullobj", value::NullVal(value::Type::Object({{"id", value::Type::Number()}}))},
      {"nulllist", value::NullVal(value::Type::List(value::Type::Number()))},
      {"unk", value::UnknownVal(value::Type::Number())},
      {"unkbool", value::UnknownVal(value::Type::Bool())},
      {"sens", value::StringVal("secret").Mark(Sens())},
      {"t", value::True()},
      {"list", value::ListVal({value::ObjectVal({{"id", value::NumberIntVal(1)}}),
                               value::ObjectVal({{"id", value::NumberIntVal(2)}})})},
      {"obj", value::ObjectVal({{"id", value::NumberIntVal(3)}})},
      {"nums", value::ListVal({value::NumberIntVal(1), value::NumberIntVal(2)})},
      {"unklist", value::UnknownVal(value::Type::List(value::Type::Object({{"id", value::Type::Number()}})))},
      {"env", value::StringVal("prod")},
  };
  ctx->Functions = testing::TestFunctions();
  return ctx;
}

// One table row. An empty summaries string is a check in itself: it demands that evaluation gives
// no diagnostics.
struct Case {
  std::string expr;
  Value want;           // empty: only the diagnostics are checked
  std::string summaries;  // "; "-joined diagnostic summaries
};

Value Num(int64_t n) { return value::NumberIntVal(n); }
Value Str(const char* s) { return value::StringVal(s); }

// The rows share one context, so a row must not depend on changes made by another.
void RunCases(const std::vector<Case>& cases) {
  auto ctx = TestContext();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expr);
    auto got = Eval(MustParseExpr(c.expr), ctx.get());
    // The joined summaries are compared as a whole, so the number and order of the diagnostics
    // matter as well as their text.
    EXPECT_EQ(got.Summaries(), c.summaries) << got.Details();
    // An empty want skips the value check, for rows where only the error is of interest.
    if (!c.want.IsEmpty()) {
      EXPECT_TRUE(got.val.RawEquals(c.want)) << "got " << got.val.GoString() << " want " << c.want.GoString();
    }
  }
}

// The first rows fix precedence and grouping: 1 - 2 - 3 is (1 - 2) - 3 = -4, and true || false &&
// false is true only because && binds tighter. The failing rows show that a bad operand still
// leaves an unknown number, with one diagnostic per bad side.
TEST(EvalOperators, Table) {
  RunCases({
      {"1 + 2 * 3", Num(7), ""},
      {"(1 + 2) * 3", Num(9), ""},
      {"1 - 2 - 3", Num(-4), ""},
      {"true || false && false", value::True(), ""},
      {"!true == false", value::True(), ""},
      {"\"1\" + 2", Num(3), ""},
      {"\"a\" + 1", value::UnknownVal(value::Type::Number()), "Invalid operand"},
      {"1 + \"a\"", value::UnknownVal(value::Type::Number()), "Invalid operand"},
      {"\"a\" + \"b\"", value::UnknownVal(value::Type::Number()), "Invalid operand; Invalid operand"},
      {"nul == null", value::True(), ""},
      {"n == null", value::False(), ""},
      {"nullobj == null", value::True(), ""},
      {"-n", Num(-5), ""},
      {"-\"x\"", value::UnknownVal(value::Type::Number()), "Invalid operand"},
      {"unk + 1", value::UnknownVal(value::Type::Number()).RefineNotNull(), ""},
      {"false && unkbool", value::False(), ""},
      {"true || unkbool", value::True(), ""},
      {"missing + 1", value::UnknownVal(value::Type::Number()), "Unknown variable"},
  });
}

TEST(EvalOperators, DiagnosticDetailAndMarks) {
  auto ctx = TestContext();
  auto got = Eval(MustParseExpr("\"a\" + 1"), ctx.get());
  // An assertion rather than an expectation, because the lines below index into the list.
  ASSERT_EQ(got.diags.size(), 1u);
  EXPECT_EQ(got.diags[0]->Detail, "Unsuitable value for left operand: a number is required.");
  EXPECT_NE(got.diags[0]->Expression, nullptr);
  // The diagnostic must refer to the very context passed in, not to a copy with equal contents.
  EXPECT_EQ(got.diags[0]->EvalContext, ctx);

  // A marked operand is not eligible for direct computation, so this goes through the operator's
  // function, and the mark has to survive on the resulting bool.
  auto sens = Eval(MustParseExpr("sens == \"secret\""), ctx.get());
  EXPECT_TRUE(sens.val.HasMark(Sens()));
}

// Operators answer exactly what their value-system functions answer, for
// every operator and operand kind: big and fractional numbers, strings that
// differ only in Unicode normalisation, bools, marked, unknown and null
// operands, and operations that fail.
TEST(EvalOperators, AgreeWithTheirFunctions) {
  // The added operands aim at places where a shortcut could go wrong: a 30-digit integer that
  // neither 64 bits nor a double can hold exactly, a marked number, and one word spelled with a
  // composed and with a decomposed accent.
  auto ctx = TestContext();
  (*ctx->Variables)["big"] = value::NumberVal(*value::Number::Parse("100000000000000000000000000001"));
  (*ctx->Variables)["sensnum"] = Num(7).Mark(Sens());
  (*ctx->Variables)["composed"] = Str("caf\xC3\xA9");
  (*ctx->Variables)["decomposed"] = Str("cafe\xCC\x81");
  // With 19 operands on each side and the 13 operators below, the grid has 19 * 19 * 13 = 4693
  // binary expressions.
  const std::vector<std::string> operands = {"1",     "1.0",        "2.5",  "-3",    "0",   "10",      "big",
                                             "\"10\"", "\"a\"",      "composed", "decomposed", "true", "false", "unk",
                                             "unkbool", "sensnum", "sens", "nul",   "null"};
  const std::vector<std::string> ops = {"||", "&&", "==", "!=", ">", ">=", "<", "<=", "+", "-", "*", "/", "%"};
  // The reference result: converts the arguments to the parameter types and calls the operator's
  // function without any shortcut. A failed conversion or call gives an unknown of the operator's
  // type, which is also what the evaluator returns. The arguments come by value because they are
  // overwritten with their converted forms.
  auto viaFunction = [&](const Operation& op, std::vector<value::Value> args) {
    const auto& params = op.Impl->Params();
    for (size_t i = 0; i < args.size(); ++i) {
      auto conv = value::Convert(args[i], params[i].type);
      if (!conv.ok()) return value::UnknownVal(op.Type);
      args[i] = *conv;
    }
    auto result = op.Impl->Call(args);
    return result.ok() ? *result : value::UnknownVal(op.Type);
  };
  for (const auto& op : ops) {
    for (const auto& a : operands) {
      for (const auto& b : operands) {
        const std::string src = a + " " + op + " " + b;
        SCOPED_TRACE(src);
        NodePtr node = MustParseExpr(src);
        // The operator and operand nodes are needed to compute the reference, so the parsed root
        // must be the binary node itself.
        auto bin = std::dynamic_pointer_cast<const BinaryOpExpr>(node);
        ASSERT_NE(bin, nullptr);
        // Takes only the values of the operands. Diagnostics play no part in this comparison.
        Value want = viaFunction(*bin->Op, {bin->LHS->Value(ctx.get()).first, bin->RHS->Value(ctx.get()).first});
        Value got = Eval(node, ctx.get()).val;
        EXPECT_TRUE(got.RawEquals(want)) << "got " << got.GoString() << " want " << want.GoString();
      }
    }
  }
  // The same comparison for the two unary operators, including operands they cannot accept, such
  // as !2.5 and -"a".
  for (const auto& op : {"!", "-"}) {
    for (const auto& a : operands) {
      const std::string src = op + a;
      SCOPED_TRACE(src);
      NodePtr node = MustParseExpr(src);
      auto un = std::dynamic_pointer_cast<const UnaryOpExpr>(node);
      ASSERT_NE(un, nullptr);
      Value want = viaFunction(*un->Op, {un->Val->Value(ctx.get()).first});
      Value got = Eval(node, ctx.get()).val;
      EXPECT_TRUE(got.RawEquals(want)) << "got " << got.GoString() << " want " << want.GoString();
    }
  }
}

// Traversal and index failures point at the node that failed and the
// context it was evaluated in, whatever kind of node holds the traversal.
TEST(EvalTraversal, DiagnosticsCarryExpressionAndContext) {
  auto ctx = TestContext();
  // The sources mix plain traversals, a traversal on a parenthesised value, and indexing with
  // numbers and strings, so that different node kinds have to report in the same way.
  for (const char* src : {"missing", "obj.nope", "list[0].nope", "(obj).nope", "nums[5]", "obj[\"nope\"]"}) {
    SCOPED_TRACE(src);
    NodePtr node = MustParseExpr(src);
    auto got = Eval(node, ctx.get());
    ASSERT_EQ(got.diags.size(), 1u) << got.Details();
    // Compares node identity: the diagnostic must hold the root node that was parsed here, not an
    // inner part of it.
    EXPECT_EQ(got.diags[0]->Expression, node);
    EXPECT_EQ(got.diags[0]->EvalContext, ctx);
  }
}

// Several rows show the effect of a common result type: t ? 1 : "2" gives the string "1", and t ?
// null : 2 gives a null number. Where the types cannot be reconciled the result is dynamic.
TEST(EvalConditional, Table) {
  RunCases({
      {"t ? 1 : 2", Num(1), ""},
      {"!t ? 1 : \"2\"", Str("2"), ""},
      {"t ? 1 : \"2\"", Str("1"), ""},
      {"t ? null : 2", value::NullVal(value::Type::Number()), ""},
      {"nul ? 1 : 2", value::UnknownVal(value::Type::Number()), "Null condition"},
      {"\"x\" ? 1 : 2", Value(), "Incorrect condition type"},
      {"t ? {a = 1} : {b = 2}", value::DynamicVal(), "Inconsistent conditional result types"},
      {"t ? 1 : missing", Num(1), ""},  // the branch not taken keeps its diagnostics to itself
      {"unkbool ? null : null", value::NullVal(value::Type::DynamicPseudoType()), ""},
  });
}

// Each row reaches a different kind of description: a missing attribute, an attribute whose types
// differ, tuples of unequal length, and two plain types. The full text is compared, so a change of
// wording in the messages must be repeated here.
TEST(EvalConditional, MismatchDescriptions) {
  struct M {
    std::string expr;
    std::string detail;
  };
  std::vector<M> cases{
      {"t ? {a = 1} : {b = 2}",
       "The true and false result expressions must have consistent types. The 'true' value includes object attribute "
       "\"a\", which is absent in the 'false' value."},
      {"t ? {a = 1} : {a = true}",
       "The true and false result expressions must have consistent types. Type mismatch for object attribute \"a\": "
       "The 'true' value is number, but the 'false' value is bool."},
      {"t ? [1] : [1, 2]",
       "The true and false result expressions must have consistent types. The 'true' tuple has length 1, but the "
       "'false' tuple has length 2."},
      {"t ? 1 : true",
       "The true and false result expressions must have consistent types. The 'true' value is number, but the "
       "'false' value is bool."},
  };
  auto ctx = TestContext();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expr);
    auto got = Eval(MustParseExpr(c.expr), ctx.get());
    ASSERT_EQ(got.diags.size(), 1u);
    EXPECT_EQ(got.diags[0]->Detail, c.detail);
  }
}

TEST(EvalConditional, UnknownConditionRefinesAndMarksFlow) {
  auto ctx = TestContext();
  auto got = Eval(MustParseExpr("unkbool ? 1 : 5"), ctx.get());
  ASSERT_FALSE(got.val.IsKnown());
  // The condition is unknown but both outcomes are not, so the result must lie between 1 and 5 and
  // cannot be null. Losing the bounds would still give a correct unknown, just a less precise one.
  value::ValueRange r(got.val);
  EXPECT_TRUE(r.DefinitelyNotNull());
  EXPECT_EQ(r.NumberLowerBound().first.ToString(), "1");
  EXPECT_EQ(r.NumberUpperBound().first.ToString(), "5");

  // The branch not taken still lends its marks.
  auto sens = Eval(MustParseExpr("t ? \"a\" : sens"), ctx.get());
  EXPECT_TRUE(sens.val.Unmarked().RawEquals(Str("a")));
  EXPECT_TRUE(sens.val.HasMark(Sens()));
}

// Most rows are about keys. A bare env names the attribute itself, (env) uses the variable's value
// "prod", and (obj.id) turns the number 3 into "3". An unknown key makes the object unknown
// without an error, while a null or object key is reported.
TEST(EvalCollections, Table) {
  auto objA1 = value::ObjectVal({{"a", Num(1)}});
  RunCases({
      {"[1, \"a\", unk]", value::TupleVal({Num(1), Str("a"), value::UnknownVal(value::Type::Number())}), ""},
      {"{ env = 1 }", value::ObjectVal({{"env", Num(1)}}), ""},
      {"{ (env) = 1 }", value::ObjectVal({{"prod", Num(1)}}), ""},
      {"{ null = 1 }", value::ObjectVal({{"null", Num(1)}}), ""},
      {"{ \"a.b\" = 1 }", value::ObjectVal({{"a.b", Num(1)}}), ""},
      {"{ (obj.id) = 1 }", value::ObjectVal({{"3", Num(1)}}), ""},
      {"{ a.b = 1 }", value::DynamicVal(), "Ambiguous attribute key"},
      {"{ (nul) = 1 }", value::DynamicVal(), "Null value as key"},
      {"{ (obj) = 1 }", value::DynamicVal(), "Incorrect key type"},
      {"{ (unk) = 1 }", value::DynamicVal(), ""},
      {"{ a = 1, a = 2 }", value::ObjectVal({{"a", Num(2)}}), ""},
      {"nums[1]", Num(2), ""},
      {"nums[5]", value::DynamicVal(), "Invalid index"},
      {"{a = 1}[\"a\"]", Num(1), ""},
  });
}

// Covers argument conversion, argument counts and the expanding form with three dots, where a null
// or non-sequence value is an error and an unknown list gives an unknown result. In the last row
// the bad argument is reported as an unknown variable and the call adds nothing to it.
TEST(EvalFunctions, Table) {
  RunCases({
      {"upper(\"ab\")", Str("AB"), ""},
      {"upper(1)", Str("1"), ""},
      {"upper([1])", value::DynamicVal(), "Invalid function argument"},
      {"upper()", value::DynamicVal(), "Not enough function arguments"},
      {"upper(\"a\", \"b\")", value::DynamicVal(), "Too many function arguments"},
      {"sum(1, 2, 3)", Num(6), ""},
      {"sum(1, 2, 3, 4, 5, \"6\")", Num(21), ""},  // more arguments than are held in place
      {"sum()", Num(0), ""},
      {"sum([1, 2]...)", Num(3), ""},
      {"sum(nums...)", Num(3), ""},
      {"sum(nulllist...)", value::DynamicVal(), "Invalid expanding argument value"},
      {"sum(1...)", value::DynamicVal(), "Invalid expanding argument value"},
      {"sum(unklist...)", value::DynamicVal(), ""},
      {"fail(\"arg\")", value::DynamicVal(), "Invalid function argument"},
      {"fail(\"x\")", value::DynamicVal(), "Error in function call"},
      {"upper(unk)", value::UnknownVal(value::Type::String()), ""},
      {"nope()", value::DynamicVal(), "Call to unknown function"},
      {"upper(missing)", value::DynamicVal(), "Unknown variable"},
  });
}

// Compares complete messages. A near miss such as uper brings a suggestion, while length has no
// similar name among the functions and gets none.
TEST(EvalFunctions, MessagesAndExtras) {
  struct M {
    std::string expr;
    std::string detail;
  };
  std::vector<M> cases{
      {"core::nope()", "There is no function named \"nope\" in namespace core::. Did you mean core::none?"},
      {"other::x()", "There are no functions in namespace \"other::\"."},
      {"uper(\"a\")", "There is no function named \"uper\". Did you mean \"upper\"?"},
      {"length(\"a\")", "There is no function named \"length\"."},
      {"upper()", "Function \"upper\" expects 1 argument(s). Missing value for \"str\"."},
      {"upper(1, 2)", "Function \"upper\" expects only 1 argument(s)."},
      {"fail(\"x\")", "Call to function \"fail\" failed: it broke."},
      {"fail(\"arg\")", "Invalid value for \"input\" parameter: not this one."},
      {"upper({})", "Invalid value for \"str\" parameter: string required."},
  };
  auto ctx = TestContext();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expr);
    auto got = Eval(MustParseExpr(c.expr), ctx.get());
    ASSERT_EQ(got.diags.size(), 1u);
    EXPECT_EQ(got.diags[0]->Detail, c.detail);
  }

  // Callers can read the function's name and namespace from the diagnostic's extra data instead of
  // parsing the message. The namespace includes its trailing colons.
  auto unknown = Eval(MustParseExpr("core::nope()"), ctx.get());
  auto ux = qcf::DiagnosticExtra<FunctionCallUnknownDiagExtra>(*unknown.diags[0]);
  ASSERT_NE(ux, nullptr);
  EXPECT_EQ(ux->CalledFunctionName(), "nope");
  EXPECT_EQ(ux->CalledFunctionNamespace(), "core::");

  // A function that fails while running carries another extra type, which also holds the
  // function's own error text.
  auto failed = Eval(MustParseExpr("fail(\"x\")"), ctx.get());
  auto fx = qcf::DiagnosticExtra<FunctionCallDiagExtra>(*failed.diags[0]);
  ASSERT_NE(fx, nullptr);
  EXPECT_EQ(fx->CalledFunctionName(), "fail");
  EXPECT_EQ(fx->FunctionCallError(), "it broke");
}

TEST(EvalFunctions, LookupThroughChildAndWithoutTables) {
  auto ctx = TestContext();
  auto child = ctx->NewChild();
  // The child has a variable table of its own but no functions, so upper can only be found by
  // going up to the parent.
  child->Variables = qcf::EvalContext::VariableMap{};
  EXPECT_TRUE(Eval(MustParseExpr("upper(\"x\")"), child.get()).val.RawEquals(Str("X")));

  // Without any function table in reach the message is that calls are not allowed, not that the
  // function is unknown. A null context is treated the same way.
  auto bare = std::make_shared<qcf::EvalContext>();
  auto got = Eval(MustParseExpr("upper(\"x\")"), bare.get());
  EXPECT_EQ(got.Summaries(), "Function calls not allowed");
  EXPECT_EQ(Eval(MustParseExpr("upper(\"x\")"), nullptr).Summaries(), "Function calls not allowed");
}

// The function sees the text and returns it in capitals, yet the result must still carry the
// argument's mark.
TEST(EvalFunctions, SensitiveArgumentMarksResult) {
  auto ctx = TestContext();
  auto got = Eval(MustParseExpr("upper(sens)"), ctx.get());
  EXPECT_TRUE(got.val.HasMark(Sens()));
  EXPECT_TRUE(got.val.Unmarked().RawEquals(Str("SECRET")));
}

// In [for x in [1, null]: x if x] the number 1 cannot become a bool and is reported. The null
// after it would be a second error but is held back, so one summary is expected. Object iteration
// follows key order, which is why {b = 1, a = 2} yields "a" before "b".
TEST(EvalFor, Table) {
  auto ab = value::TupleVal({Str("a"), Str("b")});
  RunCases({
      {"[for x in [1, 2, 3]: x * 2 if x > 1]", value::TupleVal({Num(4), Num(6)}), ""},
      {"{for k, v in {a = 1, b = 1}: v => k...}", value::ObjectVal({{"1", ab}}), ""},
      {"{for v in [\"a\", \"a\"]: v => 1}", value::ObjectVal({{"a", Num(1)}}), "Duplicate object key"},
      {"[for i, v in [\"x\", \"y\"]: i]", value::TupleVal({Num(0), Num(1)}), ""},
      {"[for k, v in {b = 1, a = 2}: k]", value::TupleVal({Str("a"), Str("b")}), ""},
      {"[for x in nul: x]", value::DynamicVal(), "Iteration over null value"},
      {"[for x in 1: x]", value::DynamicVal(), "Iteration over non-iterable value"},
      {"[for x in unklist: x]", value::DynamicVal(), ""},
      {"[for x in [1, null]: x if x]", value::DynamicVal(), "Invalid 'for' condition"},
      {"[for x in [null, null]: x if x]", value::DynamicVal(), "Invalid 'for' condition"},
      {"[for x in [1]: x if null]", value::DynamicVal(), "Condition is null"},
      {"[for x in [1]: x if \"maybe\"]", value::DynamicVal(), "Invalid 'for' condition"},
      {"{for x in [1, 2]: x => x}", value::ObjectVal({{"1", Num(1)}, {"2", Num(2)}}), ""},
      {"{for x in [null]: x => 1}", value::DynamicVal(), "Invalid object key"},
      {"{for x in [{}]: x => 1}", value::DynamicVal(), "Invalid object key"},
      {"{for x in [unk]: x => 1}", value::DynamicVal(), ""},
      {"[for x in [1, 2]: x if unkbool]", value::DynamicVal(), ""},
  });
}

TEST(EvalFor, MarksOfCollectionAndKeysReachTheResult) {
  auto ctx = TestContext();
  (*ctx->Variables)["slist"] = value::ListVal({Num(1), Num(2)}).Mark(Sens());
  // The elements carry no marks themselves. The mark sits on the list and has to move to the
  // resulting tuple.
  auto got = Eval(MustParseExpr("[for x in slist: x]"), ctx.get());
  EXPECT_TRUE(got.val.HasMark(Sens()));
  // Here the marked value becomes an attribute name. A name cannot hold a mark, so the object as a
  // whole must.
  auto keys = Eval(MustParseExpr("{for x in [sens]: x => 1}"), ctx.get());
  EXPECT_TRUE(keys.val.HasMark(Sens()));
  EXPECT_TRUE(keys.val.Unmarked().RawEquals(value::ObjectVal({{"secret", Num(1)}})));
}

// A single object acts as one item, giving a one-element tuple, and a null object as none. The
// tuple whose ids are 1 and "x" keeps both types, since tuple elements need not agree. An
// attribute missing from the items is reported once for each, so the two-element list gives two
// diagnostics.
TEST(EvalSplat, Table) {
  RunCases({
      {"list[*].id", value::ListVal({Num(1), Num(2)}), ""},
      {"list.*.id", value::ListVal({Num(1), Num(2)}), ""},
      {"obj[*].id", value::TupleVal({Num(3)}), ""},
      {"nullobj[*].id", value::EmptyTupleVal(), ""},
      {"nulllist[*]", value::DynamicVal(), "Splat of null value"},
      {"[{id = 1}, {id = \"x\"}][*].id", value::TupleVal({Num(1), Str("x")}), ""},
      {"missing[*].id", value::DynamicVal(), "Unknown variable"},
      {"list[*].nope", Value(), "Unsupported attribute; Unsupported attribute"},
      {"[][*].id", value::EmptyTupleVal(), ""},
  });
}

TEST(EvalSplat, UnknownSourceAndEmptyList) {
  auto ctx = TestContext();
  // No item exists yet, so the element type must come from evaluating the rest of the splat on an
  // unknown object. The outcome is known to be a list of numbers and not null, even though its
  // length is open.
  auto got = Eval(MustParseExpr("unklist[*].id"), ctx.get());
  EXPECT_TRUE(got.diags.empty());
  EXPECT_FALSE(got.val.IsKnown());
  EXPECT_EQ(got.val.Type(), value::Type::List(value::Type::Number()));
  EXPECT_TRUE(value::ValueRange(got.val).DefinitelyNotNull());

  (*ctx->Variables)["empty"] = value::ListValEmpty(value::Type::Object({{"id", value::Type::String()}}));
  // With no items to look at, the string element type can only have come from the type of the id
  // attribute.
  auto empty = Eval(MustParseExpr("empty[*].id"), ctx.get());
  EXPECT_TRUE(empty.val.RawEquals(value::ListValEmpty(value::Type::String()))) << empty.val.GoString();

  // Evaluated without any context: the item still resolves.
  auto noCtx = Eval(MustParseExpr("[{a = 1}][*].a"), nullptr);
  EXPECT_TRUE(noCtx.val.RawEquals(value::TupleVal({Num(1)}))) << noCtx.val.GoString();
}

// One parsed tree, many threads, each with its own context.
TEST(EvalConcurrency, SharedTreeDistinctContexts) {
  // Works out to true in each thread: the ids 1 and 2 times n = 5 give [5, 10], and s with the
  // second id gives "str-2", which upper turns into "STR-2". The expression contains two splats,
  // whose item nodes are shared by the threads.
  auto node = MustParseExpr(
      "[for o in list[*]: o.id * n if o.id > 0] == [5, 10] && upper(\"${s}-${(list[*].id)[1]}\") == \"STR-2\"");
  auto worker = [&](int seed, bool* ok) {
    // Splat items are stored in the shared tree under their context, so each thread needs its own.
    // A shared context would let the threads overwrite each other's items.
    auto ctx = TestContext();
    // Repeated so that the threads overlap for long enough to run into each other if they share
    // state.
    for (int i = 0; i < 300; ++i) {
      auto got = Eval(node, ctx.get());
      if (!got.diags.empty() || !got.val.RawEquals(value::True())) {
        // Records the value and diagnostics of the failing round, then ends this thread, as
        // further rounds would add only noise.
        ADD_FAILURE() << got.val.GoString() << " " << got.diags.Error();
        *ok = false;
        return;
      }
    }
    (void)seed;
    *ok = true;
  };
  constexpr int kThreads = 4;
  // Each thread writes to its own slot, so the flags need no lock.
  bool oks[kThreads] = {};
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) threads.emplace_back(worker, i, &oks[i]);
  // The flags may be read only after the joins, when no thread can still be writing them.
  for (auto& t : threads) t.join();
  for (bool ok : oks) EXPECT_TRUE(ok);
}

}  // namespace
}  // namespace qcfsyntax
