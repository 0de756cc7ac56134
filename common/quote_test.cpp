#include "common/quote.h"

#include <gtest/gtest.h>

namespace common {
namespace {

TEST(QuoteTest, EscapesWhatWouldBreakTheQuotedText) {
  struct Case {
    std::string_view in, want;
  } cases[] = {
      {"", R"("")"},
      {"plain", R"("plain")"},
      {"a\"b\\c", R"("a\"b\\c")"},
      {"tab\tnl\ncr\r", R"("tab\tnl\ncr\r")"},
      {std::string_view("nul\0x", 5), R"("nul\x00x")"},
      {"del\x7f", R"("del\x7f")"},
      {"bücher", "\"bücher\""},     // printable UTF-8 stays readable
      {"\xc2\x85", R"("\u0085")"},  // C1 control
      {"bad\xff\xc3", R"("bad\xff\xc3")"},
      {"\xed\xa0\x80", R"("\xed\xa0\x80")"},  // encoded surrogate is not UTF-8
      {"\xc0\xaf", R"("\xc0\xaf")"},          // overlong
  };
  for (const Case& c : cases) EXPECT_EQ(Quote(c.in), c.want) << c.in;
}

}  // namespace
}  // namespace common
