/*
 * Runs try and can from source text through the native syntax's parser, so that passing arguments
 * unevaluated is tested together with the functions. Eval builds a new context for each call, with
 * a known string, an unknown string and an object, and returns the value with its evaluation
 * diagnostics. The cases check which expression decides, how failures are worded and what unknown
 * values lead to.
 */
#include "qcf/ext/tryfunc/tryfunc.h"

#include <gtest/gtest.h>

#include "qcf/qcfsyntax/parser.h"

namespace tryfunc {
namespace {

struct Result {
  value::Value val;
  qcf::Diagnostics diags;
};

Result Eval(const std::string& src, qcf::EvalContext::FunctionMap extra = {}) {
  auto ctx = std::make_shared<qcf::EvalContext>();
  ctx->Variables = qcf::EvalContext::VariableMap{
      {"present", value::StringVal("here")},
      {"unk", value::UnknownVal(value::Type::String())},
      {"obj", value::ObjectVal({{"a", value::NumberIntVal(1)}})},
  };
  // Assigning even an empty map engages the optional, which the emplace calls need. emplace keeps
  // an existing entry, so an extra function under either name would win.
  ctx->Functions = std::move(extra);
  ctx->Functions->emplace("core::try", TryFunc());
  ctx->Functions->emplace("core::can", CanFunc());
  auto [node, parseDiags] = qcfsyntax::ParseExpression(src, "t.qcf", qcf::Pos{1, 1, 0});
  EXPECT_FALSE(parseDiags.HasErrors()) << parseDiags.Error();
  auto [v, d] = node->Value(ctx.get());
  return {v, d};
}

TEST(TryFunc, FirstSuccessWins) {
  // missing is undefined and obj has only the attribute a, so two failures precede the literal;
  // neither may show in the diagnostics.
  auto got = Eval(R"(core::try(missing, obj.nope, "fallback"))");
  EXPECT_TRUE(got.diags.empty()) << got.diags.Error();
  EXPECT_TRUE(got.val.RawEquals(value::StringVal("fallback")));

  auto number = Eval("core::try(obj.a, 2)");
  EXPECT_TRUE(number.val.RawEquals(value::NumberIntVal(1)));

  // An unknown first result decides: the second is never used.
  auto unknown = Eval(R"(core::try(unk, "x"))");
  EXPECT_TRUE(unknown.diags.empty());
  EXPECT_FALSE(unknown.val.IsKnown());
  // unk is a string, yet the type is dynamic because tryExpressions returns DynamicVal in its
  // place.
  EXPECT_TRUE(unknown.val.Type().IsDynamic());
}

// A function with effects (an HTTP request, a host callback) inside try runs
// once per evaluation, whether its expression succeeds or fails.
TEST(TryFunc, RunsEachExpressionOnce) {
  int calls = 0;
  value::FunctionSpec spec;
  spec.params = {value::Parameter{"fail", "", value::Type::Bool()}};
  spec.type = value::StaticReturnType(value::Type::String());
  // The argument picks the outcome, so one function serves as both failing and succeeding
  // expression; the count rises before either.
  spec.impl = [&calls](std::span<const value::Value> args, const value::Type&) -> value::FuncResult<value::Value> {
    calls++;
    if (args[0].True()) return value::FunctionError::General("boom");
    return value::StringVal("done");
  };
  const qcf::EvalContext::FunctionMap effect{{"core::effect", value::Function(spec)}};

  auto ok = Eval("core::try(core::effect(false))", effect);
  EXPECT_TRUE(ok.val.RawEquals(value::StringVal("done"))) << ok.val.GoString();
  EXPECT_EQ(calls, 1);

  calls = 0;
  auto fallback = Eval(R"(core::try(core::effect(true), core::effect(false)))", effect);
  EXPECT_TRUE(fallback.val.RawEquals(value::StringVal("done")));
  EXPECT_EQ(calls, 2);
}

TEST(TryFunc, AllFailListsEveryDiagnostic) {
  auto got = Eval("core::try(missing, obj.nope)");
  ASSERT_EQ(got.diags.size(), 1u);
  EXPECT_EQ(got.diags[0]->Summary, "Error in function call");
  // Columns start at 1 and ends are exclusive: core::try( fills 1 to 10, missing 11 to 17 and
  // .nope 23 to 27, hence 11-18 and 23-28.
  EXPECT_EQ(got.diags[0]->Detail,
            "Call to function \"core::try\" failed: no expression succeeded:\n"
            "- Unknown variable (at t.qcf:1,11-18)\n"
            "  There is no variable named \"missing\".\n"
            "- Unsupported attribute (at t.qcf:1,23-28)\n"
            "  This object does not have an attribute named \"nope\".\n"
            "\n"
            "At least one expression must produce a successful result.");

  auto none = Eval("core::try()");
  ASSERT_EQ(none.diags.size(), 1u);
  // try is variadic, so this message comes from the function itself.
  EXPECT_EQ(none.diags[0]->Detail, "Call to function \"core::try\" failed: at least one argument is required.");
}

TEST(CanFunc, Table) {
  struct C {
    std::string src;
    value::Value want;
  };
  std::vector<C> cases{
      {"core::can(missing)", value::False()},
      {"core::can(present)", value::True()},
      {"core::can(obj.nope)", value::False()},
      {"core::can(unk)", value::UnknownVal(value::Type::Bool())},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.src);
    auto got = Eval(c.src);
    EXPECT_TRUE(got.diags.empty()) << got.diags.Error();
    EXPECT_TRUE(got.val.RawEquals(c.want)) << got.val.GoString();
  }
  // can has one fixed parameter, so here the call reports the missing argument instead.
  auto arity = Eval("core::can()");
  EXPECT_EQ(arity.diags[0]->Summary, "Not enough function arguments");
}

}  // namespace
}  // namespace tryfunc
