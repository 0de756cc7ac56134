#include <gtest/gtest.h>

#include <re2/re2.h>

#include <thread>

#include "stdlib/regex_cache.h"
#include "stdlib/stdlib_test_util.h"

namespace stdlib {
namespace {
using namespace testing;

TEST(RegexFunctionsTest, ResultShapes) {
  Value ymd = ObjectVal({{"y", S("2024")}, {"m", S("01")}});
  RunCases({
      {"regex", {S("[a-z]+"), S("53ab12cd")}, S("ab")},
      {"regex", {S("(\\d+)-(\\d+)?"), S("x 12- y")}, ListVal({S("12"), NullVal(Type::String())})},
      {"regex", {S("(?P<y>\\d{4})-(?P<m>\\d{2})"), S("on 2024-01-05")}, ymd},
      {"regexall", {S("[a-z]+"), S("53ab12cd")}, Strs({"ab", "cd"})},
      {"regexall", {S("\\d"), S("abc")}, ListValEmpty(Type::String())},
      {"regexall", {S("(\\w)=(\\d)"), S("a=1 b=2")}, ListVal({Strs({"a", "1"}), Strs({"b", "2"})})},
      // Empty matches: one per position, none right after a match.
      {"regexall", {S("x*"), S("axxb")}, Strs({"", "xx", ""})},
      {"regexall", {S("^a"), S("aaa")}, Strs({"a"})},
      // Groups are read from each match's own span; assertions still see the
      // text around it.
      {"regexall", {S("\\b(a)"), S("ba a")}, ListVal({Strs({"a"})})},
      {"regexall", {S("(a)$"), S("aa")}, ListVal({Strs({"a"})})},
      {"regexall", {S("(?m)^(x)(y)?"), S("xy\nx")}, ListVal({Strs({"x", "y"}), ListVal({S("x"), NullVal(Type::String())})})},
      Err("regex", {S("[a-z]+"), S("123")}, "error: pattern did not match any part of the given string"),
      Err("regex", {S("(?P<a>x)(y)"), S("xy")},
          "arg 0: invalid regular expression pattern: cannot mix both named and unnamed capture groups"),
      Err("regexall", {S("a("), S("x")}, "arg 0: error parsing pattern: missing ): a("),
      // The shape depends on the pattern, so an unknown pattern gives "any".
      {"regex", {UnknownVal(Type::String()), S("x")}, DynamicVal().RefineNotNull()},
      {"regex", {S("(a)"), UnknownVal(Type::String())}, UnknownVal(Type::List(Type::String())).RefineNotNull()},
  });
}

TEST(RegexCacheTest, CompilesOnceAndStaysBounded) {
  RegexCache cache(2);
  auto a1 = cache.Get("a+");
  auto a2 = cache.Get("a+");
  ASSERT_TRUE(a1.ok());
  EXPECT_EQ(a1->get(), a2->get());  // the same compiled object
  auto bad = cache.Get("(");
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error(), "missing ): (");
  ASSERT_TRUE(cache.Get("b").ok());
  EXPECT_EQ(cache.Size(), 2u);
  // "a+" was used least recently when "b" arrived, so it was compiled anew.
  auto a3 = cache.Get("a+");
  ASSERT_TRUE(a3.ok());
  EXPECT_NE(a1->get(), a3->get());
  EXPECT_TRUE(RE2::PartialMatch("xaay", **a3));
}

TEST(RegexCacheTest, ConcurrentUse) {
  RegexCache cache(8);
  std::vector<std::thread> threads;
  std::atomic<int> matches{0};
  for (int t = 0; t < 4; t++) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 500; i++) {
        auto re = cache.Get("p" + std::to_string((i + t) % 12) + "\\d");
        if (re.ok() && RE2::PartialMatch("p3" + std::to_string(7), **re)) matches++;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_LE(cache.Size(), 8u);
  EXPECT_GT(matches.load(), 0);
}

}  // namespace
}  // namespace stdlib
