/*
 * Tests JSON values as expressions: their values with and without a context, the references they
 * contain, and the static list, map, call and traversal views. Most tests go through expr, which
 * wraps a JSON value in a one-property file and takes that property's expression. Tests that need
 * real template results first ask templatesEvaluate and are skipped when it says no.
 */
#include "qcf/qcfjson/expression.h"

#include <gtest/gtest.h>

#include "qcf/qcfjson/parser.h"
#include "qcf/qcfsyntax/parser.h"
#include "qcf/static_expr.h"
#include "value/type.h"

namespace qcfjson {
namespace {

// The expression of the JSON value `json`, written as property "v" of a file.
qcf::ExpressionPtr expr(const std::string& json) {
  // The prefix {"v": is six characters long with its space, so the value starts at column 7 and
  // the text of a string at column 8. The ranges expected below build on this.
  auto [file, diags] = Parse("{\"v\": " + json + "}", "f.json");
  EXPECT_FALSE(diags.HasErrors()) << json << ": " << diags.Error();
  auto [attrs, attrDiags] = file->Body->JustAttributes();
  return attrs.at("v")->Expr;
}

// For numbers that a C++ literal can't hold exactly, such as -0.1 or 1e400.
value::Value num(std::string_view text) { return value::ParseNumberVal(text).value(); }

// A null context makes evaluation literal, so none of these cases may give a diagnostic.
TEST(ExpressionTest, ValueWithoutContext) {
  struct Case {
    std::string json;
    value::Value want;
  };
  // 9007199254740993 is 2^53 + 1, which a double can't represent, and 1e400 is beyond a double's
  // range, so a conversion through double would fail these cases.
  const Case cases[] = {
      {R"("plain")", value::StringVal("plain")},
      // Without a context a string is its own text, template sequences included.
      {R"("a${input.x}")", value::StringVal("a${input.x}")},
      {R"("esc\"\u00e9\n")", value::StringVal("esc\"\u00e9\n")},
      // Numbers are exact: no detour through binary floating point.
      {"9007199254740993", value::NumberIntVal(9007199254740993)},
      {"-0.1", num("-0.1")},
      {"1e400", num("1e400")},
      {"true", value::True()},
      {"null", value::NullVal(value::Type::DynamicPseudoType())},
      {R"([1, "a", [false]])",
       value::TupleVal({value::NumberIntVal(1), value::StringVal("a"), value::TupleVal({value::False()})})},
      {"[]", value::EmptyTupleVal()},
      {R"({"a": 1, "b": {"c": null}})",
       value::ObjectVal({{"a", value::NumberIntVal(1)},
                         {"b", value::ObjectVal({{"c", value::NullVal(value::Type::DynamicPseudoType())}})}})},
  };
  for (const auto& c : cases) {
    auto [v, diags] = expr(c.json)->Value(nullptr);
    EXPECT_TRUE(diags.empty()) << c.json << ": " << diags.Error();
    EXPECT_TRUE(v.RawEquals(c.want)) << c.json << ": got " << v.GoString() << ", want " << c.want.GoString();
  }
}

// Calls Parse directly because expr expects input without errors. The property survives the bad
// value "tru", and evaluating it adds no second diagnostic to the parser's own.
TEST(ExpressionTest, InvalidValueIsDynamicUnknown) {
  auto [file, diags] = Parse(R"({"v": tru})", "f.json");
  ASSERT_TRUE(diags.HasErrors());
  auto [attrs, attrDiags] = file->Body->JustAttributes();
  auto [v, vDiags] = attrs.at("v")->Expr->Value(nullptr);
  EXPECT_TRUE(v.RawEquals(value::DynamicVal()));
  EXPECT_TRUE(vDiags.empty());
}

// Subject is the name of the later property, while the detail gives the range of the first. The
// value is still a full object built from the first definitions.
TEST(ExpressionTest, DuplicateObjectAttributeKeepsTheFirst) {
  auto [v, diags] = expr(R"({"a": 1, "b": 2, "a": 3})")->Value(nullptr);
  ASSERT_EQ(diags.size(), 1u);
  EXPECT_EQ(diags[0]->Summary, "Duplicate object attribute");
  EXPECT_EQ(diags[0]->Detail, "An attribute named \"a\" was already defined at f.json:1,8-11.");
  EXPECT_EQ(diags[0]->Subject->String(), "f.json:1,24-27");
  EXPECT_TRUE(v.RawEquals(value::ObjectVal({{"a", value::NumberIntVal(1)}, {"b", value::NumberIntVal(2)}})));
}

// Template parse errors come back with the dynamic unknown, positioned
// inside the string (one column after its opening quote).
TEST(ExpressionTest, TemplateParseErrorsWithContext) {
  // Passing any context, even one with an empty variable map, is what turns on template parsing.
  qcf::EvalContext ctx;
  ctx.Variables.emplace();
  auto [v, diags] = expr(R"("ab${")")->Value(&ctx);
  EXPECT_TRUE(v.RawEquals(value::DynamicVal()));
  ASSERT_TRUE(diags.HasErrors());
  ASSERT_TRUE(diags[0]->Subject.has_value());
  EXPECT_EQ(diags[0]->Subject->Start.Line, 1);
  EXPECT_GE(diags[0]->Subject->Start.Column, 10);  // `"ab${"` starts at column 7; `${` at 10
}

// True once the native template evaluator produces values; until then the
// tests that need it are skipped.
bool templatesEvaluate() {
  // Text next to an interpolation has to give a string, so a known string result shows that
  // evaluation really works. An unknown or a value of another type counts as not available.
  auto [tmpl, diags] = qcfsyntax::ParseTemplate("a${1}", "probe", qcf::Pos{1, 1, 0});
  qcf::EvalContext ctx;
  auto [v, vDiags] = tmpl->Value(&ctx);
  return v.IsKnown() && v.Type() == value::Type::String();
}

// Here names and values are both templates, evaluated against an "input" object that includes a
// null and an unknown member for the key cases.
TEST(ExpressionTest, StringsAreTemplatesWithContext) {
  if (!templatesEvaluate()) GTEST_SKIP() << "template evaluation is not available in qcfsyntax yet";
  qcf::EvalContext ctx;
  ctx.Variables.emplace();
  (*ctx.Variables)["input"] = value::ObjectVal({{"x", value::StringVal("vx")},
                                                {"n", value::NumberIntVal(5)},
                                                {"k", value::StringVal("key")},
                                                {"nul", value::NullVal(value::Type::String())},
                                                {"u", value::UnknownVal(value::Type::String())}});
  struct Case {
    std::string json;
    value::Value want;
    std::string wantDiag;  // summary of the single diagnostic, or ""
  };
  // A null key costs its own property and one error, and "b" survives. An unknown key makes the
  // whole object unknown without any error. A reference to a missing attribute gives an error and
  // an unknown value.
  const Case cases[] = {
      {R"("${input.x}")", value::StringVal("vx"), ""},
      {R"("${input.n}")", value::NumberIntVal(5), ""},  // a lone interpolation keeps its type
      {R"("n=${input.n}")", value::StringVal("n=5"), ""},
      {R"(["${input.x}", 1])", value::TupleVal({value::StringVal("vx"), value::NumberIntVal(1)}), ""},
      {R"({"${input.k}": "${input.x}"})", value::ObjectVal({{"key", value::StringVal("vx")}}), ""},
      {R"({"${input.nul}": 1, "b": 2})", value::ObjectVal({{"b", value::NumberIntVal(2)}}),
       "Invalid object key expression"},
      {R"({"${input.u}": 1, "b": 2})", value::DynamicVal(), ""},
      {R"("${input.y}")", value::DynamicVal(), "Unsupported attribute"},
  };
  for (const auto& c : cases) {
    auto [v, diags] = expr(c.json)->Value(&ctx);
    EXPECT_TRUE(v.RawEquals(c.want)) << c.json << ": got " << v.GoString();
    if (c.wantDiag.empty()) {
      EXPECT_TRUE(diags.empty()) << c.json << ": " << diags.Error();
    } else {
      // Fatal because the next line reads the first diagnostic.
      ASSERT_EQ(diags.size(), 1u) << c.json << ": " << diags.Error();
      EXPECT_EQ(diags[0]->Summary, c.wantDiag);
    }
  }
}

// References come in source order, a name before its value: input from the first element, local
// from the key, then attrs and input from that key's value. The repeated root stays, and the
// unfinished template in "b" adds nothing and raises no error.
TEST(ExpressionTest, Variables) {
  auto vars = expr(R"({"a": ["${input.x}", {"${local.k}": "${attrs.y} and ${input.z}"}], "b": "${", "c": 1})")
                  ->Variables();
  std::vector<std::string> roots;
  for (const auto& t : vars) roots.push_back(t.RootName());
  EXPECT_EQ(roots, (std::vector<std::string>{"input", "local", "attrs", "input"}));
  ASSERT_FALSE(vars.empty());
  // `{"v": {"a": ["${input.x}"` : the reference starts after `"${`.
  EXPECT_EQ(vars[0].SourceRange().String(), "f.json:1,17-24");
  EXPECT_TRUE(expr(R"("no references")")->Variables().empty());
}

// Each capability is tried on a value that offers it and on at least one that doesn't, which must
// give exactly one diagnostic.
TEST(ExpressionTest, StaticCapabilities) {
  auto [list, listDiags] = qcf::ExprList(expr(R"(["a", 2])"));
  EXPECT_TRUE(listDiags.empty());
  ASSERT_EQ(list.size(), 2u);
  // An element keeps its own range: the list opens at column 7, so "a" covers 8 to 10.
  EXPECT_EQ(list[0]->Range().String(), "f.json:1,8-11");

  auto [notList, notListDiags] = qcf::ExprList(expr(R"("a")"));
  ASSERT_EQ(notListDiags.size(), 1u);
  EXPECT_EQ(notListDiags[0]->Detail, "A static list expression is required.");

  auto [map, mapDiags] = qcf::ExprMap(expr(R"({"k": 1})"));
  EXPECT_TRUE(mapDiags.empty());
  ASSERT_EQ(map.size(), 1u);
  auto [key, keyDiags] = map[0].Key->Value(nullptr);
  EXPECT_TRUE(key.RawEquals(value::StringVal("k")));
  // The key is an expression in its own right, placed at the property name and not at the value.
  EXPECT_EQ(map[0].Key->Range().String(), "f.json:1,8-11");
  EXPECT_EQ(qcf::ExprMap(expr("[1]")).second.size(), 1u);

  // The raw string needs the delimiter j because the text itself contains a parenthesis followed
  // by a quote, which would end it early.
  auto [call, callDiags] = qcf::ExprCall(expr(R"j("map(list(string))")j"));
  EXPECT_TRUE(callDiags.empty());
  ASSERT_TRUE(call.has_value());
  EXPECT_EQ(call->Name, "map");
  EXPECT_EQ(call->NameRange.String(), "f.json:1,8-11");
  ASSERT_EQ(call->Arguments.size(), 1u);
  // Three ways of not being a call: text without a parenthesis, a call inside a larger expression,
  // and a value that isn't a string.
  EXPECT_EQ(qcf::ExprCall(expr(R"("string")")).second.size(), 1u);
  EXPECT_EQ(qcf::ExprCall(expr(R"j("f(1) + 1")j")).second.size(), 1u);
  EXPECT_EQ(qcf::ExprCall(expr("{}")).second.size(), 1u);

  auto [trav, travDiags] = qcf::AbsTraversalForExpr(expr(R"("input.tags[\"env\"]")"));
  EXPECT_TRUE(travDiags.empty()) << travDiags.Error();
  // The steps are the root input, the attribute tags and the index "env", whose quotes are escaped
  // once for JSON.
  EXPECT_EQ(trav.size(), 3u);
  EXPECT_EQ(trav.RootName(), "input");
  EXPECT_EQ(qcf::AbsTraversalForExpr(expr(R"("input.x + 1")")).second.size(), 1u);
  EXPECT_EQ(qcf::AbsTraversalForExpr(expr("5")).second.size(), 1u);

  // A single name is a keyword, whereas "a.b" has two steps and gives an empty string.
  EXPECT_EQ(qcf::ExprAsKeyword(expr(R"("string")")), "string");
  EXPECT_EQ(qcf::ExprAsKeyword(expr(R"("a.b")")), "");
}

}  // namespace
}  // namespace qcfjson
