/*
 * Checks the string functions by name through RunCases tables, where a row pairs a call with its
 * expected value or error. The rows cover letter case and trimming, then grapheme clusters, then
 * splitting and joining. Error rows include the message text, so rewording a message means
 * changing its row too.
 */
#include <gtest/gtest.h>

#include "stdlib/stdlib_test_util.h"

namespace stdlib {
namespace {
using namespace testing;

// "e" + combining acute accent that NFC cannot compose with a following
// letter, a flag (two regional indicators) and a family emoji (ZWJ sequence).
const char* kFlag = "\xF0\x9F\x87\xA9\xF0\x9F\x87\xAA";  // DE
// Five code points in 18 bytes that must count as one cluster.
const char* kFamily = "\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7";

TEST(StringFunctionsTest, CaseAndShape) {
  RunCases({
      {"lower", {S("HeLLo ÄÖ")}, S("hello äö")},
      {"upper", {S("straße")}, S("STRASSE")},
      {"title", {S("hello wORLD-foo_bar 1st")}, S("Hello WORLD-Foo_bar 1st")},
      {"title", {S("élan vital")}, S("Élan Vital")},
      {"chomp", {S("hello\r\n\n")}, S("hello")},
      {"chomp", {S("a\nb")}, S("a\nb")},
      {"indent", {N(2), S("a\nb\n")}, S("a\n  b\n  ")},
      Err("indent", {N(-1), S("a")}, "arg 0: spaces must not be negative"),
      {"trimspace", {S("\u00a0 \t x y \n\u2003")}, S("x y")},
      {"trim", {S("?!hello?!"), S("!?")}, S("hello")},
      {"trim", {S("ääxää"), S("ä")}, S("x")},
      {"trimprefix", {S("helloworld"), S("hello")}, S("world")},
      {"trimprefix", {S("hello"), S("x")}, S("hello")},
      {"trimsuffix", {S("helloworld"), S("world")}, S("hello")},
  });
}

TEST(StringFunctionsTest, GraphemeClusters) {
  std::string mixed = std::string("a") + kFlag + "b" + kFamily;
  // A negative offset counts from the end: -5 in the 11 clusters of "hello world" starts at 6,
  // while -10 in "hello" is held at 0. A length of -1 means up to the end. INT64_MAX after offset
  // 2 would overflow if the end were found by plain signed addition.
  RunCases({
      {"strrev", {S(mixed)}, S(std::string(kFamily) + "b" + kFlag + "a")},
      {"strrev", {S("")}, S("")},
      {"substr", {S(mixed), N(1), N(2)}, S(std::string(kFlag) + "b")},
      {"substr", {S("hello world"), N(-5), N(3)}, S("wor")},
      {"substr", {S("hello"), N(1), N(-1)}, S("ello")},
      {"substr", {S("hello"), N(10), N(2)}, S("")},
      {"substr", {S("hello"), N(-10), N(2)}, S("he")},
      {"substr", {S("hello"), N(0), N(100)}, S("hello")},
      {"substr", {S("hello"), N(2), N(INT64_MAX)}, S("llo")},
      Err("substr", {S("hello"), Num("0.5"), N(1)}, "arg 1: offset must be a whole number"),
      {"length", {S(mixed)}, N(4)},
      {"split", {S(""), S(std::string(kFlag) + "x")}, Strs({kFlag, "x"})},
  });
}

TEST(StringFunctionsTest, SplitAndJoin) {
  // Empty text splits into one empty element, not none. An empty list adds no separator to a join;
  // a null element is an error, but an unknown one makes the whole result unknown.
  RunCases({
      {"split", {S(","), S("a,b,,c")}, Strs({"a", "b", "", "c"})},
      {"split", {S(","), S("")}, Strs({""})},
      {"split", {S("::"), S("a::b")}, Strs({"a", "b"})},
      {"join", {S("-"), Strs({"a", "b"}), Strs({}), Strs({"c"})}, S("a-b-c")},
      {"join", {S(","), TupleVal({S("a"), N(1), True()})}, S("a,1,true")},  // converted to strings
      Err("join", {S(",")}, "error: at least one list is required"),
      Err("join", {S(","), Strs({"a"}), ListVal({S("b"), NullVal(Type::String())})},
          "arg 2: element 1 is null; cannot concatenate null values"),
      {"join", {S(","), ListVal({S("a"), UnknownVal(Type::String())})}, UnknownVal(Type::String()).RefineNotNull()},
  });
}

}  // namespace
}  // namespace stdlib
