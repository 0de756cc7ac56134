// Number: the arbitrary-precision number of the value system (512-bit binary
// mantissa, round to nearest even, with infinities). Used by Value and the codecs.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/status.h"

namespace value {

// Precision of every number, in bits of mantissa.
inline constexpr int kNumberPrecision = 512;
// Largest binary exponent a finite number may have (about 315 000 decimal
// digits). Results beyond it become infinite, or zero when they are that
// small, so that printing a number without exponent stays bounded.
inline constexpr long kMaxBinaryExponent = 1L << 20;

// An immutable number. Whole numbers that fit in 63 bits are held inline
// (no allocation); all other numbers live in a shared MPFR value. Both forms
// give identical results: the small form is only a cache of the big one.
// NaN never exists: operations that would produce it report an error instead.
class Number {
 public:
  Number() : small_(0) {}
  static Number FromInt(int64_t v);
  static Number FromUInt(uint64_t v);
  // The exact binary value of the double (rejects NaN with Abort; callers
  // that read untrusted doubles check for NaN first).
  static Number FromDouble(double v);
  static Number Infinity(bool negative = false);
  // Exact decimal text: optional sign, digits, optional fraction, optional
  // exponent (e/E). Rounded once to the 512-bit precision. "Inf"/"NaN" are rejected.
  static common::Result<Number> Parse(std::string_view text);

  bool IsInf() const;
  bool IsNegative() const;  // true for values < 0 and for -Inf
  bool IsZero() const;
  bool IsInteger() const;   // whole and finite
  int Sign() const;         // -1, 0, 1
  // The value as int64 when it is whole and within range.
  std::optional<int64_t> ToInt64() const;
  std::optional<uint64_t> ToUInt64() const;
  // The inline value when the number is held in the small form (cheap check
  // for fast paths; a whole number may also be held in the big form).
  std::optional<int64_t> SmallValue() const {
    if (big_) return std::nullopt;
    return small_;
  }
  // Nearest double (round to nearest even); infinities stay infinite.
  double ToDouble() const;
  // True when a double represents the number exactly.
  bool IsExactDouble() const;

  // The shortest decimal text, without exponent, that parses back to exactly
  // this number: "1", "-1.5", "0.1", "18446744073709551616", "+Inf"/"-Inf".
  std::string ToString() const;

  // Arithmetic. Results that would be NaN (Inf - Inf, 0 * Inf, 0/0, Inf/Inf,
  // x % 0, Inf % y) are errors with fixed texts; x/0 for x != 0 is +/-Inf.
  common::Result<Number> Add(const Number& o) const;
  common::Result<Number> Sub(const Number& o) const;
  common::Result<Number> Mul(const Number& o) const;
  common::Result<Number> Div(const Number& o) const;
  // Truncated remainder: the sign follows the dividend; x % Inf is x.
  common::Result<Number> Mod(const Number& o) const;
  Number Neg() const;
  Number Abs() const;
  Number Floor() const;
  Number Ceil() const;

  // -1, 0, 1. Infinities compare as expected.
  int Compare(const Number& o) const;
  friend bool operator==(const Number& a, const Number& b) { return a.Compare(b) == 0; }
  friend bool operator<(const Number& a, const Number& b) { return a.Compare(b) < 0; }

  // For library code such as math functions: copies the value into an
  // initialised MPFR variable (mpfr_ptr), and builds a number from one
  // (mpfr_srcptr, rounded to this precision). NaN is a contract violation.
  void CopyToMpfr(void* mpfr) const;
  static Number FromMpfr(const void* mpfr);

  struct Big;  // opaque MPFR holder, defined in number.cpp

 private:
  bool isSmall() const { return big_ == nullptr; }
  static Number fromBig(std::shared_ptr<const Big> big);

  int64_t small_ = 0;                // valid when big_ is null
  std::shared_ptr<const Big> big_;   // null for the small form
  friend struct NumberAccess;
};

}  // namespace value
