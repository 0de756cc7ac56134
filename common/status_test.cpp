/*
 * Exercises Status, Result and the two propagation macros. Small helper functions each return
 * early through a macro, and the tests call them with good and bad input to see which error type
 * and text arrives. The local result types cover the routes an error can take: kept as it is,
 * converted by a free ToStatus, or converted by a member ToStatus.
 */
#include "common/status.h"

#include <gtest/gtest.h>

#include <string>
#include <variant>

namespace common {
namespace {

// Stand-ins for the other result shapes: an Expected-like type whose error has
// a ToStatus found next to it, and an error-or-OK type with a member bridge.
struct CodeError {
  int code;
};
Status ToStatus(const CodeError& e) { return Status::Error("code " + std::to_string(e.code)); }

struct Coded {
  Coded(int v) : data(v) {}          // NOLINT: implicit, as the result types are
  Coded(CodeError e) : data(e) {}    // NOLINT
  std::variant<int, CodeError> data;
  bool ok() const { return data.index() == 0; }
  // Callable on rvalues only, which fits ASSIGN_OR_RETURN because it moves its temporary before
  // calling value().
  int value() && { return std::get<0>(data); }
  const CodeError& error() const { return std::get<1>(data); }
};

class Outcome {
 public:
  Outcome() = default;
  explicit Outcome(std::string text) : text_(std::move(text)) {}
  // Empty text means success, so a default-constructed object is OK.
  bool ok() const { return text_.empty(); }
  Status ToStatus() const { return Status::Error(text_); }

 private:
  std::string text_;
};

Coded coded(int v) { return v < 0 ? Coded(CodeError{v}) : Coded(v); }

// The error keeps its own type where the caller's result takes it...
Coded codedPlusOne(int v) {
  // Coded can be built from CodeError, so the error passes through unconverted: -3 arrives with
  // code -3.
  ASSIGN_OR_RETURN(int x, coded(v));
  return x + 1;
}
// ...and crosses into a Status through its bridge where it does not.
Result<int> codedAsResult(int v) {
  // Result<int> cannot be built from CodeError, so the free ToStatus is used, found through the
  // namespace of its argument. An input of -2 becomes the message "code -2".
  ASSIGN_OR_RETURN(int x, coded(v));
  return x;
}
Status outcomeAsStatus(const Outcome& o) {
  RETURN_IF_ERROR(o);
  return OkStatus();
}
Result<int> statusInResult(Status st) {
  RETURN_IF_ERROR(st);
  return 1;
}

Result<int> parsePositive(int v) {
  if (v <= 0) return Status::Error("not positive");
  return v;
}

Result<int> doubled(int v) {
  ASSIGN_OR_RETURN(int x, parsePositive(v));
  return x * 2;
}

Status check(int v) {
  // Wrapping an OK status gives OK again, so the wrap needs no check of its own; 0 gives "check:
  // not positive".
  RETURN_IF_ERROR(parsePositive(v).status().Wrap("check"));
  return OkStatus();
}

TEST(StatusTest, WrapKeepsCauseReachable) {
  Status inner = Status::Error("connection refused");
  Status outer = inner.Wrap("failed to dial");
  EXPECT_EQ(outer.message(), "failed to dial: connection refused");
  EXPECT_EQ(outer.Cause().message(), "connection refused");
  EXPECT_TRUE(outer.Is("connection refused"));
  // The full text belongs to no single level: the outer one holds "failed to dial" and the inner
  // one "connection refused".
  EXPECT_FALSE(outer.Is("failed to dial: connection refused"));
  EXPECT_TRUE(Status().Wrap("ctx").ok());
}

TEST(StatusTest, MacrosPropagate) {
  EXPECT_EQ(*doubled(4), 8);
  EXPECT_EQ(doubled(-1).status().message(), "not positive");
  EXPECT_TRUE(check(1).ok());
  EXPECT_EQ(check(0).message(), "check: not positive");
}

TEST(StatusTest, MacrosServeEveryResultShape) {
  EXPECT_EQ(std::move(codedPlusOne(1)).value(), 2);
  EXPECT_EQ(codedPlusOne(-3).error().code, -3);
  EXPECT_EQ(*codedAsResult(5), 5);
  EXPECT_EQ(codedAsResult(-2).status().message(), "code -2");
  EXPECT_TRUE(outcomeAsStatus(Outcome()).ok());
  EXPECT_EQ(outcomeAsStatus(Outcome("broken")).message(), "broken");
  EXPECT_EQ(*statusInResult(OkStatus()), 1);
  EXPECT_EQ(statusInResult(Status::Error("e").Wrap("ctx")).status().Cause().message(), "e");
}

TEST(StatusTest, ReturnIfErrorLeavesAnLvalueIntact) {
  Status kept = Status::Error("kept");
  EXPECT_EQ(statusInResult(kept).status().message(), "kept");
  EXPECT_EQ(kept.message(), "kept");
}

TEST(StatusDeathTest, AbortPrintsFixedMessage) {
  // Death tests run the statement in a child process, so the abort does not end the test run.
  EXPECT_DEATH(Abort("contract violated"), "contract violated");
}

TEST(StatusDeathTest, ValueOfAnErrorAborts) {
  Result<int> r = Status::Error("no");
  // The lvalue and rvalue overloads are both tried, since each must check for an error before
  // handing out the value.
  EXPECT_DEATH((void)r.value(), "called on a result that holds an error");
  EXPECT_DEATH((void)std::move(r).value(), "called on a result that holds an error");
}

}  // namespace
}  // namespace common
