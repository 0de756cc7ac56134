#include "common/status.h"

#include <gtest/gtest.h>

namespace common {
namespace {

Result<int> parsePositive(int v) {
  if (v <= 0) return Status::Error("not positive");
  return v;
}

Result<int> doubled(int v) {
  ASSIGN_OR_RETURN(int x, parsePositive(v));
  return x * 2;
}

Status check(int v) {
  RETURN_IF_ERROR(parsePositive(v).status().Wrap("check"));
  return OkStatus();
}

TEST(StatusTest, WrapKeepsCauseReachable) {
  Status inner = Status::Error("connection refused");
  Status outer = inner.Wrap("failed to dial");
  EXPECT_EQ(outer.message(), "failed to dial: connection refused");
  EXPECT_EQ(outer.Cause().message(), "connection refused");
  EXPECT_TRUE(outer.Is("connection refused"));
  EXPECT_FALSE(outer.Is("failed to dial: connection refused"));
  EXPECT_TRUE(Status().Wrap("ctx").ok());
}

TEST(StatusTest, MacrosPropagate) {
  EXPECT_EQ(*doubled(4), 8);
  EXPECT_EQ(doubled(-1).status().message(), "not positive");
  EXPECT_TRUE(check(1).ok());
  EXPECT_EQ(check(0).message(), "check: not positive");
}

TEST(StatusDeathTest, AbortPrintsFixedMessage) {
  EXPECT_DEATH(Abort("contract violated"), "contract violated");
}

}  // namespace
}  // namespace common
