/*
 * Tests how a diagnostic's byte ranges become a code excerpt with highlight offsets. The fixture
 * parses one small policy for each test, and the cases then build diagnostics by hand with
 * positions counted in that text. The snippet cache outlives a single test, so two tests that use
 * the same file name, file length and ranges share one record.
 */
#include "policy/diagnostics/snippet/snippet.h"

#include <gtest/gtest.h>

#include "qcf/qcfsyntax/parser.h"

namespace snippet {
namespace {

// Lines start at bytes 0, 34, 46, 74 (blank), 75 and 79.
constexpr std::string_view kSource =
    "resource_policy \"aws_s3\" \"tags\" {\n"
    "  enforce {\n"
    "    condition = attrs.x > 1\n"
    "\n"
    "  }\n"
    "}\n";

class SnippetTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto [file, diags] = qcfsyntax::ParseConfig(kSource, "p.policy.qcf", qcf::Pos{1, 1, 0});
    ASSERT_FALSE(diags.HasErrors()) << diags.Error();
    files_["p.policy.qcf"] = file;
  }

  static qcf::Range at(int line, int col, int byte, int endLine, int endCol, int endByte) {
    return qcf::Range{"p.policy.qcf", {line, col, byte}, {endLine, endCol, endByte}};
  }

  std::map<std::string, qcf::FilePtr> files_;
};

TEST_F(SnippetTest, SubjectWithContextOnAnEarlierLine) {
  qcf::Diagnostic d;
  d.Subject = at(3, 17, 62, 3, 24, 69);  // attrs.x
  d.Context = at(2, 3, 36, 2, 10, 43);   // enforce
  SnippetPtr s = Snippet(d, files_);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->StartLine, 2);
  EXPECT_EQ(s->Code, "  enforce {\n    condition = attrs.x > 1");
  EXPECT_EQ(s->Code.substr(s->HighlightStartOffset, s->HighlightEndOffset - s->HighlightStartOffset), "attrs.x");
  EXPECT_EQ(s->Context, "resource_policy \"aws_s3\" \"tags\"");
}

TEST_F(SnippetTest, EmptySubjectAtTheEndOfALineHighlightsOneByte) {
  qcf::Diagnostic d;
  d.Subject = at(2, 11, 44, 2, 11, 44);  // before the final "{"
  SnippetPtr s = Snippet(d, files_);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->Code, "  enforce {");
  EXPECT_EQ(s->HighlightStartOffset, 10);
  EXPECT_EQ(s->HighlightEndOffset, 11);
}

TEST_F(SnippetTest, BlankLinesInsideTheRangeAreLeftOut) {
  qcf::Diagnostic d;
  d.Subject = at(5, 3, 77, 5, 4, 78);
  d.Context = at(3, 5, 50, 5, 4, 78);
  SnippetPtr s = Snippet(d, files_);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->Code, "    condition = attrs.x > 1\n  }");
  EXPECT_EQ(s->StartLine, 3);
  // The offsets count in Code, not in the file: the dropped blank line does not shift them.
  EXPECT_EQ(s->Code.substr(s->HighlightStartOffset, s->HighlightEndOffset - s->HighlightStartOffset), "}");
}

// The second line starts at byte 7 in the file but at 6 in Code, so byte 11 has to map to 10.
TEST(SnippetCRLFTest, CarriageReturnsDoNotShiftTheHighlight) {
  constexpr std::string_view src = "a = 1\r\nb = 2\r\n";
  auto [file, diags] = qcfsyntax::ParseConfig(src, "crlf.qcf", qcf::Pos{1, 1, 0});
  ASSERT_FALSE(diags.HasErrors()) << diags.Error();
  qcf::Diagnostic d;
  d.Subject = qcf::Range{"crlf.qcf", {2, 5, 11}, {2, 6, 12}};  // the 2
  d.Context = qcf::Range{"crlf.qcf", {1, 1, 0}, {1, 2, 1}};
  SnippetPtr s = Snippet(d, "crlf.qcf", *file);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->Code, "a = 1\nb = 2");
  EXPECT_EQ(s->Code.substr(s->HighlightStartOffset, s->HighlightEndOffset - s->HighlightStartOffset), "2");
}

TEST_F(SnippetTest, NoSubjectOrUnknownFileGivesNoSnippet) {
  qcf::Diagnostic d;
  EXPECT_EQ(Snippet(d, files_), nullptr);
  d.Subject = qcf::Range{"other.policy.qcf", {1, 1, 0}, {1, 2, 1}};
  EXPECT_EQ(Snippet(d, files_), nullptr);
  EXPECT_EQ(Snippet(d, "p.policy.qcf", *files_["p.policy.qcf"]), nullptr);
}

// Both overloads build the same cache key, so the pointers themselves are equal, not just the
// contents.
TEST_F(SnippetTest, TheSecondRequestGetsTheCachedRecord) {
  qcf::Diagnostic d;
  d.Subject = at(1, 1, 0, 1, 16, 15);
  SnippetPtr first = Snippet(d, files_);
  SnippetPtr second = Snippet(d, "p.policy.qcf", *files_["p.policy.qcf"]);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first, second);
  EXPECT_EQ(first->Code, "resource_policy \"aws_s3\" \"tags\" {");
  EXPECT_FALSE(first->Context.has_value());  // the offset before the block is outside it
}

}  // namespace
}  // namespace snippet
