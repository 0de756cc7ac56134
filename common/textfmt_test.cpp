/*
 * Compares exact output strings for the message formatter and the JSON number writer, covering
 * short argument lists, a stray percent sign and both ends of the plain-decimal range.
 */
#include "common/textfmt.h"

#include <gtest/gtest.h>

namespace common {
namespace {

TEST(SprintfTest, VerbsTakeArgumentsInOrder) {
  EXPECT_EQ(Sprintf("%q in %s: 100%%", "a\"b", "src"), "\"a\\\"b\" in src: 100%");
  EXPECT_EQ(Sprintf("%s and %q", "one"), "one and %!q(MISSING)");
  // A percent sign in the last position has no verb after it, so it is copied unchanged.
  EXPECT_EQ(Sprintf("trailing %"), "trailing %");
  EXPECT_EQ(Sprintf("%d of %s", 3, 4), "3 of 4");
}

TEST(AppendJSONFloatTest, ShortestFormThatReadsBack) {
  const struct {
    double in;
    const char* want;
  } cases[] = {
      {0, "0"},           {-0.0, "-0"},        {3, "3"},
      {0.5, "0.5"},       {-2.5, "-2.5"},      {1e-6, "0.000001"},
      {1e-7, "1e-7"},     {1.5e-7, "1.5e-7"},  {1e20, "100000000000000000000"},
      {1e21, "1e+21"},    {-1e21, "-1e+21"},   {123.456, "123.456"},
      {1e300, "1e+300"},  {0.1 + 0.2, "0.30000000000000004"},
      // Zeros pad the shortest digits; the binary value's tail is not printed.
      {12345678901234567891.0, "12345678901234567000"},
  };
  for (const auto& c : cases) {
    // A fresh string per case, because AppendJSONFloat appends to what is already there.
    std::string out;
    AppendJSONFloat(out, c.in);
    EXPECT_EQ(out, c.want) << c.want;
  }
}

}  // namespace
}  // namespace common
