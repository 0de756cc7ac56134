/*
 * Checks the severity ordering, the text forms of the enums and the reading of operations lists.
 * The list tests parse a short source, run UnmarshalOperations on the expression, and compare the
 * operations and the flattened diagnostics with literal rows, so message texts and source ranges
 * are pinned as well.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "policy/types/enforcement_level.h"
#include "policy/types/evaluate_result.h"
#include "policy/types/operations.h"
#include "policy/types/policy_type.h"
#include "qcf/qcfsyntax/parser.h"

namespace types {
namespace {

using R = EvaluateResult;

// Each differing pair that matters is tried with the more severe value on either side, so a
// version that simply returned one argument would fail.
TEST(EvaluateResultTest, CompareAndSetKeepsTheMoreSevere) {
  struct Case {
    R current, other, want;
  };
  const Case cases[] = {
      {R::kAllow, R::kDeny, R::kDeny},          {R::kDeny, R::kAllow, R::kDeny},
      {R::kUnknown, R::kAllow, R::kUnknown},    {R::kError, R::kSetupError, R::kSetupError},
      {R::kSetupError, R::kError, R::kSetupError}, {R::kAllow, R::kAllow, R::kAllow},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CompareAndSet(c.current, c.other), c.want) << String(c.current) << " vs " << String(c.other);
  }
  // A value-initialized result must be the least severe one, or raising from it could not reach
  // every other result.
  EXPECT_EQ(R{}, R::kAllow);
}

TEST(EvaluateResultTest, TextForms) {
  EXPECT_EQ(String(R::kAllow), "allow");
  EXPECT_EQ(String(R::kUnknown), "unknown");
  EXPECT_EQ(String(R::kDeny), "deny");
  EXPECT_EQ(String(R::kError), "error");
  EXPECT_EQ(String(R::kSetupError), "setup_error");
  // The call aborts the process, so it has to run inside a death test; 9 lies outside the enum.
  EXPECT_DEATH((void)String(static_cast<R>(9)), "unknown policy evaluation result");
}

TEST(PolicyTypeTest, TextForms) {
  EXPECT_EQ(String(PolicyType::kResourcePolicy), "resource_policy");
  EXPECT_EQ(String(PolicyType::kProviderPolicy), "provider_policy");
  EXPECT_EQ(String(PolicyType::kModulePolicy), "module_policy");
  EXPECT_EQ(String(static_cast<PolicyType>(7)), "unknown_policy_type(7)");
}

std::vector<std::string> texts(const std::vector<Operation>& ops) {
  std::vector<std::string> out;
  for (const auto& op : ops) out.push_back(op.String());
  return out;
}

// Joins summary, detail and subject range into one string per diagnostic, so a single comparison
// covers all three and a missing subject shows up as "<nil>".
std::vector<std::string> diagRows(const qcf::Diagnostics& diags) {
  std::vector<std::string> out;
  for (const auto& d : diags) {
    out.push_back(d->Summary + " | " + d->Detail + " | " + (d->Subject ? d->Subject->String() : "<nil>"));
  }
  return out;
}

TEST(UnmarshalOperationsTest, Table) {
  struct Case {
    std::string src;
    std::vector<std::string> want;
    std::vector<std::string> diags;
  };
  // Columns start at 1 and the end is exclusive: in the first row "update" with its quotes fills
  // columns 2 to 9, giving 1,2-10, and its repeat starts at column 22. Rows with errors still
  // expect the good elements, in the order written.
  const Case cases[] = {
      {R"(["update", "delete", "update"])",
       {"update", "delete"},
       {"Duplicate operation | The operations list contains duplicate value \"update\", previously listed at "
        "ops:1,2-10. | ops:1,22-30"}},
      {R"(["create", "destroy"])",
       {"create"},
       {"Invalid operation | The operations list must contain only `create`, `update`, or `delete`, but got "
        "\"destroy\". | ops:1,12-21"}},
      {R"("create")", {}, {"Invalid expression | A static list expression is required. | ops:1,2-8"}},
      {"[]", {}, {}},
      // An element that does not decode into a string is reported and skipped.
      {R"(["create", {}])",
       {"create"},
       {"Unsuitable value type | Unsuitable value: string required | ops:1,12-13"}},
  };
  for (const auto& c : cases) {
    auto [expr, parseDiags] = qcfsyntax::ParseExpression(c.src, "ops", {1, 1, 0});
    // A source that does not parse ends the whole test here, since there would be no sound
    // expression to read operations from.
    ASSERT_FALSE(parseDiags.HasErrors()) << c.src;
    auto [ops, diags] = UnmarshalOperations(expr);
    EXPECT_EQ(texts(ops), c.want) << c.src;
    EXPECT_EQ(diagRows(diags), c.diags) << c.src;
  }
}

}  // namespace
}  // namespace types
