/*
 * Checks Number largely through its decimal text, which covers value and formatting together. The
 * helper N builds operands with Parse, so the arithmetic tests rely on parsing too. Many inputs
 * sit at the edge of int64, where results move between the inline and the MPFR form, or near the
 * magnitude limits, where parsing refuses the text and arithmetic turns to infinity or zero.
 */
#include "value/number.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace value {
namespace {

// On rejected text it records the failure and returns 0, so the calling test runs on.
Number N(std::string_view s) {
  auto r = Number::Parse(s);
  EXPECT_TRUE(r.ok()) << s;
  return r.ok() ? *r : Number();
}

TEST(NumberTest, ParseAndPrintShortestDecimal) {
  struct Case {
    const char* in;
    const char* out;
  };
  const Case cases[] = {
      {"0", "0"},
      {"-0", "0"},
      {"1", "1"},
      {"+7", "7"},
      {"-1.5", "-1.5"},
      {"0.1", "0.1"},
      {"1.000", "1"},
      {".5", "0.5"},
      {"2.", "2"},
      {"1e20", "100000000000000000000"},
      {"1.5E-3", "0.0015"},
      {"18446744073709551616", "18446744073709551616"},
      {"-9223372036854775809", "-9223372036854775809"},
      {"123456789012345678901234567890.5", "123456789012345678901234567890.5"},
      {"0.30000000000000000000000000001", "0.30000000000000000000000000001"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(N(c.in).ToString(), c.out) << c.in;
  }
  // Beyond 2^512 integers are rounded; the shortest text still has no exponent.
  EXPECT_EQ(N("1e200").ToString(), "1" + std::string(200, '0'));
}

TEST(NumberTest, ParseRejectsMalformedText) {
  for (const char* s : {"", "-", ".", "1e", "1e+", "abc", "1.2.3", "0x10", "Inf", "NaN", " 1", "1 ", "1e999999"}) {
    EXPECT_FALSE(Number::Parse(s).ok()) << s;
  }
}

// Written-out digits count towards the magnitude as an exponent does: a
// number that could only be infinite or zero is refused, however it is written.
TEST(NumberTest, ParseBoundsTheMagnitudeOfDigits) {
  const std::string zeros(100000, '0');
  struct Case {
    std::string text;
    bool ok;
  };
  // The limit is on the leading digit's power of ten: 1 and 100000 zeros has magnitude 100001 - 0
  // - 1 = 100000 and passes, while one more zero makes 100001. 10e100000 comes to 2 - 0 - 1 +
  // 100000 = 100001, although its exponent alone is within the limit.
  const Case cases[] = {
      {"1" + zeros, true},
      {"1" + zeros + "0", false},
      {"0.1" + zeros + "e100000", true},   // 10^-1 in the end
      {"10e100000", false},
      {"0." + zeros.substr(1) + "1", true},  // 10^-100000
      {"0." + zeros + "1", false},
      {"000" + zeros + ".5", true},           // leading zeros carry no magnitude
      {"0." + zeros + zeros, true},            // zero has none at all
  };
  for (const Case& c : cases) EXPECT_EQ(Number::Parse(c.text).ok(), c.ok) << c.text.size() << " chars";
}

TEST(NumberTest, DecimalArithmeticIsExactAtHighPrecision) {
  EXPECT_EQ(*N("0.1").Add(N("0.2")), N("0.3"));
  EXPECT_EQ(N("0.1").Add(N("0.2"))->ToString(), "0.3");
  EXPECT_EQ(N("1").Div(N("3"))->Mul(N("3"))->ToString(), "1");
  // Integers beyond 64 bits.
  Number big = *Number::FromUInt(UINT64_MAX).Add(Number::FromInt(1));
  EXPECT_EQ(big.ToString(), "18446744073709551616");
  EXPECT_EQ(big.Mul(big)->ToString(), "340282366920938463463374607431768211456");
  // The exact results of this and the next three checks lie outside int64, so the fast path has to
  // give way to MPFR instead of wrapping.
  EXPECT_EQ(Number::FromInt(INT64_MAX).Add(Number::FromInt(1))->ToString(), "9223372036854775808");
  EXPECT_EQ(Number::FromInt(INT64_MIN).Neg().ToString(), "9223372036854775808");
  EXPECT_EQ(Number::FromInt(INT64_MIN).Sub(Number::FromInt(1))->ToString(), "-9223372036854775809");
  EXPECT_EQ(Number::FromInt(INT64_MIN).Div(Number::FromInt(-1))->ToString(), "9223372036854775808");
  // Small and big forms of the same value are the same number.
  EXPECT_EQ(*big.Sub(Number::FromInt(1))->Sub(*Number::FromUInt(UINT64_MAX).Sub(Number::FromInt(5))), Number::FromInt(5));
  EXPECT_EQ(N("7").Div(N("2"))->ToString(), "3.5");
  // Non-terminating quotients print with just enough digits to read back exactly.
  for (const char* d : {"3", "7", "-11"}) {
    Number q = *N("2").Div(N(d));
    std::string text = q.ToString();
    EXPECT_EQ(N(text), q) << text;
    // Cutting the last digit must give a different number, so a text with a surplus digit would
    // fail.
    EXPECT_NE(N(text.substr(0, text.size() - 1)), q) << text;
  }
}

TEST(NumberTest, ModuloTruncatesTowardZero) {
  struct Case {
    const char *a, *b, *want;
  };
  const Case cases[] = {
      {"7", "3", "1"}, {"-7", "3", "-1"}, {"7", "-3", "1"}, {"5.5", "2", "1.5"},
      {"18446744073709551617", "2", "1"}, {"9223372036854775807", "-1", "0"},
  };
  for (const auto& c : cases) EXPECT_EQ(N(c.a).Mod(N(c.b))->ToString(), c.want) << c.a << " % " << c.b;
  // Infinity is in the big form, so this goes through mpfr_fmod, and the 5 is folded back to the
  // small form.
  EXPECT_EQ(N("5").Mod(Number::Infinity())->ToString(), "5");
}

TEST(NumberTest, DivisionByZeroAndInfinities) {
  EXPECT_EQ(N("1").Div(N("0"))->ToString(), "+Inf");
  EXPECT_EQ(N("-1").Div(N("0"))->ToString(), "-Inf");
  EXPECT_TRUE(N("1").Div(N("0"))->IsInf());
  EXPECT_EQ(Number::Infinity().Add(N("1"))->ToString(), "+Inf");
  struct Case {
    common::Result<Number> r;
    const char* msg;
  };
  const Number inf = Number::Infinity(), ninf = Number::Infinity(true);
  const Case cases[] = {
      {N("0").Div(N("0")), "can't divide zero by zero or infinity by infinity"},
      {inf.Div(inf), "can't divide zero by zero or infinity by infinity"},
      {inf.Add(ninf), "can't compute sum of opposing infinities"},
      {inf.Sub(inf), "can't subtract infinity from itself"},
      {N("0").Mul(inf), "can't multiply zero by infinity"},
      {N("5").Mod(N("0")), "can't use modulo by zero"},
      {N("5.5").Mod(N("0")), "can't use modulo by zero"},
      {inf.Mod(N("2")), "can't use modulo with an infinite dividend"},
  };
  for (const auto& c : cases) {
    ASSERT_FALSE(c.r.ok()) << c.msg;
    EXPECT_EQ(c.r.status().message(), c.msg);
  }
}

TEST(NumberTest, RunawayMagnitudesOverflowToInfinity) {
  Number x = N("1e100000");
  EXPECT_FALSE(x.IsInf());
  // Squaring gives 1e200000, then 1e400000, whose binary exponent of about 1.33 million exceeds
  // 2^20, so the second pass yields infinity and the later ones keep it.
  for (int i = 0; i < 5; i++) x = *x.Mul(x);
  EXPECT_EQ(x.ToString(), "+Inf");
  Number tiny = N("1e-100000");
  // 1e-300000 is still within the lower limit; the fourth factor brings 1e-400000, which becomes
  // zero.
  EXPECT_EQ(tiny.Mul(tiny)->Mul(tiny)->Mul(tiny)->ToString(), "0");
}

TEST(NumberTest, ConversionsToMachineTypes) {
  EXPECT_EQ(N("42").ToInt64(), 42);
  EXPECT_EQ(N("1.5").ToInt64(), std::nullopt);
  EXPECT_EQ(N("9223372036854775808").ToInt64(), std::nullopt);
  EXPECT_EQ(N("18446744073709551615").ToUInt64(), UINT64_MAX);
  EXPECT_EQ(N("-1").ToUInt64(), std::nullopt);
  EXPECT_TRUE(N("1.5").IsExactDouble());
  EXPECT_FALSE(N("0.1").IsExactDouble());
  EXPECT_TRUE(Number::FromDouble(0.1).IsExactDouble());
  // FromDouble keeps the double's exact binary value, while Parse rounds one tenth at 512 bits, so
  // the two differ.
  EXPECT_FALSE(N("0.1") == Number::FromDouble(0.1));
  EXPECT_FALSE(N("18446744073709551617").IsExactDouble());
  EXPECT_DOUBLE_EQ(N("0.1").ToDouble(), 0.1);
  EXPECT_EQ(Number::FromDouble(-0.0).ToString(), "0");
  // 1e300 exceeds 2^512, so ToString searches for the shortest digits and pads with zeros up to
  // 301 places.
  EXPECT_EQ(Number::FromDouble(1e300).ToString().size(), 301u);
  EXPECT_TRUE(std::isinf(Number::Infinity(true).ToDouble()));
}

TEST(NumberTest, CompareOrdersAcrossForms) {
  // The list mixes both forms: 9223372036854775807 is folded to the small one and
  // 9223372036854775808 stays big, so the double loop compares small and big in either order, as
  // well as each value with itself.
  std::vector<Number> ascending = {Number::Infinity(true), N("-18446744073709551616"), N("-1.5"), N("0"),
                                   N("0.1"),               N("1"),                     N("9223372036854775807"),
                                   N("9223372036854775808"), Number::Infinity()};
  for (size_t i = 0; i < ascending.size(); i++) {
    for (size_t j = 0; j < ascending.size(); j++) {
      int want = i < j ? -1 : (i > j ? 1 : 0);
      EXPECT_EQ(ascending[i].Compare(ascending[j]), want) << i << " vs " << j;
    }
  }
}

}  // namespace
}  // namespace value
