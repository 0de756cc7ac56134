// format and formatlist: printf-like formatting of values.
//
// Verb grammar: "%" flags* ("[" n "]")? width? ("." precision?)? verb, with
// flags from "-+# 0", and verbs
//   %v  the value in its natural form: strings, numbers and bools as text,
//       anything else as JSON; "%#v" is always JSON
//   %t  a bool          %s  a string (precision = at most that many characters)
//   %q  a JSON-quoted string
//   %d %b %o %x %X  a whole number in base 10, 2, 8, 16
//   %f %e %E %g %G  a number in decimal or scientific notation (%f: 6 digits
//       after the point unless a precision is given)
//   %%  a literal percent sign
// Arguments are converted to what the verb wants ("12" works for %d); null
// arguments cannot be formatted; an argument that is not wholly known makes
// the result unknown (its known prefix is the literal text before the first
// verb). Every argument must be used. Widths count characters (grapheme
// clusters); "-" pads on the right, "0" pads numbers with zeros.
#include <gmp.h>
#include <mpfr.h>

#include <charconv>
#include <cstdio>
#include <nlohmann/json.hpp>

#include "value/convert.h"
#include "stdlib/funcs.h"
#include "valuecodec/value_json.h"

namespace stdlib::detail {
namespace {

// Far beyond any legitimate width; keeps a policy from asking for gigabytes.
constexpr int64_t kMaxWidth = 1000000;
// The magnitude of numbers written out in full digits (%d, %f and friends);
// the whole text is bounded by kMaxResultBytes.
const Number& maxDigitsMagnitude() {
  static const Number n = *Number::Parse("1e10000");
  return n;
}

struct Verb {
  std::string raw;   // the verb as written, "%-5.2f"
  size_t offset = 0;  // of '%' in the format string
  bool minus = false, plus = false, sharp = false, space = false, zero = false;
  int64_t width = -1;
  int64_t precision = -1;
  char conv = 0;
  size_t argNum = 0;  // 0-based among the format arguments
};

// The format string as literal pieces and verbs.
struct Piece {
  std::string literal;  // when verb.conv == 0
  Verb verb;
};

struct Parsed {
  std::vector<Piece> pieces;
  std::string prefix;  // literal text before the first verb
};

FuncResult<Parsed> parseFormat(std::string_view f) {
  Parsed p;
  std::string lit;
  bool seenVerb = false;
  size_t nextArg = 0;
  auto flush = [&] {
    if (lit.empty()) return;
    if (!seenVerb) p.prefix += lit;
    Piece piece;
    piece.literal = std::move(lit);
    p.pieces.push_back(std::move(piece));
    lit.clear();
  };
  for (size_t i = 0; i < f.size();) {
    if (f[i] != '%') {
      lit += f[i++];
      continue;
    }
    size_t start = i++;
    if (i < f.size() && f[i] == '%') {
      lit += '%';
      i++;
      continue;
    }
    Verb v;
    v.offset = start;
    for (; i < f.size(); i++) {
      char c = f[i];
      if (c == '-') v.minus = true;
      else if (c == '+') v.plus = true;
      else if (c == '#') v.sharp = true;
      else if (c == ' ') v.space = true;
      else if (c == '0') v.zero = true;
      else break;
    }
    auto readInt = [&](int64_t& out) {
      out = 0;
      size_t s = i;
      while (i < f.size() && f[i] >= '0' && f[i] <= '9') {
        if (out <= kMaxWidth) out = out * 10 + (f[i] - '0');
        i++;
      }
      return i > s;
    };
    v.argNum = nextArg;
    if (i < f.size() && f[i] == '[') {
      i++;
      int64_t n;
      if (!readInt(n) || i >= f.size() || f[i] != ']' || n < 1) {
        return FunctionError::Arg(0, "invalid argument index at offset " + Itoa(static_cast<int64_t>(start)));
      }
      i++;
      v.argNum = static_cast<size_t>(n - 1);
    }
    int64_t w;
    if (readInt(w)) v.width = w;
    if (i < f.size() && f[i] == '.') {
      i++;
      int64_t pr;
      v.precision = readInt(pr) ? pr : 0;
    }
    if (v.width > kMaxWidth || v.precision > kMaxWidth) {
      return FunctionError::Arg(0, "width or precision too large at offset " + Itoa(static_cast<int64_t>(start)));
    }
    if (i >= f.size()) {
      return FunctionError::Arg(0, "unterminated format verb at offset " + Itoa(static_cast<int64_t>(start)));
    }
    // One whole UTF-8 character for the message when the verb is not ASCII.
    size_t len = 1;
    unsigned char c0 = static_cast<unsigned char>(f[i]);
    if (c0 >= 0xC0) len = c0 >= 0xF0 ? 4 : c0 >= 0xE0 ? 3 : 2;
    std::string_view verbChar = f.substr(i, len);
    static const std::string_view kVerbs = "vtsqdboxXfeEgG";
    if (len != 1 || kVerbs.find(f[i]) == std::string_view::npos) {
      return FunctionError::Arg(0, "unrecognized format character " + Quote(verbChar) + " at offset " +
                                       Itoa(static_cast<int64_t>(i)));
    }
    v.conv = f[i++];
    v.raw = std::string(f.substr(start, i - start));
    nextArg = v.argNum + 1;
    flush();
    seenVerb = true;
    Piece piece;
    piece.verb = std::move(v);
    p.pieces.push_back(std::move(piece));
  }
  flush();
  return p;
}

// Pads `s` (of `chars` characters) to the verb's width.
void appendPadded(std::string& out, std::string_view s, int64_t chars, const Verb& v, bool zeroOk) {
  int64_t pad = v.width > chars ? v.width - chars : 0;
  if (pad == 0) {
    out += s;
    return;
  }
  if (v.minus) {
    out += s;
    out.append(static_cast<size_t>(pad), ' ');
  } else if (v.zero && zeroOk) {
    // Zeros go after the sign.
    size_t signLen = (!s.empty() && (s[0] == '-' || s[0] == '+' || s[0] == ' ')) ? 1 : 0;
    out += s.substr(0, signLen);
    out.append(static_cast<size_t>(pad), '0');
    out += s.substr(signLen);
  } else {
    out.append(static_cast<size_t>(pad), ' ');
    out += s;
  }
}

int64_t charCount(std::string_view s) { return static_cast<int64_t>(GraphemeBoundaries(s).size()) - 1; }

std::string jsonQuote(const std::string& s) {
  return nlohmann::json(s).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string signed_(std::string digits, bool negative, const Verb& v) {
  if (negative) return "-" + digits;
  if (v.plus) return "+" + digits;
  if (v.space) return " " + digits;
  return digits;
}

// An error about one verb's argument; the index counts the format string.
FunctionError verbError(const Verb& v, const std::string& why) {
  return FunctionError::Arg(static_cast<int>(v.argNum) + 1,
                            "unsupported value for " + Quote(v.raw) + " at " + Itoa(static_cast<int64_t>(v.offset)) +
                                ": " + why);
}

FuncResult<Value> convertFor(const Verb& v, const Value& arg, const Type& want) {
  auto c = Convert(arg, want);
  if (!c.ok()) return verbError(v, c.error().Error());
  return *c;
}

std::string integerText(const Number& n, int base, bool upper) {
  std::string dec = n.Abs().ToString();
  if (base == 10) return dec;
  mpz_t z;
  mpz_init_set_str(z, dec.c_str(), 10);
  std::string out(mpz_sizeinbase(z, base) + 2, '\0');
  mpz_get_str(out.data(), upper ? -base : base, z);
  out.resize(std::char_traits<char>::length(out.c_str()));
  mpz_clear(z);
  return out;
}

std::string floatText(const Number& n, const Verb& v) {
  if (n.IsInf()) return n.IsNegative() ? "-Inf" : "+Inf";
  char conv = v.conv;
  if (v.precision < 0 && (conv == 'g' || conv == 'G' || conv == 'e' || conv == 'E')) {
    // Without a precision: the fewest digits that identify the number as a
    // double, as common printf-like formatters do.
    char buf[64];
    auto fmt = conv == 'g' || conv == 'G' ? std::chars_format::general : std::chars_format::scientific;
    auto r = std::to_chars(buf, buf + sizeof buf, std::abs(n.ToDouble()), fmt);
    std::string s(buf, r.ptr);
    if (conv == 'E' || conv == 'G') {
      for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    return signed_(s, n.IsNegative() && !n.IsZero(), v);
  }
  std::string spec = "%";
  if (v.sharp) spec += '#';
  spec += "." + Itoa(v.precision < 0 ? 6 : v.precision) + "R";
  spec += conv;
  mpfr_t m;
  mpfr_init2(m, kNumberPrecision);
  n.CopyToMpfr(m);
  mpfr_abs(m, m, MPFR_RNDN);
  char* out = nullptr;
  int len = mpfr_asprintf(&out, spec.c_str(), m);
  std::string s = len >= 0 ? std::string(out, static_cast<size_t>(len)) : std::string();
  if (out) mpfr_free_str(out);
  mpfr_clear(m);
  return signed_(s, n.IsNegative() && !n.IsZero(), v);
}

// Appends one formatted argument.
FuncResult<bool> formatOne(std::string& out, const Verb& v, const Value& arg) {
  if (arg.IsNull()) return verbError(v, "null value cannot be formatted");
  switch (v.conv) {
    case 'v': {
      const Type& t = arg.Type();
      if (!v.sharp && t.IsPrimitive()) {
        std::string s = t.IsString() ? arg.AsString() : t.IsNumber() ? arg.AsNumber().ToString() : arg.True() ? "true" : "false";
        appendPadded(out, s, charCount(s), v, t.IsNumber());
        return true;
      }
      auto j = valuecodec::MarshalJSON(arg, t);
      if (!j.ok()) return verbError(v, j.status().message());
      appendPadded(out, *j, charCount(*j), v, false);
      return true;
    }
    case 't': {
      ASSIGN_OR_RETURN(auto b, convertFor(v, arg, Type::Bool()));
      std::string s = b.True() ? "true" : "false";
      appendPadded(out, s, static_cast<int64_t>(s.size()), v, false);
      return true;
    }
    case 's':
    case 'q': {
      ASSIGN_OR_RETURN(auto sv, convertFor(v, arg, Type::String()));
      std::string s = sv.AsString();
      if (v.conv == 's' && v.precision >= 0) {
        auto b = GraphemeBoundaries(s);
        if (static_cast<int64_t>(b.size()) - 1 > v.precision) s.resize(b[static_cast<size_t>(v.precision)]);
      }
      if (v.conv == 'q') s = jsonQuote(s);
      appendPadded(out, s, charCount(s), v, false);
      return true;
    }
    case 'd':
    case 'b':
    case 'o':
    case 'x':
    case 'X': {
      ASSIGN_OR_RETURN(auto nv, convertFor(v, arg, Type::Number()));
      const Number& n = nv.AsNumber();
      if (!n.IsInteger()) return verbError(v, "a whole number is required");
      if (n.Abs().Compare(maxDigitsMagnitude()) >= 0) return verbError(v, "number is too large to format");
      int base = v.conv == 'd' ? 10 : v.conv == 'b' ? 2 : v.conv == 'o' ? 8 : 16;
      std::string digits = integerText(n, base, v.conv == 'X');
      if (v.precision >= 0 && static_cast<int64_t>(digits.size()) < v.precision) {
        digits.insert(0, static_cast<size_t>(v.precision) - digits.size(), '0');
      }
      std::string s = signed_(digits, n.IsNegative(), v);
      appendPadded(out, s, static_cast<int64_t>(s.size()), v, v.precision < 0);
      return true;
    }
    default: {  // f e E g G
      ASSIGN_OR_RETURN(auto nv, convertFor(v, arg, Type::Number()));
      if (v.conv == 'f' && !nv.AsNumber().IsInf() && nv.AsNumber().Abs().Compare(maxDigitsMagnitude()) >= 0) {
        return verbError(v, "number is too large to format");
      }
      std::string s = floatText(nv.AsNumber(), v);
      appendPadded(out, s, static_cast<int64_t>(s.size()), v, !nv.AsNumber().IsInf());
      return true;
    }
  }
}

// Formats with known arguments. Argument errors count the format string as
// argument 0.
FuncResult<std::string> render(const Parsed& p, std::span<const Value> args) {
  std::string out;
  std::vector<bool> used(args.size(), false);
  for (const Piece& piece : p.pieces) {
    if (piece.verb.conv == 0) {
      out += piece.literal;
      continue;
    }
    const Verb& v = piece.verb;
    if (v.argNum >= args.size()) {
      return FunctionError::General("not enough arguments for " + Quote(v.raw) + " at " +
                                    Itoa(static_cast<int64_t>(v.offset)) + ": need index " +
                                    Itoa(static_cast<int64_t>(v.argNum) + 1) + " but have " +
                                    Itoa(static_cast<int64_t>(args.size())) + " total");
    }
    used[v.argNum] = true;
    RETURN_IF_ERROR(formatOne(out, v, args[v.argNum]));
    if (out.size() > kMaxResultBytes) return ResultTooLong();
  }
  int64_t usedCount = std::count(used.begin(), used.end(), true);
  if (usedCount < static_cast<int64_t>(args.size())) {
    return FunctionError::General("too many arguments; only " + Itoa(usedCount) + " used by format string");
  }
  return out;
}

FuncResult<Value> formatImpl(std::span<const Value> a, const Type&) {
  ASSIGN_OR_RETURN(auto p, parseFormat(a[0].AsString()));
  std::span<const Value> args = a.subspan(1);
  for (const Value& arg : args) {
    if (!arg.IsWhollyKnown()) return UnknownVal(Type::String()).Refine().NotNull().StringPrefix(p.prefix).NewValue();
  }
  ASSIGN_OR_RETURN(auto s, render(p, args));
  return StringVal(s);
}

// formatlist: list and tuple arguments are walked element by element (all of
// the same length); other arguments repeat for every element. With no
// sequence argument the result has one element.
FuncResult<Value> formatListImpl(std::span<const Value> a, const Type&) {
  ASSIGN_OR_RETURN(auto p, parseFormat(a[0].AsString()));
  std::span<const Value> args = a.subspan(1);
  int64_t iterLen = -1;
  size_t iterArg = 0;
  for (size_t i = 0; i < args.size(); i++) {
    const Value& arg = args[i];
    const Type& t = arg.Type();
    if (!(t.IsListType() || t.IsTupleType() || t.IsDynamic())) continue;
    if (!arg.IsKnown()) return UnknownVal(Type::List(Type::String())).RefineNotNull();
    if (arg.IsNull() || t.IsDynamic()) continue;
    int64_t len = arg.LengthInt();
    if (iterLen >= 0 && len != iterLen) {
      return FunctionError::Arg(static_cast<int>(i) + 1, "argument " + Itoa(static_cast<int64_t>(i) + 1) +
                                                             " has length " + Itoa(len) +
                                                             ", which is inconsistent with argument " +
                                                             Itoa(static_cast<int64_t>(iterArg) + 1) + " of length " +
                                                             Itoa(iterLen));
    }
    iterLen = len;
    iterArg = i;
  }
  if (iterLen < 0) iterLen = 1;
  if (iterLen == 0) return ListValEmpty(Type::String());
  std::vector<Value> out;
  out.reserve(static_cast<size_t>(iterLen));
  std::vector<Value> row(args.size());
  size_t totalBytes = 0;
  for (int64_t k = 0; k < iterLen; k++) {
    bool known = true;
    for (size_t i = 0; i < args.size(); i++) {
      const Value& arg = args[i];
      const Type& t = arg.Type();
      row[i] = (t.IsListType() || t.IsTupleType()) && !arg.IsNull() ? arg.Elements()[static_cast<size_t>(k)] : arg;
      known = known && row[i].IsWhollyKnown();
    }
    if (!known) {
      out.push_back(UnknownVal(Type::String()).Refine().NotNull().StringPrefix(p.prefix).NewValue());
      continue;
    }
    auto s = render(p, row);
    if (!s.ok()) {
      FunctionError e = s.error();
      e.message = "error on format iteration " + Itoa(k) + ": " + e.message;
      return e;
    }
    // The rows together are one result: bound their sum, not each row.
    totalBytes += s->size();
    if (totalBytes > kMaxResultBytes) return ResultTooLong();
    out.push_back(StringVal(*s));
  }
  return ListVal(std::move(out));
}

}  // namespace

void AddFormatFunctions(FunctionTable& t) {
  t["format"] = MakeVariadic(
      "Constructs a string by applying formatting verbs to a series of arguments, using a similar syntax to the C "
      "function \"printf\".",
      {Param("format", Type::String())},
      Param("args", Type::DynamicPseudoType(), kAllowNull | kAllowUnknown | kAllowDynamic), StaticReturnType(Type::String()),
      formatImpl, NotNull);
  t["formatlist"] = MakeVariadic(
      "Constructs a list of strings by applying formatting verbs to a series of arguments, using a similar syntax to "
      "the C function \"printf\".",
      {Param("format", Type::String())},
      Param("args", Type::DynamicPseudoType(), kAllowNull | kAllowUnknown | kAllowDynamic),
      StaticReturnType(Type::List(Type::String())), formatListImpl, NotNull);
}

}  // namespace stdlib::detail
