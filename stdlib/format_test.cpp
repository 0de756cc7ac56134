/*
 * Table-driven checks of the format and formatlist functions, called by name with a list of
 * argument values and compared with an expected value or an exact error text. The cases move from
 * single verbs to failures, then to unknown arguments, and last to the element-by-element form. In
 * the error texts "arg N" counts from 0 with the format string as argument 0, while the offset
 * after "at" is where the verb starts in that string.
 */
#include <gtest/gtest.h>

#include "stdlib/stdlib_test_util.h"

namespace stdlib {
namespace {
using namespace testing;

TEST(FormatTest, Verbs) {
  // The keys are given as b, a on purpose: the expected JSON text lists a first, so the row shows
  // that output order doesn't follow the order written here.
  Value obj = ObjectVal({{"b", N(1)}, {"a", ListVal({S("x")})}});
  // In "%05d" the sign counts toward the width, so -42 becomes -0042. "%.0f" of 0.5 gives 0
  // because the tie goes to the even digit. "äö" is four bytes in UTF-8 yet "%4s" still adds two
  // spaces, so width counts characters. After "%[1]s" a plain "%s" continues with argument 2,
  // which gives "b a b".
  RunCases({
      {"format", {S("Hello, %s!"), S("Ander")}, S("Hello, Ander!")},
      {"format", {S("%d items"), N(42)}, S("42 items")},
      {"format", {S("%d"), S("12")}, S("12")},  // converted
      {"format", {S("%5d|%-5d|%05d|%+d"), N(42), N(42), N(-42), N(7)}, S("   42|42   |-0042|+7")},
      {"format", {S("%d"), Num("123456789012345678901234567890")}, S("123456789012345678901234567890")},
      {"format", {S("%x %X %o %b"), N(255), N(255), N(8), N(5)}, S("ff FF 10 101")},
      {"format", {S("%f"), Num("3.14159")}, S("3.141590")},
      {"format", {S("%.2f"), Num("3.14159")}, S("3.14")},
      {"format", {S("%8.3f|"), Num("-1.5")}, S("  -1.500|")},
      {"format", {S("%.0f"), Num("0.5")}, S("0")},
      {"format", {S("%e"), N(1234)}, S("1.234e+03")},
      {"format", {S("%g"), Num("0.000012")}, S("1.2e-05")},
      {"format", {S("%t"), True()}, S("true")},
      {"format", {S("%t"), S("false")}, S("false")},
      {"format", {S("%q"), S("a\"b\n")}, S("\"a\\\"b\\n\"")},
      {"format", {S("%v %v %v"), S("s"), Num("1.5"), False()}, S("s 1.5 false")},
      {"format", {S("%v"), obj}, S("{\"a\":[\"x\"],\"b\":1}")},
      {"format", {S("%#v"), S("x")}, S("\"x\"")},
      {"format", {S("%.3s|%-4s|%4s"), S("abcdef"), S("ab"), S("äö")}, S("abc|ab  |  äö")},
      {"format", {S("100%% %s"), S("sure")}, S("100% sure")},
      {"format", {S("%[2]s %[1]s %s"), S("a"), S("b")}, S("b a b")},
      {"format", {S("no verbs")}, S("no verbs")},
  });
}

TEST(FormatTest, Errors) {
  // In "%s %s" the second verb starts at offset 3 and wants value 2, counted from 1 after the
  // format string. 1e20000 is whole, so it gets past the whole-number check and fails on size
  // instead.
  RunCases({
      Err("format", {S("%s %s"), S("a")}, "error: not enough arguments for \"%s\" at 3: need index 2 but have 1 total"),
      Err("format", {S("%s"), S("a"), S("b")}, "error: too many arguments; only 1 used by format string"),
      Err("format", {S("%z"), S("a")}, "arg 0: unrecognized format character \"z\" at offset 1"),
      Err("format", {S("abc %"), S("a")}, "arg 0: unterminated format verb at offset 4"),
      Err("format", {S("%d"), S("x")}, "arg 1: unsupported value for \"%d\" at 0: a number is required"),
      Err("format", {S("%d"), Num("1.5")}, "arg 1: unsupported value for \"%d\" at 0: a whole number is required"),
      Err("format", {S("x %t"), N(1)}, "arg 1: unsupported value for \"%t\" at 2: bool required"),
      Err("format", {S("%s"), ListValEmpty(Type::String())}, "arg 1: unsupported value for \"%s\" at 0: string required"),
      Err("format", {S("%s"), NullVal(Type::String())},
          "arg 1: unsupported value for \"%s\" at 0: null value cannot be formatted"),
      Err("format", {S("%99999999d"), N(1)}, "arg 0: width or precision too large at offset 0"),
      Err("format", {S("%d"), Num("1e20000")}, "arg 1: unsupported value for \"%d\" at 0: number is too large to format"),
  });
}

TEST(FormatTest, UnknownArgumentsKeepTheLiteralPrefix) {
  // Both unknown rows share this value: the result is unknown but not null, and its known prefix
  // ends where the first verb with an unknown argument begins. An unknown nested inside a list
  // counts too.
  Value want = UnknownVal(Type::String()).Refine().NotNull().StringPrefix("id-").NewValue();
  RunCases({
      {"format", {S("id-%s-%d"), UnknownVal(Type::String()), N(1)}, want},
      {"format", {S("id-%v"), ListVal({UnknownVal(Type::String())})}, want},
      // A broken format string is reported even when an argument is unknown.
      Err("format", {S("%z"), DynamicVal()}, "arg 0: unrecognized format character \"z\" at offset 1"),
  });
}

TEST(FormatTest, FormatList) {
  // Lists and tuples advance together while a single value such as "x" repeats for each step.
  // Iterations count from 0, so the bad "x" in {"1", "x"} is reported at iteration 1. A wholly
  // unknown list makes the whole result unknown, but one unknown element affects just its own
  // string.
  RunCases({
      {"formatlist", {S("%s=%d"), Strs({"a", "b"}), ListVal({N(1), N(2)})}, Strs({"a=1", "b=2"})},
      {"formatlist", {S("%s-%s"), S("x"), TupleVal({S("a"), N(1)})}, Strs({"x-a", "x-1"})},
      {"formatlist", {S("just %s"), S("one")}, Strs({"just one"})},
      {"formatlist", {S("%s"), Strs({})}, ListValEmpty(Type::String())},
      Err("formatlist", {S("%s%s"), Strs({"a", "b"}), Strs({"c"})},
          "arg 2: argument 2 has length 1, which is inconsistent with argument 1 of length 2"),
      Err("formatlist", {S("%d"), Strs({"1", "x"})},
          "arg 1: error on format iteration 1: unsupported value for \"%d\" at 0: a number is required"),
      {"formatlist", {S("%s"), UnknownVal(Type::List(Type::String()))},
       UnknownVal(Type::List(Type::String())).RefineNotNull()},
      {"formatlist", {S("v%s"), ListVal({S("a"), UnknownVal(Type::String())})},
       ListVal({S("va"), UnknownVal(Type::String()).Refine().NotNull().StringPrefix("v").NewValue()})},
  });
}

}  // namespace
}  // namespace stdlib
