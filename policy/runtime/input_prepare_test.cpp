/*
 * Checks PrepareInput from source text to value or diagnostic. The helpers parse a type and a
 * default into an InputExpression with a fixed address and range, so the expected texts can name
 * "sets/a:input.region" and one position. A table covers conversion, defaults and nulls; the other
 * tests cover failures that come before the conversion, and the sensitive mark.
 */
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "policy/diagnostics/extras.h"
#include "policy/runtime/input_expression.h"
#include "qcf/qcfsyntax/parser.h"
#include "value/marks.h"

namespace runtime {
namespace {

// Empty text gives a null pointer, which is how a case says that the input has no type constraint
// or no default.
qcf::ExpressionPtr expr(const std::string& src) {
  if (src.empty()) return nullptr;
  auto [e, diags] = qcfsyntax::ParseExpression(src, "in.policy.qcf", {1, 1, 0});
  EXPECT_FALSE(diags.HasErrors()) << src;
  return e;
}

InputExpression input(const std::string& type, const std::string& def, bool nullable = false, bool sensitive = false) {
  InputExpression in;
  framework::File f;
  f.Path = "sets/a/in.policy.qcf";
  f.PolicySetDirPath = "sets/a";
  in.Address = addrs::Input{"region"}.Absolute(f);
  in.Range = qcf::Range{"in.policy.qcf", {1, 1, 0}, {1, 15, 14}};
  in.Type = expr(type);
  in.Default = expr(def);
  in.Nullable = nullable;
  in.Sensitive = sensitive;
  return in;
}

// The empty value gets a text of its own, so that GoString is not called on it.
std::string show(const value::Value& v) { return v.IsEmpty() ? "<empty>" : v.GoString(); }

TEST(PrepareInputTest, Table) {
  struct Case {
    std::string type, def;
    const char* supplied;  // null: nothing supplied
    bool nullable;
    std::string want;  // GoString of the value, or "summary | detail"
  };
  // The supplied text "abc" in the last row carries its own quotes: it resolves without error and
  // fails only when the string is converted to a number.
  const Case cases[] = {
      {"string", "", "eu-west-1", false, "value.StringVal(\"eu-west-1\")"},
      {"number", "", "42", false, "value.NumberVal(42)"},
      {"number", "7", nullptr, false, "value.NumberVal(7)"},
      {"string", "", "42", false, "value.StringVal(\"42\")"},
      {"", "", "true", false, "value.True"},
      {"object({ port = optional(number, 80) })", "", "{}", false,
       "value.ObjectVal({\"port\": value.NumberVal(80)})"},
      {"string", "", nullptr, true, "value.NullVal(value.String)"},
      {"string", "", nullptr, false,
       "Null input value | The value for input \"sets/a:input.region\" is null, but the input is not marked as "
       "nullable."},
      {"number", "", "\"abc\"", false,
       "Invalid input value | The value for input \"sets/a:input.region\" is not of the expected type: a number is "
       "required."},
  };
  for (const auto& c : cases) {
    auto in = input(c.type, c.def, c.nullable);
    lang::StringInput supplied(c.supplied ? c.supplied : "");
    // A null pointer means that nothing was supplied, which differs from supplying an empty text.
    auto [v, diags] = in.PrepareInput(c.supplied ? &supplied : nullptr);
    if (diags.HasErrors()) {
      // One problem must give one diagnostic, so the run has to stop at the first failure.
      ASSERT_EQ(diags.size(), 1u) << c.type << " " << diags.Error();
      EXPECT_TRUE(v.IsEmpty());
      EXPECT_EQ(diags[0]->Summary + " | " + diags[0]->Detail, c.want);
      EXPECT_EQ(diags[0]->Subject->String(), "in.policy.qcf:1,1-15");
      auto set = qcf::DiagnosticExtra<diagnostics::PolicySetMeta>(*diags[0]);
      ASSERT_TRUE(set);
      EXPECT_EQ(set->Path, "sets/a");
      continue;
    }
    EXPECT_EQ(show(v), c.want) << c.type << " / " << (c.supplied ? c.supplied : "<none>");
  }
}

TEST(PrepareInputTest, BadTypeOrSuppliedTextGivesTheEmptyValue) {
  // The misspelt type fails in the type constraint, before the supplied text is looked at.
  auto badType = input("lisst(string)", "");
  lang::StringInput text("x");
  auto [v1, d1] = badType.PrepareInput(&text);
  EXPECT_TRUE(d1.HasErrors());
  EXPECT_TRUE(v1.IsEmpty());
  auto list = input("list(string)", "");
  // Here the type is good and the unfinished list fails while the input is resolved.
  lang::StringInput broken("[1,");
  auto [v2, d2] = list.PrepareInput(&broken);
  EXPECT_TRUE(d2.HasErrors());
  EXPECT_TRUE(v2.IsEmpty());
}

TEST(PrepareInputTest, SensitiveInputsAreMarkedOnce) {
  auto in = input("string", "\"x\"", false, true);
  auto [v, diags] = in.PrepareInput(nullptr);
  EXPECT_TRUE(diags.empty());
  EXPECT_TRUE(v.HasMark(value::Mark::Sensitive()));
  EXPECT_EQ(v.Marks().Size(), 1u);
}

}  // namespace
}  // namespace runtime
