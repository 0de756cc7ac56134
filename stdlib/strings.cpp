// String functions: chomp, indent, lower, upper, title, strrev, substr, trim,
// trimprefix, trimsuffix, trimspace, split, join. Characters are grapheme
// clusters wherever a position or a reversal is involved.
#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include "stdlib/funcs.h"

namespace stdlib::detail {
namespace {

const Type& S() { return Type::String(); }

// Wraps a plain string function as a one-parameter Function. `op` is a bare function pointer, so a
// lambda passed here must not capture anything. It also has no way to report an error; functions
// that can fail use Make directly.
Function stringToString(std::string description, std::string (*op)(const std::string&)) {
  return Make(std::move(description), {Param("str", S())}, StaticReturnType(S()),
              [op](std::span<const Value> a, const Type&) -> FuncResult<Value> { return StringVal(op(a[0].AsString())); },
              NotNull);
}

bool isAscii(std::string_view s) {
  for (char c : s) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

// Full Unicode case mapping with the root locale (ß upper-cases to SS).
std::string caseMap(const std::string& s, bool upper) {
  // Pure ASCII needs no round trip through UTF-16.
  if (isAscii(s)) {
    std::string out = s;
    // The casts to unsigned char matter because toupper and tolower are undefined for negative
    // char values.
    for (char& c : out) c = static_cast<char>(upper ? std::toupper(static_cast<unsigned char>(c))
                                                    : std::tolower(static_cast<unsigned char>(c)));
    return out;
  }
  // Mapping the whole string at once lets a character's neighbours count, as with the Greek final
  // sigma, and lets the length change. The root locale keeps "i" upper-casing to "I" even on a
  // machine set to Turkish.
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(s);
  if (upper) {
    u.toUpper(icu::Locale::getRoot());
  } else {
    u.toLower(icu::Locale::getRoot());
  }
  std::string out;
  u.toUTF8String(out);
  return out;
}

// Word separators for title: ASCII other than letters, digits and '_';
// beyond ASCII only white space (letters, digits and marks join words).
bool isSeparator(UChar32 c) {
  // This test also guards std::isalnum, which accepts only unsigned char values and EOF. Callers
  // must pass a valid, non-negative code point.
  if (c < 0x80) {
    return !(std::isalnum(c) || c == '_');
  }
  return u_isUWhiteSpace(c);
}

// The first letter of each word to title case; the rest is left as it is.
std::string title(const std::string& s) {
  std::string out;
  out.reserve(s.size());
  // True when the next code point begins a word. "foo-bar_baz" becomes "Foo-Bar_baz": '-' sets the
  // flag again, '_' does not.
  bool atStart = true;
  int32_t i = 0, n = static_cast<int32_t>(s.size());
  while (i < n) {
    int32_t start = i;
    UChar32 c;
    // U8_NEXT moves `i` past the sequence it read and sets `c` negative when the bytes are
    // ill-formed.
    U8_NEXT(s.data(), i, n, c);
    if (c < 0) {
      // Ill-formed bytes are copied unchanged and count as part of a word, so a letter right after
      // them is not capitalised.
      out.append(s, start, i - start);
      atStart = false;
      continue;
    }
    // u_totitle maps one code point to one code point, so unlike caseMap it leaves ß as it is.
    UChar32 m = atStart ? u_totitle(c) : c;
    char buf[4];
    int32_t len = 0;
    UBool err = false;
    U8_APPEND(buf, len, 4, m, err);
    (void)err;  // 4 bytes always hold one code point
    out.append(buf, len);
    atStart = isSeparator(c);
  }
  return out;
}

// Copies whole clusters from last to first, so an accent stays behind its base letter and CR LF
// stays in order. "ab\r\n" has boundaries {0, 1, 2, 4} and gives "\r\n", "b", "a". An empty string
// has the single boundary 0, and the loop does not run.
std::string strrev(const std::string& s) {
  auto b = GraphemeBoundaries(s);
  std::string out;
  out.reserve(s.size());
  for (size_t k = b.size() - 1; k > 0; k--) out.append(s, b[k - 1], b[k] - b[k - 1]);
  return out;
}

// Trailing "\n", "\r\n" and "\r", all of them.
std::string chomp(const std::string& s) {
  // Comparing bytes is enough, since neither character can occur inside a multi-byte UTF-8
  // sequence. The two may be mixed in any order: "a\n\r\n" gives "a".
  size_t end = s.size();
  while (end > 0 && (s[end - 1] == '\n' || s[end - 1] == '\r')) end--;
  return s.substr(0, end);
}

// Decodes forwards from the front, then backwards from the end. `start` and `end` move only once a
// whole code point has proved to be white space, so the cut does not fall inside a character.
std::string trimspace(const std::string& s) {
  int32_t n = static_cast<int32_t>(s.size());
  int32_t start = 0;
  while (start < n) {
    int32_t i = start;
    UChar32 c;
    U8_NEXT(s.data(), i, n, c);
    // Ill-formed bytes are not white space and stop the trimming.
    if (c < 0 || !u_isUWhiteSpace(c)) break;
    start = i;
  }
  int32_t end = n;
  // When the text is all white space, `start` has already reached `n`; this loop is skipped and
  // the result is "".
  while (end > start) {
    int32_t i = end;
    UChar32 c;
    // U8_PREV moves `i` back to the first byte of the preceding code point.
    U8_PREV(s.data(), 0, i, c);
    if (c < 0 || !u_isUWhiteSpace(c)) break;
    end = i;
  }
  return s.substr(start, end - start);
}

// substr(str, offset, length) over grapheme clusters. A negative offset
// counts from the end (clamped to the start); an offset past the end gives
// ""; a negative length means "to the end".
FuncResult<Value> substr(std::span<const Value> a, const Type&) {
  ASSIGN_OR_RETURN(auto offset, IntArg(a[1], 1, "offset"));
  ASSIGN_OR_RETURN(auto length, IntArg(a[2], 2, "length"));
  const std::string& s = a[0].AsString();
  auto b = GraphemeBoundaries(s);
  // There is one more boundary than there are clusters.
  int64_t count = static_cast<int64_t>(b.size()) - 1;
  // For "hello" with offset -3 and length 2, count is 5, from becomes 2 and to becomes 4, which
  // gives "ll".
  int64_t from = offset;
  if (from < 0) from = std::max<int64_t>(0, count + from);
  // Also covers the empty string, where count is 0. Past this point `from` is a valid cluster
  // index.
  if (from >= count) return StringVal("");
  // Comparing length with what remains, before adding, keeps from + length from overflowing when
  // length is close to the int64 maximum.
  int64_t to = length < 0 || length >= count - from ? count : from + length;
  // Turns cluster positions into byte offsets; `to` may equal count because the boundary list
  // includes the end of the string.
  return StringVal(std::string_view(s).substr(b[from], b[to] - b[from]));
}

// trim(str, cutset): code points of `cutset` removed from both ends.
FuncResult<Value> trim(std::span<const Value> a, const Type&) {
  const std::string& s = a[0].AsString();
  const std::string& cut = a[1].AsString();
  // The order and repetition of code points in `cut` make no difference: trimming "xxabyx" with
  // "xy" gives "ab". An empty cutset matches nothing and leaves the string whole.
  std::vector<UChar32> set;
  for (int32_t i = 0, n = static_cast<int32_t>(cut.size()); i < n;) {
    UChar32 c;
    U8_NEXT(cut.data(), i, n, c);
    set.push_back(c);
  }
  auto inSet = [&](UChar32 c) { return std::find(set.begin(), set.end(), c) != set.end(); };
  int32_t n = static_cast<int32_t>(s.size());
  int32_t start = 0;
  // Works by code point, not by cluster, so a combining mark listed in the cutset can be removed
  // without its base letter.
  while (start < n) {
    int32_t i = start;
    UChar32 c;
    U8_NEXT(s.data(), i, n, c);
    if (!inSet(c)) break;
    start = i;
  }
  int32_t end = n;
  while (end > start) {
    int32_t i = end;
    UChar32 c;
    U8_PREV(s.data(), 0, i, c);
    if (!inSet(c)) break;
    end = i;
  }
  return StringVal(std::string_view(s).substr(start, end - start));
}

// split(separator, str). An empty separator splits into grapheme clusters;
// an empty str gives one empty string.
FuncResult<Value> split(std::span<const Value> a, const Type&) {
  const std::string& sep = a[0].AsString();
  std::string_view s = a[1].AsString();
  std::vector<Value> out;
  if (sep.empty()) {
    auto b = GraphemeBoundaries(s);
    // The count is known from the boundaries, so the limit is checked before any element is built.
    if (b.size() - 1 > kMaxResultElements) return TooManyElements();
    for (size_t k = 1; k < b.size(); k++) out.push_back(StringVal(s.substr(b[k - 1], b[k] - b[k - 1])));
    // Reached when both arguments are empty: the only boundary is 0, there are no clusters, and
    // the list is empty. With a non-empty separator, an empty string gives one empty element
    // instead.
    if (out.empty()) return ListValEmpty(S());
    return ListVal(std::move(out));
  }
  size_t pos = 0;
  // Each separator found closes one piece, and whatever follows the last one is added even if
  // empty. Splitting "a,b," at "," gives "a", "b" and "".
  for (;;) {
    size_t f = s.find(sep, pos);
    if (f == std::string_view::npos) {
      out.push_back(StringVal(s.substr(pos)));
      break;
    }
    // A separator found here means at least two more pieces, this one and the tail, so the tail
    // added above needs no check of its own.
    if (out.size() + 1 >= kMaxResultElements) return TooManyElements();
    out.push_back(StringVal(s.substr(pos, f - pos)));
    // Resuming after the separator means matches do not overlap: "aaa" split at "aa" gives "" and
    // "a".
    pos = f + sep.size();
  }
  return ListVal(std::move(out));
}

// join(separator, lists...). Unknown elements make the whole result unknown;
// null elements are an error naming the list.
FuncResult<Value> join(std::span<const Value> a, const Type&) {
  // The lists are variadic and may be absent, so the minimum of one is checked here.
  if (a.size() < 2) return FunctionError::General("at least one list is required");
  const std::string& sep = a[0].AsString();
  std::string out;
  bool first = true;
  for (size_t i = 1; i < a.size(); i++) {
    // Restarts with each list, so an error names the element's place within its own list.
    int64_t j = 0;
    for (const Value& e : a[i].Elements()) {
      // Elements are examined in order, so whichever comes first, an unknown or a null, decides
      // the outcome.
      if (!e.IsKnown()) return UnknownVal(S()).RefineNotNull();
      if (e.IsNull()) {
        return FunctionError::Arg(static_cast<int>(i), "element " + Itoa(j) + " is null; cannot concatenate null values");
      }
      // Checked before appending, so `out` does not grow past kMaxResultBytes. The separator's
      // size is counted for the first element too.
      if (out.size() + sep.size() + e.AsString().size() > kMaxResultBytes) return ResultTooLong();
      // `first` carries over from list to list, so separators also join the lists and an empty
      // list adds none: ["a","b"], [] and ["c"] with "-" give "a-b-c". Testing out.empty() instead
      // would lose the separator after an empty first element, where ["", "a"] must give "-a".
      if (!first) out += sep;
      out += e.AsString();
      first = false;
      j++;
    }
  }
  return StringVal(out);
}

}  // namespace

// One-argument functions that cannot fail go through stringToString; the rest build their own
// parameter lists with Make or MakeVariadic.
void AddStringFunctions(FunctionTable& t) {
  t["chomp"] = stringToString("Removes one or more newline characters from the end of the given string.", chomp);
  t["lower"] = stringToString("Returns the given string with all Unicode letters translated to lowercase.",
                              [](const std::string& s) { return caseMap(s, false); });
  t["upper"] = stringToString("Returns the given string with all Unicode letters translated to uppercase.",
                              [](const std::string& s) { return caseMap(s, true); });
  t["title"] = stringToString("Replaces one letter after each non-letter and non-digit character with its "
                              "uppercase equivalent.",
                              title);
  t["strrev"] = stringToString("Returns the given string with all of its Unicode characters in reverse order.", strrev);
  t["trimspace"] = stringToString("Removes any consecutive space characters (as defined by Unicode) from the start "
                                  "and end of the given string.",
                                  trimspace);
  t["indent"] = Make(
      "Adds a given number of spaces after each newline character in the given string.",
      {Param("spaces", Type::Number(), 0, "Number of spaces to add after each newline character."),
       Param("str", S(), 0, "The string to transform.")},
      StaticReturnType(S()),
      [](std::span<const Value> a, const Type&) -> FuncResult<Value> {
        ASSIGN_OR_RETURN(auto n, IntArg(a[0], 0, "spaces"));
        if (n < 0) return FunctionError::Arg(0, "spaces must not be negative");
        // Bounded so that a policy cannot ask for gigabytes of padding.
        if (n > 1024) return FunctionError::Arg(0, "spaces must not be greater than 1024");
        // The newline is part of the padding, so each '\n' is replaced by one string. With 2
        // spaces, "a\nb" becomes "a\n  b": the first line is not indented, while empty lines and
        // the end of a text that closes with a newline do get spaces.
        std::string pad = "\n" + std::string(static_cast<size_t>(n), ' ');
        const std::string& s = a[1].AsString();
        std::string out;
        for (char c : s) {
          if (c == '\n') {
            out += pad;
          } else {
            out += c;
          }
        }
        return StringVal(out);
      },
      NotNull);
  t["substr"] = Make("Extracts a substring from the given string.",
                     {Param("str", S()), Param("offset", Type::Number()), Param("length", Type::Number())},
                     StaticReturnType(S()), substr, NotNull);
  t["trim"] = Make("Removes the specified set of characters from the start and end of the given string.",
                   {Param("str", S()), Param("cutset", S())}, StaticReturnType(S()), trim, NotNull);
  t["trimprefix"] = Make(
      "Removes the given prefix from the start of the given string, if present.",
      {Param("str", S()), Param("prefix", S())}, StaticReturnType(S()),
      [](std::span<const Value> a, const Type&) -> FuncResult<Value> {
        std::string_view s = a[0].AsString(), p = a[1].AsString();
        // Removes one occurrence at most: "aab" without the prefix "a" is "ab". An empty prefix
        // matches and removes nothing.
        if (s.starts_with(p)) s.remove_prefix(p.size());
        return StringVal(s);
      },
      NotNull);
  t["trimsuffix"] = Make(
      "Removes the given suffix from the end of the given string, if present.",
      {Param("str", S()), Param("suffix", S())}, StaticReturnType(S()),
      [](std::span<const Value> a, const Type&) -> FuncResult<Value> {
        std::string_view s = a[0].AsString(), p = a[1].AsString();
        // As with trimprefix, one occurrence goes at most, so "abb" without the suffix "b" is
        // "ab".
        if (s.ends_with(p)) s.remove_suffix(p.size());
        return StringVal(s);
      },
      NotNull);
  t["split"] = Make("Produces a list of one or more strings by splitting the given string at all instances of a "
                    "given separator substring.",
                    {Param("separator", S()), Param("str", S())}, StaticReturnType(Type::List(S())), split, NotNull);
  t["join"] = MakeVariadic("Concatenates together the string elements of one or more lists with a given separator.",
                           {Param("separator", S())}, Param("lists", Type::List(S())), StaticReturnType(S()), join,
                           NotNull);
}

}  // namespace stdlib::detail
