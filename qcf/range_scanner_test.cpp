/*
 * Checks the tokens and ranges RangeScanner yields for short in-memory sources, and the edit
 * distances behind name suggestions.
 */
#include "qcf/range_scanner.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qcf/didyoumean.h"

namespace qcf {
namespace {

TEST(RangeScanner, LinesWithRanges) {
  // The second line is three clusters short of its byte count trap: c and its combining accent
  // form one three-byte cluster, so the line spans columns 1-3 but bytes 4-8. The empty third line
  // still yields a token, with the zero-width range 9-9.
  const std::string src = "ab\r\nc\xCC\x81" "d\n\nlast";
  RangeScanner sc(src, "f.qcf", ScanLines);
  std::vector<std::string> got;
  while (sc.Scan()) got.push_back(std::string(sc.Bytes()) + "@" + sc.Range().String() + "#" +
                                  std::to_string(sc.Range().Start.Byte) + "-" + std::to_string(sc.Range().End.Byte));
  EXPECT_TRUE(sc.Err().ok());
  EXPECT_EQ(got, (std::vector<std::string>{"ab@f.qcf:1,1-3#0-2", "c\xCC\x81" "d@f.qcf:2,1-3#4-8", "@f.qcf:3,1-1#9-9",
                                           "last@f.qcf:4,1-5#10-14"}));
}

TEST(RangeScanner, SplitterErrorStops) {
  RangeScanner sc("abc", "f.qcf", [](std::string_view, bool) {
    return SplitResult{0, std::nullopt, common::Status::Error("boom")};
  });
  EXPECT_FALSE(sc.Scan());
  EXPECT_EQ(sc.Err().message(), "boom");
  // On an error the range collapses to the point where the failing token would have started.
  EXPECT_TRUE(sc.Range().Empty());
}

TEST(Levenshtein, Distances) {
  EXPECT_EQ(LevenshteinDistance("foo", "fob"), 1);
  EXPECT_EQ(LevenshteinDistance("", "abc"), 3);
  EXPECT_EQ(LevenshteinDistance("kitten", "sitting"), 3);
  EXPECT_EQ(LevenshteinDistance("\xC3\xA9t\xC3\xA9", "ete"), 2);  // code points, not bytes
  // Two swapped letters are still close enough for a suggestion; a name with nothing in common
  // gives an empty string.
  EXPECT_EQ(NameSuggestion("nmae", {"other", "name"}), "name");
  EXPECT_EQ(NameSuggestion("xyz", {"name"}), "");
}

}  // namespace
}  // namespace qcf
