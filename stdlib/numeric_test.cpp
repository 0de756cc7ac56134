/*
 * Table-driven checks of the numeric functions, called by name and compared with exact values or
 * exact error texts. One table covers the simple functions, and parseint and range get their own
 * because their limits and argument rules need more cases. In error texts "arg N" counts from 0,
 * and "error:" marks a failure not tied to one argument.
 */
#include <gtest/gtest.h>

#include "stdlib/stdlib_test_util.h"

namespace stdlib {
namespace {
using namespace testing;

TEST(NumericFunctionsTest, Table) {
  Value inf = NumberVal(Number::Infinity());
  // log divides two natural logarithms, so log(8, 2) has to round to exactly 3 to match. The
  // logarithm of -1 is NaN in MPFR, which has no counterpart among the numbers and so becomes an
  // error.
  RunCases({
      {"abs", {N(-3)}, N(3)},
      {"abs", {Num("-1.5")}, Num("1.5")},
      {"ceil", {Num("1.2")}, N(2)},
      {"ceil", {Num("-1.2")}, N(-1)},
      {"ceil", {inf}, inf},
      {"floor", {Num("-1.2")}, N(-2)},
      {"floor", {Num("5")}, N(5)},
      {"signum", {Num("-0.001")}, N(-1)},
      {"signum", {N(0)}, N(0)},
      {"signum", {N(7)}, N(1)},
      {"log", {N(8), N(2)}, N(3)},
      {"log", {N(1), N(10)}, N(0)},
      Err("log", {N(-1), N(10)}, "error: the result is not a number"),
      {"pow", {N(2), N(10)}, N(1024)},
      {"pow", {N(4), Num("0.5")}, N(2)},
      {"pow", {N(3), N(0)}, N(1)},
      {"max", {N(1), N(9), N(3)}, N(9)},
      {"min", {N(1), Num("-9.5"), N(3)}, Num("-9.5")},
      {"max", {S("12"), N(3)}, N(12)},  // strings convert to numbers
      Err("max", {}, "error: must pass at least one number"),
      Err("min", {S("x")}, "arg 0: a number is required"),
  });
}

TEST(NumericFunctionsTest, ParseInt) {
  // Builds the large expected powers of two through pow itself. The result is dereferenced
  // unchecked, so the exponent must be one that pow accepts.
  auto pow2 = [](int64_t e) {
    std::vector<Value> args{N(2), N(e)};
    return *Get("pow").Call(std::span<const Value>(args));
  };
  // In base 62 lower case is 10 to 35 and upper case 36 to 61, so "zZ" is 35 * 62 + 61 = 2231;
  // these rows would break if the case swap made for GMP were dropped. In base 16 the x of "0x1f"
  // has digit value 33 and is refused, so prefixes don't parse. A 1 with 4095 zeros in base 16 is
  // 2^(4 * 4095) = 2^16380. The sign is removed before digits are counted, so "-1" with 4095 zeros
  // still fits the limit of 4096.
  RunCases({
      {"parseint", {S("100"), N(10)}, N(100)},
      {"parseint", {S("FF"), N(16)}, N(255)},
      {"parseint", {S("ff"), N(16)}, N(255)},
      {"parseint", {S("-1010"), N(2)}, N(-10)},
      {"parseint", {S("zZ"), N(62)}, N(35 * 62 + 61)},
      {"parseint", {S("Zz9"), N(62)}, N((61 * 62 + 35) * 62 + 9)},
      {"parseint", {S("Zz"), N(36)}, N(35 * 36 + 35)},
      // Beyond 64 bits stays exact.
      {"parseint", {S("ffffffffffffffffff"), N(16)}, Num("4722366482869645213695")},
      Err("parseint", {S("12"), N(1)}, "arg 1: base must be between 2 and 62 inclusive"),
      Err("parseint", {S("12"), Num("2.5")}, "arg 1: base must be a whole number"),
      Err("parseint", {S("19"), N(8)}, "arg 0: cannot parse \"19\" as a base 8 integer"),
      Err("parseint", {S(""), N(10)}, "arg 0: cannot parse \"\" as a base 10 integer"),
      Err("parseint", {S("0x1f"), N(16)}, "arg 0: cannot parse \"0x1f\" as a base 16 integer"),
      Err("parseint", {S(" 1"), N(10)}, "arg 0: cannot parse \" 1\" as a base 10 integer"),
      Err("parseint", {N(12), N(10)}, "arg 0: first argument must be a string, not number"),
      // At the digit limit the whole number is read exactly (as exactly as a
      // number holds it); one more digit is refused without repeating the input.
      {"parseint", {S("1" + std::string(4095, '0')), N(16)}, pow2(16380)},
      {"parseint", {S("-1" + std::string(4095, '0')), N(2)}, NumberVal(pow2(4095).AsNumber().Neg())},
      Err("parseint", {S(std::string(4097, '7')), N(10)}, "arg 0: the number has 4097 digits; at most 4096 are allowed"),
  });
}

TEST(NumericFunctionsTest, Range) {
  auto nums = [](std::vector<Value> v) { return ListVal(std::move(v)); };
  // The end is excluded: from 10 to 0 by -5 gives 10 and 5. A step that points away from the end
  // yields an empty list, which still carries the number element type. The 2000 case fails when a
  // 1025th value is due, and infinity is refused before counting starts.
  RunCases({
      {"range", {N(3)}, nums({N(0), N(1), N(2)})},
      {"range", {N(1), N(4)}, nums({N(1), N(2), N(3)})},
      {"range", {N(4), N(1)}, nums({N(4), N(3), N(2)})},  // counts down without a step
      {"range", {N(0), N(1), Num("0.25")}, nums({N(0), Num("0.25"), Num("0.5"), Num("0.75")})},
      {"range", {N(10), N(0), N(-5)}, nums({N(10), N(5)})},
      {"range", {N(0), N(5), N(-1)}, ListValEmpty(Type::Number())},
      {"range", {N(0)}, ListValEmpty(Type::Number())},
      Err("range", {}, "error: must have one, two, or three arguments"),
      Err("range", {N(1), N(2), N(3), N(4)}, "error: must have one, two, or three arguments"),
      Err("range", {N(0), N(5), N(0)}, "arg 2: step must not be zero"),
      Err("range", {N(2000)},
          "error: more than 1024 values were generated; either decrease the difference between start and end or use "
          "a smaller step"),
      Err("range", {NumberVal(Number::Infinity())}, "arg 0: must be a finite number"),
  });
}

}  // namespace
}  // namespace stdlib
