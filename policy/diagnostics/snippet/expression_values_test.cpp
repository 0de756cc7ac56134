/*
 * Tests that a failing expression is turned into one path and value per reference, with sensitive
 * values replaced by a fixed text. A helper parses source text and binds it to variables, so each
 * case runs on a real expression and evaluation context.
 */
#include "policy/diagnostics/snippet/expression_values.h"

#include <gtest/gtest.h>

#include "policy/lang/marks.h"
#include "qcf/qcfsyntax/parser.h"

namespace snippet {
namespace {

qcf::Diagnostic diagnosticFor(const std::string& src, qcf::EvalContext::VariableMap vars) {
  auto [expr, diags] = qcfsyntax::ParseExpression(src, "e.qcf", qcf::Pos{1, 1, 0});
  EXPECT_FALSE(diags.HasErrors()) << diags.Error();
  auto ctx = std::make_shared<qcf::EvalContext>();
  ctx->Variables = std::move(vars);
  qcf::Diagnostic d;
  d.Expression = expr;
  d.EvalContext = ctx;
  return d;
}

// Four references go in and three come out, in source order. The sensitive mark of `nested` sits
// only on its inner `key`, yet the whole object is replaced.
TEST(ExpressionValuesTest, PathsValuesAndRedaction) {
  auto attrs = value::ObjectVal({
      {"tags", value::MapVal({{"env", value::StringVal("prod")}})},
      {"password", value::StringVal("hunter2").Mark(lang::SensitiveMark())},
      {"nested", value::ObjectVal({{"key", value::StringVal("s").Mark(lang::SensitiveMark())}})},
  });
  auto d = diagnosticFor(R"(attrs.tags["env"] == "x" && attrs.password != "" && attrs.nested != null && attrs.gone)",
                         {{"attrs", attrs}});
  auto values = BuildExpressionValues(d);
  ASSERT_EQ(values.size(), 3u);  // attrs.gone does not resolve
  EXPECT_EQ(values[0].Path.GoString(), R"(.attrs.tags["env"])");
  // The steps are attrs, tags and the index "env".
  EXPECT_EQ(values[0].Path.Size(), 3u);
  EXPECT_TRUE(values[0].Value.RawEquals(value::StringVal("prod")));
  EXPECT_TRUE(values[1].Value.RawEquals(value::StringVal("(sensitive value)")));
  EXPECT_TRUE(values[2].Value.RawEquals(value::StringVal("(sensitive value)")));
}

TEST(ExpressionValuesTest, NoExpressionNoValues) {
  EXPECT_TRUE(BuildExpressionValues(qcf::Diagnostic{}).empty());
}

}  // namespace
}  // namespace snippet
