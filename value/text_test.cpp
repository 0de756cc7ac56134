#include "value/text.h"

#include <gtest/gtest.h>

namespace value {
namespace {

TEST(TextTest, GraphemeClustersCountAsOneCharacter) {
  struct Case {
    const char* s;
    int64_t want;
  };
  const Case cases[] = {
      {"", 0},
      {"abc", 3},
      {"a\r\nb", 3},                                       // CR LF is one cluster
      {"e\xcc\x81", 1},                                    // e + combining acute
      {"\xf0\x9f\x91\x8d\xf0\x9f\x8f\xbd", 1},             // thumbs up + skin tone
      {"\xf0\x9f\x87\xa9\xf0\x9f\x87\xaa!", 2},            // flag (two regional indicators) + "!"
      {"\xe6\x97\xa5\xe6\x9c\xac", 2},                     // two CJK characters
  };
  for (const auto& c : cases) EXPECT_EQ(GraphemeCount(c.s), c.want) << c.s;
}

TEST(TextTest, NormalisationToNFC) {
  EXPECT_TRUE(IsNFC("plain ascii"));
  EXPECT_FALSE(IsNFC("e\xcc\x81"));
  EXPECT_EQ(NormalizeNFC("e\xcc\x81"), "\xc3\xa9");
  EXPECT_EQ(NormalizeNFC("\xe2\x84\xab"), "\xc3\x85");  // Angstrom sign becomes Å
  EXPECT_FALSE(IsNFC("\xc3"));                          // truncated sequence
  EXPECT_EQ(NormalizeNFC("\xc3"), "\xef\xbf\xbd");
}

// Text is read a word at a time with overlapping tails: a high byte at any
// position of any length must still be seen, and bytes outside the view not.
TEST(TextTest, NonASCIIByteAnywhereIsFound) {
  for (size_t n = 0; n <= 24; ++n) {
    std::string s(n, 'a');
    // Surrounded by high bytes that are not part of the view.
    const std::string padded = "\x80" + s + "\x80";
    EXPECT_TRUE(IsASCII(std::string_view(padded).substr(1, n))) << n;
    for (size_t i = 0; i < n; ++i) {
      std::string t = s;
      t[i] = '\xc3';
      EXPECT_FALSE(IsASCII(t)) << n << " at " << i;
    }
  }
}

}  // namespace
}  // namespace value
