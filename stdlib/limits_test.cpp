#include <gtest/gtest.h>

#include "stdlib/limits.h"
#include "stdlib/stdlib_test_util.h"

namespace stdlib {
namespace {
using namespace testing;

// Each limit refuses the first call beyond it with its own message, before
// building the oversized result.
TEST(ResultLimitsTest, CallsBeyondALimitFail) {
  const std::string manySeps(kMaxResultElements, ',');
  const std::string half(kMaxResultBytes / 2, 'x');
  const std::string mib(size_t{1} << 20, 'y');
  std::vector<Value> rows(kMaxResultBytes / mib.size() + 1, S(mib));
  std::string manyGroups;
  for (int i = 0; i <= kMaxRegexCaptureGroups; i++) manyGroups += "(a)?";
  const std::string tooMuch = "too much work; reduce the groups or the text";
  RunCases({
      Err("split", {S(","), S(manySeps)}, "error: the result would have more than 1048576 elements"),
      Err("split", {S(""), S(manySeps + ",")}, "error: the result would have more than 1048576 elements"),
      Err("join", {S(","), Strs({half, half})}, "error: the result would be longer than 16777216 bytes"),
      {"join", {S(""), Strs({half, half})}, S(half + half)},
      Err("format", {S("%s%s"), S(half), S(half + "z")}, "error: the result would be longer than 16777216 bytes"),
      Err("formatlist", {S("%s"), ListVal(rows)}, "error: the result would be longer than 16777216 bytes"),
      // With one group every match brings two strings.
      Err("regexall", {S("(a)"), S(std::string(kMaxResultElements / 2 + 1, 'a'))},
          "error: the result would have more than 1048576 elements"),
      Err("regexall", {S(manyGroups), S("a")}, "arg 0: the pattern has 257 capture groups; at most 256 are allowed"),
      Err("regex", {S("(a*)(a*)(a*)(a*)(a*)(a*)(a*)(a*)"), S(std::string(kMaxRegexCaptureWork / 8 + 1, 'a'))},
          "error: the pattern's 8 capture groups over 262145 bytes of text are " + tooMuch),
  });
}

// Many short matches are legitimate work: the capture budget counts the
// matched bytes, not the whole text for every match.
TEST(ResultLimitsTest, ManyShortMatchesStayWithinTheBudget) {
  std::string text;
  for (int i = 0; i < 100000; i++) text += "k=v;";
  std::vector<Value> args{S("(\\w)=(\\w)"), S(text)};
  auto r = Get("regexall").Call(std::span<const Value>(args));
  ASSERT_TRUE(r.ok()) << r.error().Error();
  EXPECT_EQ(r->LengthInt(), 100000);
  EXPECT_EQ(r->Elements()[99999].GoString(), Strs({"k", "v"}).GoString());
}

}  // namespace
}  // namespace stdlib
