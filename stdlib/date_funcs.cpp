// formatdate and timeadd over RFC 3339 timestamps.
//
// formatdate's format: runs of one letter are verbs, text in single quotes is
// literal ('' is a quote), any other character is literal.
//   YYYY 2006  YY 06  MMMM January  MMM Jan  MM 01  M 1  DD 02  D 2
//   EEEE Monday  EEE Mon  hh 15  h 15 (24-hour)  HH 03  H 3 (12-hour)
//   AA PM  aa pm  mm 04  m 4  ss 05  s 5
//   ZZZZZ -07:00  ZZZZ -0700  ZZZ UTC or -0700  Z Z or -07:00
// Any other run of letters is an error, so that a typo is not printed as text.
#include <cstdio>

#include "stdlib/funcs.h"
#include "stdlib/timestamp.h"

namespace stdlib::detail {
namespace {

// Indexed by month - 1 and so relies on months running 1 to 12. The three-letter forms are cut
// from these names ("September" gives "Sep"), so the first three letters of an entry matter too.
const char* const kMonths[] = {"January", "February", "March",     "April",   "May",      "June",
                               "July",    "August",   "September", "October", "November", "December"};
// Indexed directly by weekday, with 0 as Sunday, so the order must match that numbering.
const char* const kDays[] = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};

// Pads to at least two digits and never cuts: 7 gives "07", 123 stays "123". The cast makes the
// argument match %lld whatever type int64_t is on the platform.
std::string pad2(int64_t v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%02lld", static_cast<long long>(v));
  return buf;
}

// The sign is taken off first so that the divisions work on a non-negative number. For -12600:
// sign '-', 12600 / 3600 = 3 and 12600 / 60 % 60 = 30, giving "-03:30" or "-0330". Seconds left
// over in the offset are dropped.
std::string offsetText(int32_t off, bool colon) {
  char sign = off < 0 ? '-' : '+';
  if (off < 0) off = -off;
  return std::string(1, sign) + pad2(off / 3600) + (colon ? ":" : "") + pad2(off / 60 % 60);
}

// The index 0 is the position of the format string among formatdate's arguments.
FunctionError badVerb(const std::string& tok, const std::string& why) {
  return FunctionError::Arg(0, "invalid date format verb " + Quote(tok) + ": " + why);
}

// ASCII only and independent of the locale. The bytes of a multi-byte UTF-8 character are
// therefore not letters, and formatDate copies them through one by one.
bool isLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Walks the format once. Each branch must move i past what it consumed before the next pass. An
// error return drops the text built so far.
FuncResult<std::string> formatDate(std::string_view f, const Timestamp& ts) {
  CivilTime c = ToCivil(ts);
  std::string out;
  for (size_t i = 0; i < f.size();) {
    char ch = f[i];
    if (ch == '\'') {
      // Quoted literal; '' inside (or on its own) is one quote.
      size_t j = i + 1;
      if (j < f.size() && f[j] == '\'') {
        out += '\'';
        i = j + 1;
        continue;
      }
      for (;;) {
        if (j >= f.size()) return FunctionError::Arg(0, "unterminated literal '");
        if (f[j] == '\'') {
          // A doubled quote adds one quote and the literal goes on; a lone one closes it. So
          // 'o''clock' in the format prints o'clock.
          if (j + 1 < f.size() && f[j + 1] == '\'') {
            out += '\'';
            j += 2;
            continue;
          }
          break;
        }
        out += f[j++];
      }
      i = j + 1;
      continue;
    }
    if (!isLetter(ch)) {
      out += ch;
      i++;
      continue;
    }
    // The run is taken greedily and ends where the letter changes: "YYYYMM" splits into "YYYY" and
    // "MM", while "MMMMM" is one run of five and an error, not "MMMM" plus "M".
    size_t j = i;
    while (j < f.size() && f[j] == ch) j++;
    std::string tok(f.substr(i, j - i));
    size_t n = tok.size();
    i = j;
    // Hours 0 and 12 both show as 12, and 13 shows as 1.
    int hour12 = c.hour % 12 == 0 ? 12 : c.hour % 12;
    switch (ch) {
      case 'Y':
        if (n == 4) {
          char buf[32];
          std::snprintf(buf, sizeof buf, "%04lld", static_cast<long long>(c.year));
          out += buf;
        } else if (n == 2) {
          // The remainder in C++ keeps the sign of the year, so 100 is added to bring it into 0 to
          // 99: year -1 gives -1, then 99. Year 2006 gives 6, printed "06".
          out += pad2(((c.year % 100) + 100) % 100);
        } else {
          return badVerb(tok, "year must either be \"YY\" or \"YYYY\"");
        }
        break;
      case 'M':
        if (n == 4) out += kMonths[c.month - 1];
        else if (n == 3) out += std::string(kMonths[c.month - 1]).substr(0, 3);
        else if (n == 2) out += pad2(c.month);
        else if (n == 1) out += std::to_string(c.month);
        else return badVerb(tok, "month must be \"M\", \"MM\", \"MMM\", or \"MMMM\"");
        break;
      case 'D':
        if (n == 2) out += pad2(c.day);
        else if (n == 1) out += std::to_string(c.day);
        else return badVerb(tok, "day of month must either be \"D\" or \"DD\"");
        break;
      case 'E':
        if (n == 4) out += kDays[c.weekday];
        else if (n == 3) out += std::string(kDays[c.weekday]).substr(0, 3);
        else return badVerb(tok, "day of week must either be \"EEE\" or \"EEEE\"");
        break;
      case 'h':
        if (n == 2) out += pad2(c.hour);
        else if (n == 1) out += std::to_string(c.hour);
        else return badVerb(tok, "24-hour must either be \"h\" or \"hh\"");
        break;
      case 'H':
        if (n == 2) out += pad2(hour12);
        else if (n == 1) out += std::to_string(hour12);
        else return badVerb(tok, "12-hour must either be \"H\" or \"HH\"");
        break;
      case 'A':
      case 'a':
        // Both cases share the length check; the letter then picks upper or lower case. Hour 0
        // counts as AM and hour 12 as PM.
        if (n != 2) return badVerb(tok, "must be \"AA\" or \"aa\"");
        out += c.hour < 12 ? (ch == 'A' ? "AM" : "am") : (ch == 'A' ? "PM" : "pm");
        break;
      case 'm':
        if (n == 2) out += pad2(c.minute);
        else if (n == 1) out += std::to_string(c.minute);
        else return badVerb(tok, "minute must either be \"m\" or \"mm\"");
        break;
      case 's':
        if (n == 2) out += pad2(c.second);
        else if (n == 1) out += std::to_string(c.second);
        else return badVerb(tok, "second must either be \"s\" or \"ss\"");
        break;
      case 'Z':
        // Only the forms with one and three letters have a special text for a zero offset; the
        // other two print "+00:00" and "+0000".
        if (n == 5) out += offsetText(ts.offsetSeconds, true);
        else if (n == 4) out += offsetText(ts.offsetSeconds, false);
        else if (n == 3) out += ts.offsetSeconds == 0 ? "UTC" : offsetText(ts.offsetSeconds, false);
        else if (n == 1) out += ts.offsetSeconds == 0 ? "Z" : offsetText(ts.offsetSeconds, true);
        else return badVerb(tok, "timezone must be Z, ZZZZ, or ZZZZZ");
        break;
      default:
        // Reached by letters that have no verb at all. The T in "YYYY-MM-DDThh" ends up here, so
        // it has to be written in quotes as 'T'.
        return badVerb(tok, "unsupported verb");
    }
  }
  return out;
}

// The index is the caller's position for the timestamp, 1 in formatdate and 0 in timeadd, so that
// a parse error points at the right argument.
FuncResult<Timestamp> timestampArg(const Value& v, int index) {
  auto t = ParseTimestamp(v.AsString());
  if (!t.ok()) return FunctionError::Arg(index, t.error());
  return *t;
}

}  // namespace

void AddDateFunctions(FunctionTable& t) {
  t["formatdate"] = Make(
      "Formats a timestamp given in RFC 3339 syntax into another timestamp in some other machine-oriented time "
      "syntax, as described in the format string.",
      {Param("format", Type::String()), Param("time", Type::String())}, StaticReturnType(Type::String()),
      [](std::span<const Value> a, const Type&) -> FuncResult<Value> {
        // The timestamp is parsed before the format is looked at, so if both are bad the error is
        // about argument 1.
        ASSIGN_OR_RETURN(auto ts, timestampArg(a[1], 1));
        ASSIGN_OR_RETURN(auto s, formatDate(a[0].AsString(), ts));
        return StringVal(s);
      },
      NotNull);
  t["timeadd"] = Make(
      "Adds the duration represented by the given duration string to the given RFC 3339 timestamp string, "
      "returning another RFC 3339 timestamp.",
      {Param("timestamp", Type::String()), Param("duration", Type::String())}, StaticReturnType(Type::String()),
      [](std::span<const Value> a, const Type&) -> FuncResult<Value> {
        ASSIGN_OR_RETURN(auto ts, timestampArg(a[0], 0));
        auto d = ParseDuration(a[1].AsString());
        if (!d.ok()) return FunctionError::Arg(1, d.error());
        return StringVal(FormatRFC3339(AddDuration(ts, *d)));
      },
      NotNull);
}

}  // namespace stdlib::detail
