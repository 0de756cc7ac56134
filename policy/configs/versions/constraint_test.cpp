/*
 * Checks constraint parsing, version matching, the upper limit of "~>" and the detection of
 * conflicting bounds. The tests call the public functions directly and share no fixture or state.
 * The table loops print the input of a row on failure, so that the failing row can be found.
 */
#include "policy/configs/versions/constraint.h"

#include <gtest/gtest.h>

namespace configs {
namespace {

// One text mixes the spellings a term may have: white space present or missing, a "v" prefix, a
// pre-release and a bare version. The last two terms show that no operator and "=" both give
// kEqual.
TEST(NewConstraintTest, ParsesTerms) {
  auto c = NewConstraint(" >=1.0 ,< 2 ,~>v1.2.3-beta, != 1.5, 1.7, =1.8");
  ASSERT_TRUE(c.ok()) << c.status().message();
  // Stops here on a wrong count, since the loop below indexes six terms.
  ASSERT_EQ(c->Terms().size(), 6u);
  const ConstraintOperator ops[] = {ConstraintOperator::kGreaterEqual, ConstraintOperator::kLess,
                                    ConstraintOperator::kPessimistic,  ConstraintOperator::kNotEqual,
                                    ConstraintOperator::kEqual,        ConstraintOperator::kEqual};
  for (size_t i = 0; i < 6; ++i) EXPECT_EQ(c->Terms()[i].Operator(), ops[i]) << i;
  // The original keeps its spaces, while the reference version below loses the "v".
  EXPECT_EQ(c->Terms()[0].Original(), " >=1.0 ");
  EXPECT_EQ(c->Terms()[2].Reference().String(), "1.2.3-beta");
}

// The message quotes the piece as cut at the comma, hence the two spaces before foo. In "> = 1.0"
// the ">" is taken and "= 1.0" remains, which is no version. The last row has a well-formed term
// and fails later, when its number does not fit, so the message differs.
TEST(NewConstraintTest, NamesTheMalformedTerm) {
  struct Case {
    std::string_view in, want;
  } cases[] = {
      {"", "malformed constraint: "},
      {">= 1.0,", "malformed constraint: "},
      {">= 1.0, foo", "malformed constraint:  foo"},
      {"=> 1.0", "malformed constraint: => 1.0"},
      {"== 1.0", "malformed constraint: == 1.0"},
      {"~ 1.0", "malformed constraint: ~ 1.0"},
      {"> = 1.0", "malformed constraint: > = 1.0"},
      {"1.0 2.0", "malformed constraint: 1.0 2.0"},
      {">=", "malformed constraint: >="},
      {"1.2.3 beta", "malformed constraint: 1.2.3 beta"},
      {">= 1.99999999999999999999", "error parsing version: parsing \"99999999999999999999\": value out of range"},
  };
  for (const Case& c : cases) {
    auto got = NewConstraint(c.in);
    // An accepted text has no error message to compare, so the test stops before reading one.
    ASSERT_FALSE(got.ok()) << c.in;
    EXPECT_EQ(got.status().message(), c.want) << c.in;
  }
}

TEST(ConstraintCheckTest, Table) {
  struct Case {
    std::string_view constraint, version;
    bool want;
  } cases[] = {
      {">= 1.0, < 2.0", "1.2.3", true},
      {">= 1.0, < 2.0", "2.0.0", false},
      {">= 1.0, < 2.0", "0.9.9", false},
      {"1.2.3", "1.2.3", true},
      {"= 1.2", "1.2.0", true},
      {"= 1.2.3+abc", "1.2.3", true},
      {"!= 1.2.3", "1.2.3", false},
      {"!= 1.2.3", "1.2.4", true},
      {"> 1.2.3", "1.2.4", true},
      {"> 1.2.3", "1.2.3", false},
      {"<= 1.2.3", "1.2.3", true},
      // Pre-releases satisfy ordering terms only of their own release line.
      {">= 1.0", "2.0.0-beta", false},
      {"< 2.0.0", "2.0.0-beta", false},
      {">= 2.0.0-alpha", "2.0.0-beta", true},
      {">= 2.0.0-alpha", "2.0.1-beta", false},
      {">= 2.0.0-alpha", "2.0.1", false},
      {"< 2.0.0-rc", "2.0.0-beta", true},
      {"= 2.0.0-beta", "2.0.0-beta", true},  // equality has no pre-release rule
      {"!= 2.0.0", "2.0.0-beta", true},
      // The pessimistic operator stays within the last written segment.
      {"~> 1.2", "1.2.0", true},
      {"~> 1.2", "1.9.9", true},
      {"~> 1.2", "2.0.0", false},
      {"~> 1.2", "1.1.9", false},
      {"~> 1.2.3", "1.2.3", true},
      {"~> 1.2.3", "1.2.10", true},
      {"~> 1.2.3", "1.3.0", false},
      {"~> 1.2.3", "1.2.2", false},
      {"~> 1", "5.0.0", true},
      {"~> 1", "0.9.0", false},
      {"~> 1.2.3.4", "1.2.3.5", true},
      {"~> 1.2.3.4", "1.2.4.0", false},
      {"~> 1.2.3.4", "1.2.3", false},
      {"~> 1.2.3-beta", "1.2.3-rc", true},
      {"~> 1.2.3-beta", "1.2.3-alpha", false},
      {"~> 1.2.3-beta", "1.2.3", false},
      {"~> 1.2.3-beta", "1.2.4-beta", false},
      {"~> 1.2", "1.3.0-beta", false},
  };
  for (const Case& c : cases) {
    auto constraint = NewConstraint(c.constraint);
    // Both texts have to parse before Check runs, so a broken row is not mistaken for a failed
    // match.
    ASSERT_TRUE(constraint.ok()) << c.constraint << ": " << constraint.status().message();
    auto version = NewVersion(c.version);
    ASSERT_TRUE(version.ok()) << c.version;
    EXPECT_EQ(constraint->Check(*version), c.want) << c.version << " against " << c.constraint;
  }
}

// The pre-release row is cut at "-" and gives a limit, but the build row is not cut and gives
// none. The largest int64_t cannot be raised, so its row expects no value too.
TEST(TildeLimitTest, Table) {
  struct Case {
    std::string_view in;
    std::optional<std::string> want;
  } cases[] = {
      {"1.2.3", "1.3.0"},         {"1.2", "2.0"},    {"1", "2"},
      {"1.2.3.4", "1.2.4.0"},     {"1.2.3-beta", "1.3.0"}, {" 1 . 2 ", "2.0"},
      {"1.2.3+build", std::nullopt}, {"v1.2", std::nullopt}, {"1.x", std::nullopt},
      {"", std::nullopt},         {"9223372036854775807", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(TildeLimit(c.in), c.want) << c.in;
}

// A false result does not promise that a version exists: "!= 5.0, = 5.0" cannot be met, yet "!="
// sets no bound. The row with the oversized number loses its lower bound because that term is
// skipped, leaving just "< 1".
TEST(ConstraintsDisjointTest, Table) {
  struct Case {
    std::string_view in;
    bool want;
  } cases[] = {
      {">= 5.0, < 5.0", true},
      {">= 5.0, <= 5.0", false},
      {"~> 4.1, >= 5.0", true},
      {"~> 4.1, >= 4.9", false},
      {"!= 5.0", false},
      {"!= 5.0, = 5.0", false},  // != gives no bounds
      {"= 1.0, = 2.0", true},
      {"= 1.0, = 1.0.0", false},
      {"> 5.0, <= 5.0", true},
      {">= 5.0, > 5.0, <= 5.0", true},  // at equal versions the exclusive bound is kept
      {"> 5.0, >= 5.0, <= 5.0", true},
      {">= 5.0, <= 5.0, < 5.0", true},
      {"~> 1.2.3, >= 1.3", true},         // limit 1.3.0 is exclusive
      {"~> 1.2.3+build, >= 9", false},    // no limit: only the lower bound
      {"~> v1.2, >= 5", false},           // no limit for a "v" version
      {">= 2, < 1", true},
      {"garbage, >= 2, < 1", true},       // unparsable terms are ignored
      {">= 2, , < 1", true},
      {">= 1.99999999999999999999, < 1", false},
      {"", false},
      {">= 1.0", false},
      {"< 1.0", false},
  };
  for (const Case& c : cases) EXPECT_EQ(ConstraintsDisjoint(c.in), c.want) << c.in;
}

}  // namespace
}  // namespace configs
