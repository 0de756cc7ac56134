/*
 * Pins down the texts, codes and friendly names of the graph's errors. Each error type is wrapped
 * in a GraphError and read back through As<T>(), which yields null for a type it does not hold. A
 * default-constructed GraphError stands for success.
 */
#include "policy/runtime/framework/graph/errors.h"

#include <gtest/gtest.h>

namespace graph {
namespace {

// Only the first colon separates, so "a:b:c" gives "b:c"; a key without one comes back whole.
TEST(ExtractReferenceNameTest, DropsEverythingUpToTheFirstColon) {
  struct Case {
    std::string key;
    std::string want;
  } cases[] = {
      {"sets/a.policy.qcf:local.x", "local.x"},
      {"x", "x"},
      {"a:b:c", "b:c"},
      {":x", "x"},
      {"x:", ""},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(ExtractReferenceName(c.key), c.want) << c.key;
}

TEST(GraphErrorTest, TextsCodesAndFriendlyForms) {
  GraphError notFound = NodeNotFoundError{"dir:input.a"};
  EXPECT_EQ(notFound.Error(), "node dir:input.a does not exist");
  EXPECT_EQ(notFound.ErrorCode(), "NODE_NOT_FOUND");
  ASSERT_NE(notFound.As<NodeNotFoundError>(), nullptr);
  EXPECT_EQ(notFound.As<NodeNotFoundError>()->FriendlyName(), "input.a");
  EXPECT_EQ(notFound.As<CyclicDependencyError>(), nullptr);
  EXPECT_EQ(notFound.ToStatus().message(), "node dir:input.a does not exist");

  GraphError exists = NodeAlreadyExistsError{"f.policy.qcf:local.b"};
  EXPECT_EQ(exists.Error(), "key f.policy.qcf:local.b already exists");
  EXPECT_EQ(exists.ErrorCode(), "NODE_ALREADY_EXISTS");
  EXPECT_EQ(exists.As<NodeAlreadyExistsError>()->FriendlyName(), "local.b");

  // The starting node stands at both ends, so the text shows a closed loop; FriendlyPath()
  // shortens each key but keeps the repeat.
  GraphError cycle = CyclicDependencyError{{"f:local.a", "f:local.b", "f:local.a"}};
  EXPECT_EQ(cycle.Error(), "cycle would be introduced: f:local.a -> f:local.b -> f:local.a");
  EXPECT_EQ(cycle.ErrorCode(), "CYCLIC_DEPENDENCY");
  EXPECT_EQ(cycle.As<CyclicDependencyError>()->FriendlyPath(),
            (std::vector<std::string>{"local.a", "local.b", "local.a"}));

  GraphError ok;
  EXPECT_TRUE(ok.ok());
  EXPECT_EQ(ok.Error(), "");
  EXPECT_TRUE(ok.ToStatus().ok());
}

}  // namespace
}  // namespace graph
