#include "common/text_tail.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace common {
namespace {

TEST(TextTailTest, KeepsTheEndWithANoteOnceOverTheLimit) {
  const struct {
    const char* name;
    size_t limit;
    std::vector<std::string> pieces;
    std::string want;
  } cases[] = {
      {"nothing", 4, {}, ""},
      {"within the limit", 4, {"ab", "cd"}, "abcd"},
      {"one piece over", 4, {"abcdef"}, "[earlier output dropped: 2 bytes]\ncdef"},
      {"pieces over", 4, {"ab", "cd", "e"}, "[earlier output dropped: 1 bytes]\nbcde"},
      {"kept part then a large piece", 3, {"ab", "cdefg"}, "[earlier output dropped: 4 bytes]\nefg"},
      // The cut falls inside "é" (two bytes): its second byte is dropped too.
      {"cut inside a character", 2, {"a\xC3\xA9z"}, "[earlier output dropped: 3 bytes]\nz"},
      {"cut before a character", 3, {"a\xC3\xA9z"}, "[earlier output dropped: 1 bytes]\n\xC3\xA9z"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TextTail tail(c.limit);
    for (const std::string& p : c.pieces) tail.Append(p);
    EXPECT_EQ(tail.Text(), c.want);
    EXPECT_EQ(tail.Empty(), c.pieces.empty());
  }
}

TEST(TextTailTest, ManySmallPiecesStayBounded) {
  TextTail tail(64);
  std::string all;
  for (int i = 0; i < 1000; ++i) {
    const std::string piece = std::to_string(i) + ",";
    tail.Append(piece);
    all += piece;
  }
  EXPECT_EQ(tail.Text(),
            "[earlier output dropped: " + std::to_string(all.size() - 64) + " bytes]\n" + all.substr(all.size() - 64));
  EXPECT_TRUE(tail.Contains("998,999,"));
  // What was dropped, including what still sits in the buffer before the last 64 bytes, is not found.
  EXPECT_FALSE(tail.Contains("0,1,2,"));
  EXPECT_FALSE(tail.Contains(all.substr(all.size() - 65, 10)));
}

}  // namespace
}  // namespace common
