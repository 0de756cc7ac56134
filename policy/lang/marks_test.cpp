/*
 * These tests fix the identity of the engine's mark and then run the deep search over a table of
 * values. The table covers marks on the value itself, on nulls and unknowns and inside each kind
 * of collection, along with marks that must not count.
 */
#include "policy/lang/marks.h"

#include <gtest/gtest.h>

namespace lang {
namespace {

using value::Type;
using value::Value;

TEST(SensitiveMarkTest, IsTheLangSensitiveMark) {
  EXPECT_EQ(SensitiveMark().GoString(), "lang.Sensitive");
  EXPECT_TRUE(SensitiveMark() == value::Mark::Sensitive());
}

TEST(ContainsTest, FindsTheMarkAtAnyDepth) {
  const Value secret = value::StringVal("s").Mark(SensitiveMark());
  const Value other = value::StringVal("o").Mark(value::Mark("lang", "Other"));
  // Differs from the engine's mark in the namespace only, so it shows that the search compares
  // both parts.
  const Value foreign = value::StringVal("f").Mark(value::Mark("elsewhere", "Sensitive"));
  struct Case {
    std::string_view what;
    Value v;
    bool want;
  } cases[] = {
      {"empty value", Value(), false},
      {"plain string", value::StringVal("x"), false},
      {"marked string", secret, true},
      {"marked unknown", value::UnknownVal(Type::String()).Mark(SensitiveMark()), true},
      {"marked null", value::NullVal(Type::String()).Mark(SensitiveMark()), true},
      {"list element", value::ListVal({value::StringVal("a"), secret}), true},
      {"set element (mark moves to the set)", value::SetVal({secret}), true},
      {"map entry", value::MapVal({{"k", secret}}), true},
      {"object attribute in a tuple",
       value::TupleVal({value::ObjectVal({{"a", value::ListVal({secret})}})}), true},
      {"another mark", value::ListVal({other}), false},
      {"same name, other namespace", foreign, false},
      {"nothing marked deep", value::ObjectVal({{"a", value::ListVal({value::StringVal("x")})}}), false},
  };
  // The row's text is printed on failure, as the loop gives all rows the same line.
  for (const Case& c : cases) EXPECT_EQ(Contains(c.v, "Sensitive"), c.want) << c.what;
  // The table expects false for this same list when "Sensitive" is asked for, so the name passed
  // in decides the answer.
  EXPECT_TRUE(Contains(value::ListVal({other}), "Other"));
}

}  // namespace
}  // namespace lang
