/*
 * Does arithmetic, parsing and printing on numbers held either as an inline int64 or as a shared
 * 512-bit MPFR value. Arithmetic tries the int64 form first and falls back to MPFR when an operand
 * is big or the result doesn't fit. MPFR results pass through NumberAccess::fromMpfr, which bounds
 * the exponent and turns whole values in int64 range back into the inline form. NaN is not stored:
 * bigOp turns it into an error, and the conversions from doubles and MPFR variables abort on it.
 */
#include "value/number.h"

#include <gmp.h>
#include <mpfr.h>

#include <cmath>
#include <cstring>
#include <limits>

namespace value {

struct Number::Big {
  mpfr_t v;
  Big() { mpfr_init2(v, kNumberPrecision); }
  ~Big() { mpfr_clear(v); }
  Big(const Big&) = delete;
  Big& operator=(const Big&) = delete;
};

namespace {

using BigPtr = std::shared_ptr<const Number::Big>;

// Longest decimal exponent accepted by Parse; beyond it numbers are either
// infinite or zero at any practical precision, and huge exponents would let
// input force enormous outputs when printed without exponent.
constexpr long kMaxDecimalExponent = 100000;

// Decimal syntax, and a magnitude within kMaxDecimalExponent: the exponent
// of the leading non-zero digit, so that 400 000 written digits are refused
// just as 1e400000 is, rather than turning into an infinity.
bool validDecimal(std::string_view s) {
  size_t i = 0, n = s.size();
  if (i < n && (s[i] == '+' || s[i] == '-')) i++;
  size_t intDigits = 0, fracDigits = 0;
  size_t leadingZeros = 0;  // before the first non-zero digit, on both sides of the point
  bool nonZero = false;
  // Zeros count as leading until the first other digit, across the point: 0.0015 has three.
  auto digit = [&](char c) {
    if (c != '0') nonZero = true;
    if (!nonZero) leadingZeros++;
  };
  while (i < n && s[i] >= '0' && s[i] <= '9') digit(s[i]), i++, intDigits++;
  if (i < n && s[i] == '.') {
    i++;
    while (i < n && s[i] >= '0' && s[i] <= '9') digit(s[i]), i++, fracDigits++;
  }
  if (intDigits + fracDigits == 0) return false;
  long exp = 0;
  if (i < n && (s[i] == 'e' || s[i] == 'E')) {
    i++;
    bool negExp = false;
    if (i < n && (s[i] == '+' || s[i] == '-')) negExp = s[i] == '-', i++;
    size_t expDigits = 0;
    while (i < n && s[i] >= '0' && s[i] <= '9') {
      // Accumulation stops once exp reaches 1000000, so a long run of digits can't overflow it,
      // and the value left is still over the limit and refused below.
      if (exp < kMaxDecimalExponent * 10) exp = exp * 10 + (s[i] - '0');
      i++, expDigits++;
    }
    if (expDigits == 0 || exp > kMaxDecimalExponent) return false;
    if (negExp) exp = -exp;
  }
  if (i != n) return false;
  // Zero has no leading non-zero digit and so no magnitude; it is accepted at any length, provided
  // a written exponent passed its own check.
  if (!nonZero) return true;
  // d.ddd x 10^magnitude; both terms are bounded by the checks above or by
  // the text's length.
  const long magnitude = static_cast<long>(intDigits) - static_cast<long>(leadingZeros) - 1 + exp;
  return magnitude <= kMaxDecimalExponent && magnitude >= -kMaxDecimalExponent;
}

}  // namespace

struct NumberAccess {
  static Number small(int64_t v) {
    Number n;
    n.small_ = v;
    return n;
  }
  // Copies `x` into a big number, folding whole int64 values to the small form.
  // Magnitudes beyond the exponent limit overflow to infinity or underflow
  // to zero, so that no computation can ask for a gigantic decimal text.
  static Number fromMpfr(mpfr_srcptr x) {
    // Zero, infinity and NaN have no usable exponent, so the range check is kept to regular
    // values. Infinity goes on to be stored in the big form.
    if (mpfr_regular_p(x)) {
      mpfr_exp_t e = mpfr_get_exp(x);
      if (e > kMaxBinaryExponent) return Number::Infinity(mpfr_sgn(x) < 0);
      if (e < -kMaxBinaryExponent) return small(0);
    }
    // A negative zero also lands here and becomes plain 0, losing its sign. Infinity is not an
    // integer to MPFR and is not folded.
    if (mpfr_integer_p(x) && mpfr_fits_slong_p(x, MPFR_RNDN) && sizeof(long) == 8) {
      return small(mpfr_get_si(x, MPFR_RNDN));
    }
    auto b = std::make_shared<Number::Big>();
    mpfr_set(b->v, x, MPFR_RNDN);
    return Number::fromBig(std::move(b));
  }
  static void load(const Number& n, mpfr_ptr out) {
    if (n.isSmall()) {
      mpfr_set_si(out, static_cast<long>(n.small_), MPFR_RNDN);
    } else {
      mpfr_set(out, n.big_->v, MPFR_RNDN);
    }
  }
};

namespace {

// A stack-scoped MPFR temporary at the number precision.
struct Tmp {
  mpfr_t v;
  Tmp() { mpfr_init2(v, kNumberPrecision); }
  explicit Tmp(const Number& n) : Tmp() { NumberAccess::load(n, v); }
  ~Tmp() { mpfr_clear(v); }
};

// For read-only use: the big value of `n`, or a temporary holding it.
struct View {
  explicit View(const Number& n, mpfr_srcptr big) : big_(big) {
    if (!big_) {
      tmp_.emplace(n);
      // big_ now points into this object's own tmp_, so a View must be used where it was built and
      // not copied or moved.
      big_ = tmp_->v;
    }
  }
  mpfr_srcptr get() const { return big_; }
  mpfr_srcptr big_;
  std::optional<Tmp> tmp_;
};

}  // namespace

// Null stands for the small form and tells View to load a temporary. The macro reads private
// fields, so it works inside Number's members, which pass the pointer on to bigOp.
#define BIGPTR(n) ((n).isSmall() ? nullptr : static_cast<mpfr_srcptr>((n).big_->v))

Number Number::fromBig(std::shared_ptr<const Big> big) {
  Number n;
  n.big_ = std::move(big);
  return n;
}

Number Number::FromInt(int64_t v) { return NumberAccess::small(v); }

Number Number::FromUInt(uint64_t v) {
  if (v <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
    return NumberAccess::small(static_cast<int64_t>(v));
  }
  auto b = std::make_shared<Big>();
  mpfr_set_uj(b->v, v, MPFR_RNDN);
  return fromBig(std::move(b));
}

Number Number::FromDouble(double v) {
  if (std::isnan(v)) common::Abort("value: NaN is not a number value");
  // The bound sits below 2^63 so the cast can't overflow; infinity fails it and goes to MPFR.
  // Whole doubles from 9.0e18 up to 2^63 stay big although they fit an int64, which is why ToInt64
  // also looks at the big form. -0.0 becomes 0.
  if (v == std::trunc(v) && std::fabs(v) < 9.0e18) return NumberAccess::small(static_cast<int64_t>(v));
  auto b = std::make_shared<Big>();
  mpfr_set_d(b->v, v, MPFR_RNDN);
  return fromBig(std::move(b));
}

Number Number::Infinity(bool negative) {
  auto b = std::make_shared<Big>();
  mpfr_set_inf(b->v, negative ? -1 : 1);
  return fromBig(std::move(b));
}

common::Result<Number> Number::Parse(std::string_view text) {
  // Syntax is checked first because mpfr_strtofr also accepts text such as "inf" and stops quietly
  // at trailing characters.
  if (!validDecimal(text)) return common::Status::Error("invalid number syntax");
  // Fast path: up to 18 plain digits always fit.
  {
    size_t i = 0;
    bool neg = false;
    if (!text.empty() && (text[0] == '-' || text[0] == '+')) neg = text[0] == '-', i = 1;
    // The largest such value, 999999999999999999, is below INT64_MAX, so neither the accumulation
    // nor the negation can overflow. A point or exponent ends the attempt and leaves the text to
    // MPFR.
    if (text.size() - i <= 18 && text.size() > i) {
      int64_t acc = 0;
      bool plain = true;
      for (size_t j = i; j < text.size(); j++) {
        if (text[j] < '0' || text[j] > '9') {
          plain = false;
          break;
        }
        acc = acc * 10 + (text[j] - '0');
      }
      if (plain) return NumberAccess::small(neg ? -acc : acc);
    }
  }
  std::string buf(text);
  Tmp t;
  mpfr_strtofr(t.v, buf.c_str(), nullptr, 10, MPFR_RNDN);
  if (mpfr_inf_p(t.v) || mpfr_nan_p(t.v)) return common::Status::Error("number out of range");
  return NumberAccess::fromMpfr(t.v);
}

bool Number::IsInf() const { return !isSmall() && mpfr_inf_p(big_->v); }
bool Number::IsNegative() const { return Sign() < 0; }
bool Number::IsZero() const { return isSmall() ? small_ == 0 : mpfr_zero_p(big_->v); }
int Number::Sign() const {
  if (isSmall()) return small_ < 0 ? -1 : (small_ > 0 ? 1 : 0);
  return mpfr_sgn(big_->v);
}
bool Number::IsInteger() const { return isSmall() || mpfr_integer_p(big_->v); }

std::optional<int64_t> Number::ToInt64() const {
  if (isSmall()) return small_;
  // The integer test is needed as well: the fits check works on the rounded value, so 1.5 would
  // pass it as 2.
  if (!mpfr_integer_p(big_->v) || !mpfr_fits_intmax_p(big_->v, MPFR_RNDN)) return std::nullopt;
  return static_cast<int64_t>(mpfr_get_sj(big_->v, MPFR_RNDN));
}

std::optional<uint64_t> Number::ToUInt64() const {
  if (isSmall()) {
    if (small_ < 0) return std::nullopt;
    return static_cast<uint64_t>(small_);
  }
  if (!mpfr_integer_p(big_->v) || !mpfr_fits_uintmax_p(big_->v, MPFR_RNDN)) return std::nullopt;
  return static_cast<uint64_t>(mpfr_get_uj(big_->v, MPFR_RNDN));
}

double Number::ToDouble() const {
  if (isSmall()) return static_cast<double>(small_);
  return mpfr_get_d(big_->v, MPFR_RNDN);
}

bool Number::IsExactDouble() const {
  if (isSmall()) {
    int64_t v = small_;
    double d = static_cast<double>(v);
    // INT64_MAX rounds up to 2^63 as a double, and casting that back would overflow, hence the
    // range test before the cast. 9007199254740993 (2^53 + 1) comes back as 9007199254740992 and
    // is reported as inexact.
    return d >= -9.2233720368547758e18 && d < 9.2233720368547758e18 && static_cast<int64_t>(d) == v;
  }
  if (mpfr_inf_p(big_->v)) return true;
  double d = mpfr_get_d(big_->v, MPFR_RNDN);
  if (std::isinf(d)) return false;
  return mpfr_cmp_d(big_->v, d) == 0;
}

namespace {

// Plain decimal (no exponent) from MPFR's digit string and exponent: the value
// is 0.DIGITS * 10^exp.
std::string plainDecimal(std::string_view digits, long exp) {
  bool neg = !digits.empty() && digits[0] == '-';
  if (neg) digits.remove_prefix(1);
  while (digits.size() > 1 && digits.back() == '0') {
    digits.remove_suffix(1);
  }
  std::string out = neg ? "-" : "";
  long n = static_cast<long>(digits.size());
  // Three places for the point: 15 with exp -2 gives 0.0015, 1 with exp 3 gives 100, and 15 with
  // exp 1 gives 1.5.
  if (exp <= 0) {
    out += "0.";
    out.append(static_cast<size_t>(-exp), '0');
    out += digits;
  } else if (exp >= n) {
    out += digits;
    out.append(static_cast<size_t>(exp - n), '0');
  } else {
    out += digits.substr(0, static_cast<size_t>(exp));
    out += '.';
    out += digits.substr(static_cast<size_t>(exp));
  }
  return out;
}

std::string digitsOf(mpfr_srcptr x, size_t n, mpfr_exp_t* exp) {
  char* s = mpfr_get_str(nullptr, exp, 10, n, x, MPFR_RNDN);
  std::string r(s);
  mpfr_free_str(s);
  return r;
}

}  // namespace

std::string Number::ToString() const {
  if (isSmall()) return std::to_string(small_);
  mpfr_srcptr x = big_->v;
  if (mpfr_inf_p(x)) return mpfr_sgn(x) < 0 ? "-Inf" : "+Inf";
  if (mpfr_zero_p(x)) return "0";
  // Whole numbers below 2^precision are exact and printed digit for digit.
  if (mpfr_integer_p(x) && mpfr_get_exp(x) <= kNumberPrecision) {
    mpz_t z;
    mpz_init(z);
    mpfr_get_z(z, x, MPFR_RNDN);
    char* s = mpz_get_str(nullptr, 10, z);
    std::string r(s);
    // The text was allocated by GMP, so it is released through GMP's current free function, which
    // takes the allocated size: the length plus the terminator.
    void (*freeFn)(void*, size_t);
    mp_get_memory_functions(nullptr, nullptr, &freeFn);
    freeFn(s, std::strlen(s) + 1);
    mpz_clear(z);
    return r;
  }
  // Fewest significant digits that read back as exactly x. Nearest rounding
  // to n+1 digits is never farther than to n digits, so round-tripping is
  // monotonic in n and a binary search finds the minimum.
  size_t lo = 1, hi = mpfr_get_str_ndigits(10, kNumberPrecision);
  Tmp back;
  // The starting hi is enough digits for any value of this precision, so it needs no trial. Each
  // pass keeps hi at a count that reads back exactly, and lo ends up equal to it.
  while (lo < hi) {
    size_t mid = (lo + hi) / 2;
    mpfr_exp_t e;
    std::string d = digitsOf(x, mid, &e);
    std::string sci = (d[0] == '-' ? "-0." + d.substr(1) : "0." + d) + "e" + std::to_string(e);
    mpfr_strtofr(back.v, sci.c_str(), nullptr, 10, MPFR_RNDN);
    if (mpfr_equal_p(back.v, x)) {
      hi = mid;
    } else {
      lo = mid + 1;
    }
  }
  mpfr_exp_t e;
  std::string d = digitsOf(x, lo, &e);
  return plainDecimal(d, e);
}

namespace {

enum class Op { kAdd, kSub, kMul, kDiv, kMod };

common::Result<Number> bigOp(Op op, const Number& a, mpfr_srcptr ab, const Number& b, mpfr_srcptr bb) {
  View x(a, ab), y(b, bb);
  Tmp r;
  switch (op) {
    case Op::kAdd: mpfr_add(r.v, x.get(), y.get(), MPFR_RNDN); break;
    case Op::kSub: mpfr_sub(r.v, x.get(), y.get(), MPFR_RNDN); break;
    case Op::kMul: mpfr_mul(r.v, x.get(), y.get(), MPFR_RNDN); break;
    case Op::kDiv: mpfr_div(r.v, x.get(), y.get(), MPFR_RNDN); break;
    case Op::kMod: mpfr_fmod(r.v, x.get(), y.get(), MPFR_RNDN); break;
  }
  // The operands are never NaN, so NaN here means an undefined operation, and op selects the
  // message.
  if (mpfr_nan_p(r.v)) {
    switch (op) {
      case Op::kAdd: return common::Status::Error("can't compute sum of opposing infinities");
      case Op::kSub: return common::Status::Error("can't subtract infinity from itself");
      case Op::kMul: return common::Status::Error("can't multiply zero by infinity");
      case Op::kDiv: return common::Status::Error("can't divide zero by zero or infinity by infinity");
      case Op::kMod:
        // Tested first, so infinity % 0 is reported as a zero divisor.
        if (mpfr_zero_p(y.get())) return common::Status::Error("can't use modulo by zero");
        return common::Status::Error("can't use modulo with an infinite dividend");
    }
  }
  return NumberAccess::fromMpfr(r.v);
}

}  // namespace

common::Result<Number> Number::Add(const Number& o) const {
  int64_t r;
  // On overflow r is dropped and MPFR computes the sum: INT64_MAX + 1 gives 9223372036854775808 in
  // the big form.
  if (isSmall() && o.isSmall() && !__builtin_add_overflow(small_, o.small_, &r)) return NumberAccess::small(r);
  return bigOp(Op::kAdd, *this, BIGPTR(*this), o, BIGPTR(o));
}

common::Result<Number> Number::Sub(const Number& o) const {
  int64_t r;
  if (isSmall() && o.isSmall() && !__builtin_sub_overflow(small_, o.small_, &r)) return NumberAccess::small(r);
  return bigOp(Op::kSub, *this, BIGPTR(*this), o, BIGPTR(o));
}

common::Result<Number> Number::Mul(const Number& o) const {
  int64_t r;
  if (isSmall() && o.isSmall() && !__builtin_mul_overflow(small_, o.small_, &r)) return NumberAccess::small(r);
  return bigOp(Op::kMul, *this, BIGPTR(*this), o, BIGPTR(o));
}

common::Result<Number> Number::Div(const Number& o) const {
  // Division by -1 is left to MPFR because INT64_MIN / -1 overflows int64. Inexact quotients such
  // as 7 / 2 go there too.
  if (isSmall() && o.isSmall() && o.small_ != 0 && o.small_ != -1 && small_ % o.small_ == 0) {
    return NumberAccess::small(small_ / o.small_);
  }
  if (o.IsZero() && !IsZero()) return Infinity(IsNegative());
  return bigOp(Op::kDiv, *this, BIGPTR(*this), o, BIGPTR(o));
}

common::Result<Number> Number::Mod(const Number& o) const {
  if (isSmall() && o.isSmall() && o.small_ != 0) {
    // INT64_MIN % -1 is undefined in C++, though the remainder by -1 is 0 for every whole number.
    if (o.small_ == -1) return NumberAccess::small(0);
    return NumberAccess::small(small_ % o.small_);
  }
  return bigOp(Op::kMod, *this, BIGPTR(*this), o, BIGPTR(o));
}

Number Number::Neg() const {
  // INT64_MIN has no positive counterpart in int64, so MPFR negates it.
  if (isSmall() && small_ != std::numeric_limits<int64_t>::min()) return NumberAccess::small(-small_);
  View x(*this, BIGPTR(*this));
  Tmp r;
  mpfr_neg(r.v, x.get(), MPFR_RNDN);
  return NumberAccess::fromMpfr(r.v);
}

Number Number::Abs() const { return Sign() < 0 ? Neg() : *this; }

Number Number::Floor() const {
  if (isSmall()) return *this;
  Tmp r;
  mpfr_floor(r.v, big_->v);
  return NumberAccess::fromMpfr(r.v);
}

Number Number::Ceil() const {
  if (isSmall()) return *this;
  Tmp r;
  mpfr_ceil(r.v, big_->v);
  return NumberAccess::fromMpfr(r.v);
}

int Number::Compare(const Number& o) const {
  if (isSmall() && o.isSmall()) return small_ < o.small_ ? -1 : (small_ > o.small_ ? 1 : 0);
  if (!isSmall() && !o.isSmall()) return mpfr_cmp(big_->v, o.big_->v);
  // mpfr_cmp_si compares the big value with the small one, so the sign is flipped when the small
  // one is on the left.
  if (isSmall()) return -mpfr_cmp_si(o.big_->v, static_cast<long>(small_));
  return mpfr_cmp_si(big_->v, static_cast<long>(o.small_));
}

void Number::CopyToMpfr(void* out) const { NumberAccess::load(*this, static_cast<mpfr_ptr>(out)); }

Number Number::FromMpfr(const void* in) {
  auto x = static_cast<mpfr_srcptr>(in);
  if (mpfr_nan_p(x)) common::Abort("value: NaN is not a number value");
  // The source may have another precision; rounding it first lets fromMpfr judge the value that
  // will be kept.
  Tmp t;
  mpfr_set(t.v, x, MPFR_RNDN);
  return NumberAccess::fromMpfr(t.v);
}

}  // namespace value
