/*
 * Pins down the arithmetic of source ranges and the way diagnostics print and carry extra data.
 * The range tests build small ranges by hand and compare whole results, so line, column and byte
 * must all agree. The diagnostic tests cover the summary text of a list and the search through
 * wrapped extra objects.
 */
#include "qcf/range.h"

#include <gtest/gtest.h>

#include "qcf/diagnostic.h"

namespace qcf {
namespace {

// Arguments are line, column and byte of the start, then the same three of the end. Nothing checks
// that they agree with one another.
Range rng(int sl, int sc, int sb, int el, int ec, int eb, std::string file = "f.qcf") {
  return Range{std::move(file), Pos{sl, sc, sb}, Pos{el, ec, eb}};
}

TEST(Range, StringForms) {
  EXPECT_EQ(rng(2, 3, 10, 2, 9, 16).String(), "f.qcf:2,3-9");
  EXPECT_EQ(rng(2, 3, 10, 4, 1, 30).String(), "f.qcf:2,3-4,1");
}

TEST(Range, ByteOperations) {
  Range r = rng(1, 3, 2, 1, 6, 5);
  EXPECT_TRUE(r.ContainsOffset(2));
  EXPECT_FALSE(r.ContainsPos(r.End));  // the end is exclusive
  EXPECT_EQ(r.SliceBytes("abcdefgh"), "cde");
  EXPECT_EQ(rng(1, 1, 6, 1, 1, 2).SliceBytes("abcdefgh"), "");  // end raised to start
  // Both bounds are clamped: -4 becomes 0 and 99 becomes 3, the buffer's size.
  EXPECT_EQ(rng(1, 1, -4, 1, 1, 99).SliceBytes("abc"), "abc");
  // CanSliceBytes refuses an end past the buffer, where SliceBytes would clamp it. An end equal to
  // the size is accepted, as the next check shows.
  EXPECT_FALSE(rng(1, 1, 0, 1, 1, 9).CanSliceBytes("abc"));
  EXPECT_TRUE(r.CanSliceBytes("abcde"));
}

TEST(Range, OverlapAndPartition) {
  Range a = rng(1, 1, 0, 1, 11, 10);
  Range b = rng(1, 6, 5, 1, 16, 15);
  EXPECT_TRUE(a.Overlaps(b));
  EXPECT_EQ(a.Overlap(b), rng(1, 6, 5, 1, 11, 10));
  EXPECT_FALSE(a.Overlaps(rng(1, 6, 5, 1, 16, 15, "other.qcf")));
  EXPECT_FALSE(a.Overlaps(rng(1, 3, 2, 1, 3, 2)));  // empty
  // Ranges that do not meet give an empty range at the start of the left operand.
  EXPECT_EQ(a.Overlap(rng(1, 20, 19, 1, 22, 21)), rng(1, 1, 0, 1, 1, 0));

  auto [before, overlap, after] = a.PartitionAround(b);
  EXPECT_EQ(before, rng(1, 1, 0, 1, 6, 5));
  EXPECT_EQ(overlap, rng(1, 6, 5, 1, 11, 10));
  // Bytes 0-10 end inside 5-15, so nothing is left after the overlap and this part is empty at
  // byte 10.
  EXPECT_EQ(after, rng(1, 11, 10, 1, 11, 10));

  auto none = a.PartitionAround(rng(1, 20, 19, 1, 22, 21));
  EXPECT_EQ(none.Before, none.Overlap);
  EXPECT_EQ(none.After, none.Overlap);
  EXPECT_TRUE(none.Overlap.Empty());
}

TEST(Range, BetweenAndOver) {
  Range a = rng(1, 1, 0, 1, 3, 2);
  Range b = rng(2, 1, 10, 2, 5, 14);
  EXPECT_EQ(RangeBetween(a, b), rng(1, 1, 0, 2, 5, 14));
  EXPECT_EQ(RangeOver(b, a), rng(1, 1, 0, 2, 5, 14));
  EXPECT_EQ(RangeOver(rng(1, 1, 4, 1, 1, 4), b), b);
}

TEST(Diagnostics, ErrorTexts) {
  Diagnostics diags;
  EXPECT_EQ(diags.Error(), "no diagnostics");
  diags.Append(NewError("First", "one.", std::nullopt));
  EXPECT_EQ(diags.Error(), "<nil>: First; one.");
  Diagnostic warn;
  warn.Severity = DiagnosticSeverity::kWarning;
  warn.Summary = "W";
  diags.Append(warn);
  diags.Append(NewError("Third", "three.", rng(2, 3, 10, 2, 9, 16)));
  // Only the first diagnostic is spelled out, and the count of the others includes the warning.
  // Errs below leaves the warning out, hence 2 of 3.
  EXPECT_EQ(diags.Error(), "<nil>: First; one., and 2 other diagnostic(s)");
  EXPECT_EQ(diags[2]->Error(), "f.qcf:2,3-9: Third; three.");
  EXPECT_EQ(diags.Errs().size(), 2u);

  Diagnostics warnings;
  warnings.Append(warn);
  EXPECT_FALSE(warnings.HasErrors());
}

struct Inner : DiagnosticExtraObject {
  int n = 7;
};
struct Wrapper : DiagnosticExtraObject, DiagnosticExtraUnwrapper {
  DiagnosticExtraPtr next;
  DiagnosticExtraPtr UnwrapDiagnosticExtra() const override { return next; }
};

TEST(Diagnostics, ExtraChain) {
  auto wrapper = std::make_shared<Wrapper>();
  wrapper->next = std::make_shared<Inner>();
  Diagnostic d;
  d.Extra = wrapper;
  auto found = DiagnosticExtra<Inner>(d);
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(found->n, 7);
  // The wrapper itself matches here, so the search tests the outermost object before unwrapping
  // it.
  EXPECT_NE(DiagnosticExtra<DiagnosticExtraUnwrapper>(d), nullptr);
  wrapper->next = nullptr;
  EXPECT_EQ(DiagnosticExtra<Inner>(d), nullptr);
}

}  // namespace
}  // namespace qcf
