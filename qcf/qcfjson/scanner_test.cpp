#include "qcf/qcfjson/scanner.h"

#include <gtest/gtest.h>

namespace qcfjson {
namespace {

// "type text line,col-col@byte" per token, space-joined, for compact tables.
std::string describe(std::string_view src) {
  std::string out;
  for (const token& t : scan(src, qcf::Pos{1, 1, 0})) {
    if (!out.empty()) out += " | ";
    out += String(t.Type) + " " + std::string(t.Bytes) + " " + std::to_string(t.Start.Line) + "," +
           std::to_string(t.Start.Column) + "-" + std::to_string(t.End.Line) + "," + std::to_string(t.End.Column) +
           "@" + std::to_string(t.Start.Byte) + "-" + std::to_string(t.End.Byte);
  }
  return out;
}

TEST(ScannerTest, TokensAndPositions) {
  struct Case {
    std::string_view src;
    std::string want;
  };
  const Case cases[] = {
      {"", "\u2404  1,1-1,1@0-0"},
      {"{}", "{ { 1,1-1,2@0-1 | } } 1,2-1,3@1-2 | \u2404  1,3-1,3@2-2"},
      // A tab counts two columns, a carriage return none.
      {"\t[", "[ [ 1,3-1,4@1-2 | \u2404  1,4-1,4@2-2"},
      {" \r\n  :", ": : 2,3-2,4@5-6 | \u2404  2,4-2,4@6-6"},
      // Numbers take the longest run of digits and + - . e E; the parser checks them.
      {"-1.5e+3,", "N -1.5e+3 1,1-1,8@0-7 | , , 1,8-1,9@7-8 | \u2404  1,9-1,9@8-8"},
      {"+.e", "N +.e 1,1-1,4@0-3 | \u2404  1,4-1,4@3-3"},
      // Keywords: ASCII letters and underscores.
      {"true_x=", "K true_x 1,1-1,7@0-6 | = = 1,7-1,8@6-7 | \u2404  1,8-1,8@7-7"},
      // Strings: escaped quotes do not end them; each grapheme cluster is one column.
      {R"("a\"b")", "S \"a\\\"b\" 1,1-1,7@0-6 | \u2404  1,7-1,7@6-6"},
      {"\"e\xCC\x81\xF0\x9F\x91\x8D\"", "S \"e\xCC\x81\xF0\x9F\x91\x8D\" 1,1-1,5@0-9 | \u2404  1,5-1,5@9-9"},
      // A string stops before a control byte or at the end, without its closing quote.
      {"\"ab\ncd\"", "S \"ab 1,1-1,4@0-3 | K cd 2,1-2,3@4-6 | S \" 2,3-2,4@6-7 | \u2404  2,4-2,4@7-7"},
      {"\"ab", "S \"ab 1,1-1,4@0-3 | \u2404  1,4-1,4@3-3"},
      // Any other byte is one invalid token, and scanning stops there.
      {"[@ 1 2", "[ [ 1,1-1,2@0-1 | " + std::string(1, '\0') + " @ 1,2-1,3@1-2 | \u2404  1,3-1,3@2-2"},
      {"\xC3\xA9", std::string(1, '\0') + " \xC3 1,1-1,2@0-1 | \u2404  1,2-1,2@1-1"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(describe(c.src), c.want) << "source: " << c.src;
  }
}

TEST(ScannerTest, StartsAtTheGivenPosition) {
  auto toks = scan("{", qcf::Pos{5, 7, 100});
  ASSERT_EQ(toks.size(), 2u);
  EXPECT_EQ(toks[0].Start, (qcf::Pos{5, 7, 100}));
  EXPECT_EQ(toks[1].Start, (qcf::Pos{5, 8, 101}));
}

// The run ends at the first byte that needs a look, wherever it falls in or
// across the eight-byte steps, and a run to the end of the text is whole.
TEST(ScannerTest, QuietStringRunStopsAtTheFirstSpecialByte) {
  const std::string specials[] = {"\"", "\\", "\n", std::string(1, '\0'), "\x1f", "\xC3\xA9"};
  for (const std::string& special : specials) {
    const bool multiByte = static_cast<unsigned char>(special[0]) >= 0x80;
    for (size_t at = 0; at < 20; ++at) {
      for (size_t from : {size_t{0}, size_t{3}}) {
        if (from > at) continue;
        const std::string text = std::string(at, 'a') + special + std::string(11, 'b');
        const size_t want = at - from;
        EXPECT_EQ(QuietStringRun(text, from, true), want) << at << " " << from;
        // Multi-byte characters are quiet unless only ASCII is asked for.
        EXPECT_EQ(QuietStringRun(text, from, false), multiByte ? text.size() - from : want) << at << " " << from;
      }
    }
  }
  EXPECT_EQ(QuietStringRun(std::string(17, '~') + "\x7f", 0, true), 18u);
}

}  // namespace
}  // namespace qcfjson
