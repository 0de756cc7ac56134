/*
 * Turns log argument values into characters in three forms: plain text, printf-style text and
 * JSON. AppendText and AppendJSON visit the Arg variant and recurse into lists and maps.
 * AppendFormatted walks a format string, renders each argument into a temporary piece and then
 * pads it; it and AppendText call each other when Format values are nested. The string writers
 * share decodeRune, which lets them step over valid UTF-8 as whole runes and treat a bad byte on
 * its own. No state is kept between calls.
 */
#include "logging/render.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>

#include <unicode/uchar.h>

#include "common/textfmt.h"

namespace logging::detail {

namespace {

constexpr char32_t kRuneError = 0xFFFD;

// Decodes one UTF-8 rune at s[i]; returns its length, or 0 for an invalid byte.
size_t decodeRune(std::string_view s, size_t i, char32_t& r) {
  // The caller must pass i < s.size(), as this read is unchecked. Zero also covers a sequence cut
  // off by the end of s, an overlong form and a surrogate; callers then advance by one byte. r may
  // have been written even so, and counts only after a non-zero return.
  const auto b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) {
    r = b0;
    return 1;
  }
  // Checks the bounds first. cb does not, so it may be called only for a k that cont has accepted.
  auto cont = [&](size_t k) {
    return i + k < s.size() && (static_cast<unsigned char>(s[i + k]) & 0xC0) == 0x80;
  };
  auto cb = [&](size_t k) { return static_cast<char32_t>(static_cast<unsigned char>(s[i + k]) & 0x3F); };
  if (b0 >= 0xC2 && b0 <= 0xDF && cont(1)) {
    r = (static_cast<char32_t>(b0 & 0x1F) << 6) | cb(1);
    return 2;
  }
  if (b0 >= 0xE0 && b0 <= 0xEF && cont(1) && cont(2)) {
    // E2 82 AC gives 0x2000 | 0x80 | 0x2C = 0x20AC, the euro sign.
    r = (static_cast<char32_t>(b0 & 0x0F) << 12) | (cb(1) << 6) | cb(2);
    // E0 80 80 would decode to 0, which has a one-byte form, and ED A0 80 to the surrogate 0xD800;
    // both are refused.
    if (r < 0x800 || (r >= 0xD800 && r <= 0xDFFF)) return 0;
    return 3;
  }
  if (b0 >= 0xF0 && b0 <= 0xF4 && cont(1) && cont(2) && cont(3)) {
    r = (static_cast<char32_t>(b0 & 0x07) << 18) | (cb(1) << 12) | (cb(2) << 6) | cb(3);
    // The lead byte does not settle the range: F0 80 80 80 is overlong and F4 90 80 80 would be
    // 0x110000.
    if (r < 0x10000 || r > 0x10FFFF) return 0;
    return 4;
  }
  return 0;
}

// Writes exactly the given number of digits, highest first, so leading zeros are kept: 10 with two
// digits gives "0a".
void appendHex(std::string& out, uint32_t v, int digits) {
  static const char kDigits[] = "0123456789abcdef";
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) out.push_back(kDigits[(v >> shift) & 0xF]);
}

// Appends nothing when it returns false, so appendRuneEscape can go on to a numeric form.
bool shortEscape(char32_t r, std::string& out) {
  switch (r) {
    case '\a': out += "\\a"; return true;
    case '\b': out += "\\b"; return true;
    case '\f': out += "\\f"; return true;
    case '\n': out += "\\n"; return true;
    case '\r': out += "\\r"; return true;
    case '\t': out += "\\t"; return true;
    case '\v': out += "\\v"; return true;
    default: return false;
  }
}

void appendRuneEscape(std::string& out, char32_t r) {
  if (shortEscape(r, out)) return;
  if (r < ' ' || r == 0x7F) {
    out += "\\x";
    appendHex(out, r, 2);
  } else if (r < 0x10000) {
    out += "\\u";
    appendHex(out, r, 4);
  } else {
    out += "\\U";
    appendHex(out, r, 8);
  }
}

void appendInt(std::string& out, int64_t v, int base) {
  // Base 2 needs the most room: INT64_MIN takes 64 digits and a minus sign. to_chars writes no
  // terminator, so res.ptr marks the end.
  char buf[72];
  auto res = std::to_chars(buf, buf + sizeof buf, v, base);
  out.append(buf, res.ptr);
}

// Kept apart from appendInt because a value above INT64_MAX would turn negative as an int64_t.
void appendUint(std::string& out, uint64_t v, int base) {
  char buf[72];
  auto res = std::to_chars(buf, buf + sizeof buf, v, base);
  out.append(buf, res.ptr);
}

// Integer value of an argument for the integer verbs, if it has one.
bool intOf(const Arg& arg, int64_t& i, uint64_t& u, bool& isUnsigned) {
  // On success isUnsigned tells whether u or i was set. The wrapper types give up their bare
  // number, so %d on Hex 255 prints 255 without a prefix.
  const auto& v = arg.variant();
  isUnsigned = false;
  if (auto p = std::get_if<int64_t>(&v)) { i = *p; return true; }
  if (auto p = std::get_if<uint64_t>(&v)) { u = *p; isUnsigned = true; return true; }
  if (auto p = std::get_if<Hex>(&v)) { i = p->value; return true; }
  if (auto p = std::get_if<Octal>(&v)) { i = p->value; return true; }
  if (auto p = std::get_if<Binary>(&v)) { i = p->value; return true; }
  return false;
}

const char* typeName(const Arg& arg) {
  // The cases follow the order of the alternatives in the Arg variant; reordering or inserting one
  // there means renumbering here. An index above 13 is named as a map.
  switch (arg.variant().index()) {
    case 0: return "<nil>";
    case 1: return "bool";
    case 2: return "int64";
    case 3: return "uint64";
    case 4: return "float64";
    case 5: return "string";
    case 6: return "error";
    case 7: return "logging.Format";
    case 8: return "logging.Hex";
    case 9: return "logging.Octal";
    case 10: return "logging.Binary";
    case 11: return "logging.Quote";
    case 12: return "logging.CapturedStacktrace";
    case 13: return "[]interface {}";
    default: return "map[string]interface {}";
  }
}

// The string content of string-like values (for %s %q %x on strings).
const std::string* stringOf(const Arg& arg) {
  // The result points into arg and must not outlive it. For Quote it is the raw value, which lets
  // %q quote it once instead of twice.
  const auto& v = arg.variant();
  if (auto p = std::get_if<std::string>(&v)) return p;
  if (auto p = std::get_if<Quote>(&v)) return &p->value;
  if (auto p = std::get_if<CapturedStacktrace>(&v)) return &p->value;
  return nullptr;
}

void pad(std::string& out, std::string_view s, int width, bool left, bool zero) {
  int n = static_cast<int>(s.size());
  if (width <= n) {
    out.append(s);
    return;
  }
  if (left) {
    out.append(s);
    out.append(width - n, ' ');
  } else if (zero && !s.empty() && (s[0] == '-' || s[0] == '+')) {
    // Zeros go between the sign and the digits: "-5" at width 4 becomes "-005".
    out.push_back(s[0]);
    out.append(width - n, '0');
    out.append(s.substr(1));
  } else {
    out.append(width - n, zero ? '0' : ' ');
    out.append(s);
  }
}

// Returns pointers into map.entries, so the map must outlive the result and stay unchanged
// meanwhile. Text and JSON both use it and so list keys in the same order.
std::vector<const KeyValue*> sortedEntries(const Map& map) {
  // Later duplicates replace earlier ones, as in a map literal.
  std::vector<const KeyValue*> entries;
  entries.reserve(map.entries.size());
  for (const auto& kv : map.entries) entries.push_back(&kv);
  // The sort must be stable: equal keys keep their insertion order, and the loop below takes the
  // last of a run as the newest.
  std::stable_sort(entries.begin(), entries.end(),
                   [](const KeyValue* a, const KeyValue* b) { return a->key < b->key; });
  std::vector<const KeyValue*> unique;
  for (size_t i = 0; i < entries.size(); ++i) {
    // Skips all but the last entry of a run: a:1, b:2, a:3 sorts to a:1, a:3, b:2 and leaves a:3,
    // b:2.
    if (i + 1 < entries.size() && entries[i + 1]->key == entries[i]->key) continue;
    unique.push_back(entries[i]);
  }
  return unique;
}

}  // namespace

bool IsPrintable(char32_t r) {
  if (r == ' ') return true;
  if (r < 0x20 || r == 0x7F) return false;
  if (r < 0x7F) return true;
  const uint32_t mask = U_GET_GC_MASK(static_cast<UChar32>(r));
  return (mask & (U_GC_L_MASK | U_GC_M_MASK | U_GC_N_MASK | U_GC_P_MASK | U_GC_S_MASK)) != 0;
}

void AppendQuoted(std::string& out, std::string_view s) {
  out.push_back('"');
  for (size_t i = 0; i < s.size();) {
    char32_t r;
    size_t n = decodeRune(s, i, r);
    if (n == 0) {
      // Only this one byte is consumed, and decoding resumes at the next: 0xFF becomes \xff.
      out += "\\x";
      appendHex(out, static_cast<unsigned char>(s[i]), 2);
      ++i;
      continue;
    }
    if (r == '"' || r == '\\') {
      // Escaping the backslash too keeps a typed backslash and n apart from an escaped newline.
      out.push_back('\\');
      out.push_back(static_cast<char>(r));
    } else if (IsPrintable(r)) {
      out.append(s.substr(i, n));
    } else {
      appendRuneEscape(out, r);
    }
    i += n;
  }
  out.push_back('"');
}

void AppendEscaped(std::string& out, std::string_view s, bool escapeQuotes) {
  for (size_t i = 0; i < s.size();) {
    char32_t r;
    size_t n = decodeRune(s, i, r);
    if (n == 0) {
      out += "\xEF\xBF\xBD";  // an invalid byte shows as U+FFFD
      ++i;
      continue;
    }
    // Has to come before the printable test, which would copy the quote unchanged.
    if (escapeQuotes && r == '"') {
      out += "\\\"";
    } else if (IsPrintable(r)) {
      out.append(s.substr(i, n));
    } else {
      appendRuneEscape(out, r);
    }
    i += n;
  }
}

void AppendFloatText(std::string& out, double d) {
  // NaN and infinity go first because their to_chars text has no exponent for the parsing below.
  if (std::isnan(d)) {
    out += "NaN";
    return;
  }
  if (std::isinf(d)) {
    out += d > 0 ? "+Inf" : "-Inf";
    return;
  }
  char buf[64];
  // Yields the shortest digits that read back as d, and the exponent then picks the form: 123456
  // gives 1.23456e+05, so exp is 5 and it is rewritten as 123456; 1234567 has exp 6 and stays
  // 1.234567e+06.
  auto res = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
  std::string_view sci(buf, res.ptr - buf);
  int exp = 0;
  auto epos = sci.find('e');
  // from_chars does not accept a leading plus, so the comparison adds one to step over it; a minus
  // stays.
  std::from_chars(sci.data() + epos + 1 + (sci[epos + 1] == '+'), sci.data() + sci.size(), exp);
  // Shortest digits; exponent form outside [1e-4, 1e6), as "%v" prints floats.
  if (exp < -4 || exp >= 6) {
    out.append(sci);  // "1e+06", "1.5e-07": at least two exponent digits
    return;
  }
  // Overwrites the buffer that sci views, so sci must not be used from here on.
  res = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::fixed);
  out.append(buf, res.ptr);
}

void AppendText(std::string& out, const Arg& arg) {
  // T is the exact type of the alternative, so one branch is compiled for each. A new alternative
  // without a branch would still compile and would print nothing.
  std::visit(
      [&out](const auto& v) {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, std::nullptr_t>) {
          out += "<nil>";
        } else if constexpr (std::is_same_v<T, bool>) {
          out += v ? "true" : "false";
        } else if constexpr (std::is_same_v<T, int64_t>) {
          appendInt(out, v, 10);
        } else if constexpr (std::is_same_v<T, uint64_t>) {
          appendUint(out, v, 10);
        } else if constexpr (std::is_same_v<T, double>) {
          AppendFloatText(out, v);
        } else if constexpr (std::is_same_v<T, std::string>) {
          out += v;
        } else if constexpr (std::is_same_v<T, common::Status>) {
          // An ok status means no error and prints like a null value.
          out += v.ok() ? std::string("<nil>") : v.message();
        } else if constexpr (std::is_same_v<T, Format>) {
          AppendFormatted(out, v);
        } else if constexpr (std::is_same_v<T, Hex>) {
          out += "0x";
          appendInt(out, v.value, 16);
        } else if constexpr (std::is_same_v<T, Octal>) {
          out += "0";
          appendInt(out, v.value, 8);
        } else if constexpr (std::is_same_v<T, Binary>) {
          out += "0b";
          appendInt(out, v.value, 2);
        } else if constexpr (std::is_same_v<T, Quote>) {
          AppendQuoted(out, v.value);
        } else if constexpr (std::is_same_v<T, CapturedStacktrace>) {
          out += v.value;
        } else if constexpr (std::is_same_v<T, List>) {
          out.push_back('[');
          for (size_t i = 0; i < v.items.size(); ++i) {
            if (i > 0) out.push_back(' ');
            AppendText(out, v.items[i]);
          }
          out.push_back(']');
        } else if constexpr (std::is_same_v<T, Map>) {
          out += "map[";
          bool first = true;
          for (const KeyValue* kv : sortedEntries(v)) {
            if (!first) out.push_back(' ');
            first = false;
            out += kv->key;
            out.push_back(':');
            AppendText(out, kv->value);
          }
          out.push_back(']');
        }
      },
      arg.variant());
}

std::string Text(const Arg& arg) {
  std::string out;
  AppendText(out, arg);
  return out;
}

void AppendFormatted(std::string& out, const Format& format) {
  const std::string& f = format.fmt;
  // Counts the arguments consumed. Verbs other than %% take the next one while any remain, and the
  // rest are reported after the loop.
  size_t argIndex = 0;
  for (size_t i = 0; i < f.size(); ++i) {
    char c = f[i];
    if (c != '%') {
      out.push_back(c);
      continue;
    }
    if (i + 1 >= f.size()) {
      // Only the loop ends here; the check for extra arguments still runs, so "100%" with the
      // int64 1 gives 100%!(NOVERB)%!(EXTRA int64=1).
      out += "%!(NOVERB)";
      break;
    }
    ++i;
    bool left = false, zero = false, plus = false;
    // Flags may come in any order and repeat. Space and # are accepted without effect. A 0 is a
    // flag only before the width: %05d sets zero and then reads width 5.
    for (; i < f.size(); ++i) {
      if (f[i] == '-') left = true;
      else if (f[i] == '0') zero = true;
      else if (f[i] == '+') plus = true;
      else if (f[i] == ' ' || f[i] == '#') continue;
      else break;
    }
    // The cap is applied at each digit, so a long run of digits cannot overflow int.
    int width = 0;
    while (i < f.size() && f[i] >= '0' && f[i] <= '9') width = std::min(width * 10 + (f[i++] - '0'), 1000);
    // -1 means no precision was given; a dot without digits means 0.
    int prec = -1;
    if (i < f.size() && f[i] == '.') {
      ++i;
      prec = 0;
      while (i < f.size() && f[i] >= '0' && f[i] <= '9') prec = std::min(prec * 10 + (f[i++] - '0'), 100);
    }
    if (i >= f.size()) {
      out += "%!(NOVERB)";
      break;
    }
    const char verb = f[i];
    // Tested before an argument is taken, so a percent sign uses none, even when written as %5%.
    if (verb == '%') {
      out.push_back('%');
      continue;
    }
    if (argIndex >= format.args.size()) {
      out += "%!";
      out.push_back(verb);
      out += "(MISSING)";
      continue;
    }
    const Arg& arg = format.args[argIndex++];
    // Collected apart from out because precision and padding need the finished length.
    std::string piece;
    int64_t iv = 0;
    uint64_t uv = 0;
    bool isUnsigned = false;
    const bool isInt = intOf(arg, iv, uv, isUnsigned);
    switch (verb) {
      case 'v':
      case 's':
      case 'w':
        AppendText(piece, arg);
        break;
      case 'q':
        // Takes the raw string when there is one, as Text would already have quoted a Quote. Other
        // types are quoted in their text form, so 12 becomes "12".
        if (const std::string* s = stringOf(arg)) AppendQuoted(piece, *s);
        else AppendQuoted(piece, Text(arg));
        break;
      case 'T':
        piece = typeName(arg);
        break;
      case 't':
        AppendText(piece, arg);
        break;
      case 'd':
      case 'x':
      case 'X':
      case 'o':
      case 'b': {
        const int base = verb == 'd' ? 10 : verb == 'o' ? 8 : verb == 'b' ? 2 : 16;
        if (isInt) {
          if (plus && !isUnsigned && iv >= 0) piece.push_back('+');
          if (isUnsigned) appendUint(piece, uv, base);
          else appendInt(piece, iv, base);
        } else if (const std::string* s = stringOf(arg); s && (verb == 'x' || verb == 'X')) {
          // Strings print as two hex digits per byte: "hi" gives 6869. With %d they reach the
          // mismatch text instead, %!d(string=hi).
          for (unsigned char ch : *s) appendHex(piece, ch, 2);
        } else {
          piece = std::string("%!") + verb + "(" + typeName(arg) + "=" + Text(arg) + ")";
        }
        // The digit writers give lower case only, so 255 goes from ff to FF here.
        if (verb == 'X') std::transform(piece.begin(), piece.end(), piece.begin(), ::toupper);
        break;
      }
      case 'f':
      case 'F':
      case 'e':
      case 'g': {
        double d = 0;
        // Integers are converted, so %.1f on 3 gives 3.0; beyond 2^53 the conversion may round.
        if (auto p = std::get_if<double>(&arg.variant())) d = *p;
        else if (isInt) d = isUnsigned ? static_cast<double>(uv) : static_cast<double>(iv);
        else {
          piece = std::string("%!") + verb + "(" + typeName(arg) + "=" + Text(arg) + ")";
          break;
        }
        if (verb == 'g' && prec < 0) {
          AppendFloatText(piece, d);
        } else {
          // The largest double has 309 integer digits in %f; with sign, point and the precision
          // cap of 100 that makes 411 characters.
          char buf[512];
          const char spec[] = {'%', '.', '*', verb == 'F' ? 'f' : verb, 0};
          int n = std::snprintf(buf, sizeof buf, spec, prec < 0 ? 6 : prec, d);
          // snprintf returns the length it wanted to write, not what fitted, hence the bound.
          if (n > 0) piece.append(buf, std::min<size_t>(static_cast<size_t>(n), sizeof buf - 1));
        }
        if (plus && d >= 0) piece.insert(piece.begin(), '+');
        break;
      }
      default:
        piece = std::string("%!") + verb + "(" + typeName(arg) + "=" + Text(arg) + ")";
    }
    // Cuts string-like arguments only: %.3s on "hello" gives hel, while %.3v on a number leaves it
    // whole.
    if (prec >= 0 && (verb == 's' || verb == 'v') && stringOf(arg) &&
        piece.size() > static_cast<size_t>(prec)) {
      piece.resize(prec);
    }
    // Padding follows the cut, so %6.3s on "hello" gives three spaces and hel. The - flag
    // overrides 0, since zeros on the right would change a number.
    pad(out, piece, width, left, zero && !left);
  }
  if (argIndex < format.args.size()) {
    out += "%!(EXTRA ";
    // "%d" with 1 and "a" gives 1%!(EXTRA string=a).
    for (size_t k = argIndex; k < format.args.size(); ++k) {
      if (k > argIndex) out += ", ";
      out += typeName(format.args[k]);
      out.push_back('=');
      AppendText(out, format.args[k]);
    }
    out.push_back(')');
  }
}

void AppendJSONString(std::string& out, std::string_view s) {
  out.push_back('"');
  for (size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        // These three are escaped so that the JSON cannot be read as markup when placed in an HTML
        // page.
        case '<': out += "\\u003c"; break;
        case '>': out += "\\u003e"; break;
        case '&': out += "\\u0026"; break;
        default:
          if (c < 0x20) {
            out += "\\u00";
            appendHex(out, c, 2);
          } else {
            out.push_back(static_cast<char>(c));
          }
      }
      ++i;
      continue;
    }
    char32_t r;
    size_t n = decodeRune(s, i, r);
    if (n == 0) {
      out += "\\ufffd";  // invalid UTF-8 is replaced, never passed through
      ++i;
      continue;
    }
    // Both line separators are legal in JSON, but older JavaScript ended string literals at them.
    if (r == 0x2028 || r == 0x2029) {
      out += r == 0x2028 ? "\\u2028" : "\\u2029";
    } else {
      out.append(s.substr(i, n));
    }
    i += n;
  }
  out.push_back('"');
}

bool AppendJSON(std::string& out, const Arg& arg) {
  return std::visit(
      [&out](const auto& v) -> bool {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, std::nullptr_t>) {
          out += "null";
        } else if constexpr (std::is_same_v<T, bool>) {
          out += v ? "true" : "false";
        } else if constexpr (std::is_same_v<T, int64_t>) {
          appendInt(out, v, 10);
        } else if constexpr (std::is_same_v<T, uint64_t>) {
          appendUint(out, v, 10);
        } else if constexpr (std::is_same_v<T, double>) {
          // JSON has no NaN or infinity. On false, out may already hold part of the value, such as
          // "[1," for a list whose second item is NaN, so the caller has to drop what was
          // appended.
          if (!std::isfinite(v)) return false;
          common::AppendJSONFloat(out, v);
        } else if constexpr (std::is_same_v<T, std::string>) {
          AppendJSONString(out, v);
        } else if constexpr (std::is_same_v<T, common::Status>) {
          if (v.ok()) out += "null";
          else AppendJSONString(out, v.message());
        } else if constexpr (std::is_same_v<T, Format>) {
          // Rendered into a temporary first, because the finished text has to be escaped as a
          // whole.
          std::string s;
          AppendFormatted(s, v);
          AppendJSONString(out, s);
        } else if constexpr (std::is_same_v<T, Hex> || std::is_same_v<T, Octal> ||
                             std::is_same_v<T, Binary>) {
          // JSON numbers are decimal, so Hex 255 is written as 255 and not as 0xff.
          appendInt(out, v.value, 10);
        } else if constexpr (std::is_same_v<T, Quote> || std::is_same_v<T, CapturedStacktrace>) {
          AppendJSONString(out, v.value);
        } else if constexpr (std::is_same_v<T, List>) {
          out.push_back('[');
          for (size_t i = 0; i < v.items.size(); ++i) {
            if (i > 0) out.push_back(',');
            if (!AppendJSON(out, v.items[i])) return false;
          }
          out.push_back(']');
        } else if constexpr (std::is_same_v<T, Map>) {
          out.push_back('{');
          bool first = true;
          for (const KeyValue* kv : sortedEntries(v)) {
            if (!first) out.push_back(',');
            first = false;
            AppendJSONString(out, kv->key);
            out.push_back(':');
            if (!AppendJSON(out, kv->value)) return false;
          }
          out.push_back('}');
        }
        return true;
      },
      arg.variant());
}

}  // namespace logging::detail
