#include "qcf/diagnostic_limit.h"

#include <gtest/gtest.h>

namespace qcf {
namespace {

DiagnosticPtr problem(int line, DiagnosticSeverity severity = DiagnosticSeverity::kError) {
  auto d = std::make_shared<Diagnostic>();
  d->Severity = severity;
  d->Summary = "Problem " + std::to_string(line);
  d->Subject = Range{"f.qcf", Pos{line, 1, 0}, Pos{line, 2, 1}};
  return d;
}

// Lists joined into one (a lexer's, then a parser's) keep the first problems
// in order, count every one, and end with a single final diagnostic that
// points at the first problem left out.
TEST(DiagnosticLimiterTest, JoinedListsShareOneBound) {
  DiagnosticLimiter lexer, parser, all;
  for (int i = 1; i <= 150; i++) lexer.Append(problem(i));
  parser.Append(problem(1000));
  EXPECT_EQ(lexer.size(), 150u);
  all.Extend(lexer.Take());
  all.Extend(parser.Take());
  EXPECT_EQ(all.size(), 101u);  // the lexer's kept ones and the parser's one
  Diagnostics got = all.Take();
  ASSERT_EQ(got.size(), kMaxDiagnosticsPerFile + 1);
  EXPECT_EQ(got[99]->Summary, "Problem 100");
  EXPECT_EQ(got[100]->Summary, "Too many errors");
  EXPECT_EQ(got[100]->Detail, "Only the first 100 problems of this file are reported; fix them to see the rest.");
  EXPECT_EQ(got[100]->Subject->String(), "f.qcf:101,1-2");
  EXPECT_EQ(got[100]->Severity, DiagnosticSeverity::kError);
}

// Dropped warnings never turn a file's outcome into an error, and a file
// within the bound gets no final diagnostic.
TEST(DiagnosticLimiterTest, SeverityAndShortLists) {
  DiagnosticLimiter warnings;
  for (int i = 1; i <= 120; i++) warnings.Append(problem(i, DiagnosticSeverity::kWarning));
  EXPECT_FALSE(warnings.HasErrors());
  Diagnostics got = warnings.Take();
  EXPECT_FALSE(got.HasErrors());
  EXPECT_EQ(got[100]->Severity, DiagnosticSeverity::kWarning);

  DiagnosticLimiter few;
  few.Append(problem(1));
  EXPECT_TRUE(few.HasErrors());
  EXPECT_EQ(few.Take().size(), 1u);
  EXPECT_TRUE(few.empty());  // Take leaves the limiter empty
}

}  // namespace
}  // namespace qcf
