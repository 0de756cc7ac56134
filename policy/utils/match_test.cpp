/*
 * Checks wildcard matching through one table of pattern, value and expected answer, covering bare
 * stars, fixed ends and inner parts.
 */
#include "policy/utils/match.h"

#include <gtest/gtest.h>

namespace utils {
namespace {

TEST(MatchesPatternTest, Table) {
  struct Case {
    const char* pattern;
    const char* value;
    bool want;
  };
  // For "a*b*c", the value "aXbYc" leaves "XbY" once both ends are cut, and "b" is found there;
  // "acb" already fails because it does not end in "c".
  const Case cases[] = {
      {"*", "", true},
      {"*", "anything", true},
      {"aws_instance", "aws_instance", true},
      {"aws_instance", "AWS_instance", false},
      {"aws_*", "aws_instance", true},
      {"aws_*", "aws_", true},
      {"aws_*", "google_compute", false},
      {"*_instance", "aws_instance", true},
      {"*_instance", "aws_instance_x", false},
      {"aws_*_policy", "aws_iam_policy", true},
      {"aws_*_policy", "aws_iam_role", false},
      {"a*b*c", "abc", true},
      {"a*b*c", "aXbYc", true},
      {"a*b*c", "acb", false},
      {"ab*ba", "aba", false},  // the prefix and the suffix may not overlap
      {"ab*ba", "abba", true},
      {"**", "x", true},
      {"a**b", "ab", true},
      {"*mid*", "xmidy", true},
      {"*mid*", "xmiy", false},
      {"./modules/*", "./modules/net", true},
  };
  // All rows share this line, so the failure message has to name the row.
  for (const auto& c : cases) EXPECT_EQ(MatchesPattern(c.pattern, c.value), c.want) << c.pattern << " ~ " << c.value;
}

}  // namespace
}  // namespace utils
