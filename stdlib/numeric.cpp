// Numeric functions: abs, ceil, floor, log, pow, signum, max, min, parseint, range.
#include <gmp.h>
#include <mpfr.h>

#include <cctype>

#include "stdlib/funcs.h"

namespace stdlib::detail {
namespace {

// An MPFR variable at the value system's precision, cleared on scope exit.
struct Mpfr {
  mpfr_t v;
  Mpfr() { mpfr_init2(v, kNumberPrecision); }
  explicit Mpfr(const Number& n) : Mpfr() { n.CopyToMpfr(v); }
  ~Mpfr() { mpfr_clear(v); }
  Mpfr(const Mpfr&) = delete;
  Mpfr& operator=(const Mpfr&) = delete;
};

FuncResult<Value> fromMpfr(const Mpfr& m) {
  // NaN does not exist among numbers: say which operation had no answer.
  if (mpfr_nan_p(m.v)) return FunctionError::General("the result is not a number");
  return NumberVal(Number::FromMpfr(m.v));
}

Function unaryNumber(std::string description, Number (*op)(const Number&)) {
  return Make(std::move(description), {Param("num", Type::Number(), kAllowDynamic)},
              StaticReturnType(Type::Number()),
              [op](std::span<const Value> a, const Type&) -> FuncResult<Value> { return NumberVal(op(a[0].AsNumber())); },
              NotNull);
}

// max and min: at least one number; the first of equal extremes wins.
Function extreme(std::string description, bool wantMax) {
  return MakeVariadic(
      std::move(description), {}, Param("numbers", Type::Number(), kAllowDynamic), StaticReturnType(Type::Number()),
      [wantMax](std::span<const Value> a, const Type&) -> FuncResult<Value> {
        if (a.empty()) return FunctionError::General("must pass at least one number");
        size_t best = 0;
        for (size_t i = 1; i < a.size(); i++) {
          int c = a[i].AsNumber().Compare(a[best].AsNumber());
          if (wantMax ? c > 0 : c < 0) best = i;
        }
        return a[best];
      },
      NotNull);
}

// The digit value of `c` in parseint's alphabet: 0-9, then letters; for bases
// up to 36 letters ignore case, above that a-z are 10..35 and A-Z 36..61.
int digitValue(char c, int base) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'z') return c - 'a' + 10;
  if (c >= 'A' && c <= 'Z') return base <= 36 ? c - 'A' + 10 : c - 'A' + 36;
  return 99;
}

FuncResult<Value> parseInt(std::span<const Value> a, const Type&) {
  if (!a[0].Type().IsString()) {
    return FunctionError::Arg(0, "first argument must be a string, not " + a[0].Type().FriendlyName());
  }
  const Number& bn = a[1].AsNumber();
  if (!bn.IsInteger()) return FunctionError::Arg(1, "base must be a whole number");
  auto base = bn.ToInt64();
  if (!base || *base < 2 || *base > 62) return FunctionError::Arg(1, "base must be between 2 and 62 inclusive");
  const std::string& s = a[0].AsString();
  std::string_view digits = s;
  bool neg = false;
  if (!digits.empty() && (digits[0] == '-' || digits[0] == '+')) {
    neg = digits[0] == '-';
    digits.remove_prefix(1);
  }
  if (digits.size() > kMaxParseIntDigits) {
    return FunctionError::Arg(0, common::Sprintf(msg::kTooManyDigits, digits.size(), kMaxParseIntDigits));
  }
  bool ok = !digits.empty();
  for (char c : digits) ok = ok && digitValue(c, static_cast<int>(*base)) < *base;
  if (!ok) return FunctionError::Arg(0, "cannot parse " + Quote(s) + " as a base " + Itoa(*base) + " integer");
  // GMP's alphabet puts upper case first above base 36; ours puts it last.
  std::string gmpDigits(digits);
  if (*base > 36) {
    for (char& c : gmpDigits) c = std::islower(static_cast<unsigned char>(c)) ? static_cast<char>(std::toupper(c))
                                                                             : static_cast<char>(std::tolower(c));
  }
  // One conversion of the whole string: digit by digit it is quadratic.
  mpz_t z;
  mpz_init(z);
  mpz_set_str(z, gmpDigits.c_str(), static_cast<int>(*base));
  if (neg) mpz_neg(z, z);
  Mpfr m;
  mpfr_set_z(m.v, z, MPFR_RNDN);
  mpz_clear(z);
  return NumberVal(Number::FromMpfr(m.v));
}

// More elements than this is almost certainly a mistake, and the list is
// built in memory.
constexpr int64_t kMaxRangeLength = 1024;

FuncResult<Value> rangeImpl(std::span<const Value> a, const Type&) {
  Number start, end, step;
  switch (a.size()) {
    case 1:
      end = a[0].AsNumber();
      break;
    case 2:
      start = a[0].AsNumber();
      end = a[1].AsNumber();
      break;
    case 3:
      start = a[0].AsNumber();
      end = a[1].AsNumber();
      step = a[2].AsNumber();
      break;
    default:
      return FunctionError::General("must have one, two, or three arguments");
  }
  for (size_t i = 0; i < a.size(); i++) {
    if (a[i].AsNumber().IsInf()) return FunctionError::Arg(static_cast<int>(i), "must be a finite number");
  }
  if (a.size() < 3) {
    // Counting down from a start above the end needs no explicit step.
    step = Number::FromInt(start.Compare(end) > 0 ? -1 : 1);
  } else if (step.IsZero()) {
    return FunctionError::Arg(2, "step must not be zero");
  }
  bool down = step.IsNegative();
  std::vector<Value> out;
  for (Number v = start; down ? v.Compare(end) > 0 : v.Compare(end) < 0;) {
    if (static_cast<int64_t>(out.size()) >= kMaxRangeLength) {
      return FunctionError::General(
          "more than 1024 values were generated; either decrease the difference between start and end or use a "
          "smaller step");
    }
    out.push_back(NumberVal(v));
    auto next = v.Add(step);
    if (!next.ok()) return FunctionError::General(next.status().message());
    v = *next;
  }
  if (out.empty()) return ListValEmpty(Type::Number());
  return ListVal(std::move(out));
}

}  // namespace

void AddNumberFunctions(FunctionTable& t) {
  t["abs"] = unaryNumber("Returns the absolute value of the given number.", [](const Number& n) { return n.Abs(); });
  t["ceil"] = unaryNumber("Returns the smallest whole number that is greater than or equal to the given value.",
                          [](const Number& n) { return n.Ceil(); });
  t["floor"] = unaryNumber("Returns the greatest whole number that is less than or equal to the given value.",
                           [](const Number& n) { return n.Floor(); });
  t["signum"] = unaryNumber("Returns -1, 0 or 1 by the sign of the given number.",
                            [](const Number& n) { return Number::FromInt(n.Sign()); });
  t["max"] = extreme("Returns the greatest of the given numbers.", true);
  t["min"] = extreme("Returns the smallest of the given numbers.", false);

  // log(num, base) = ln(num) / ln(base), computed at full precision. Results
  // without a number (a negative num, log base 1 of 1) are errors.
  t["log"] = Make(
      "Returns the logarithm of the given number in the given base.",
      {Param("num", Type::Number(), kAllowDynamic), Param("base", Type::Number(), kAllowDynamic)},
      StaticReturnType(Type::Number()),
      [](std::span<const Value> a, const Type&) -> FuncResult<Value> {
        Mpfr num(a[0].AsNumber()), base(a[1].AsNumber()), r;
        mpfr_log(num.v, num.v, MPFR_RNDN);
        mpfr_log(base.v, base.v, MPFR_RNDN);
        mpfr_div(r.v, num.v, base.v, MPFR_RNDN);
        return fromMpfr(r);
      },
      NotNull);
  t["pow"] = Make(
      "Returns the given number raised to the given power.",
      {Param("num", Type::Number(), kAllowDynamic), Param("power", Type::Number(), kAllowDynamic)},
      StaticReturnType(Type::Number()),
      [](std::span<const Value> a, const Type&) -> FuncResult<Value> {
        Mpfr num(a[0].AsNumber()), power(a[1].AsNumber()), r;
        mpfr_pow(r.v, num.v, power.v, MPFR_RNDN);
        return fromMpfr(r);
      },
      NotNull);
  // `number` is dynamic so that a non-string gets a clear message instead of
  // a silent conversion of a number to its decimal text.
  t["parseint"] = Make("Parses the given string as an integer of the given base.",
                       {Param("number", Type::DynamicPseudoType()), Param("base", Type::Number())},
                       StaticReturnType(Type::Number()), parseInt, NotNull);
  t["range"] = MakeVariadic("Returns a list of numbers spread evenly over a range.", {},
                            Param("params", Type::Number()), StaticReturnType(Type::List(Type::Number())), rangeImpl,
                            NotNull);
}

}  // namespace stdlib::detail
