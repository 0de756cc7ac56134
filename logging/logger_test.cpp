#include "logging/logger.h"

#include <gtest/gtest.h>

namespace logging {
namespace {
TEST(LoggerSmoke, Builds) {
  auto out = std::make_shared<StringWriter>();
  Logger l(LoggerOptions{.Name = "x", .Level = Level::Info, .Output = out, .JSONFormat = true});
  l.Info("hello", "a", 1);
  EXPECT_NE(out->Take(), "");
}
}  // namespace
}  // namespace logging
