/*
 * Turns RFC 3339 text into an instant plus its offset and back, and reads and adds durations in
 * nanoseconds. Parsing walks the text once with a Reader cursor, checks the ranges, and converts
 * the calendar fields to seconds through a day count. Formatting goes the other way: ToCivil adds
 * the offset back and splits the local time into fields. Errors come back as message text, and the
 * cursor position decides which part of the input they quote.
 */
#include "stdlib/timestamp.h"

#include <cstdio>

#include "stdlib/funcs.h"

namespace stdlib {
namespace {

// Days since 1970-01-01 of a proleptic Gregorian date (H. Hinnant's algorithm).
int64_t daysFromCivil(int64_t y, int m, int d) {
  // Years run from March here, so January and February belong to the year before and a leap day
  // falls last.
  y -= m <= 2;
  // Division truncates toward zero, so negative years are shifted first to round down: y = -1
  // gives era -1 and yoe 399, keeping yoe within 0..399.
  int64_t era = (y >= 0 ? y : y - 399) / 400;
  int64_t yoe = y - era * 400;
  int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // A 400-year era has 146097 days, and 719468 moves day 0 to 1970-01-01. For that date y is 1969,
  // era 4, yoe 369, doy 306 and doe 135080, so 584388 + 135080 - 719468 = 0.
  return era * 146097 + doe - 719468;
}

// Inverse of daysFromCivil; the two must keep the same March-based year and the same 719468 shift.
void civilFromDays(int64_t z, int64_t& y, int& m, int& d) {
  z += 719468;
  int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  int64_t doe = z - era * 146097;
  // Takes the leap days out before dividing by 365; otherwise the last days of an era would land
  // in a year 400.
  int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  y = yoe + era * 400;
  int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  int64_t mp = (5 * doy + 2) / 153;
  d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  y += m <= 2;
}

// The month must already be within 1..12, since it indexes the table.
int daysIn(int64_t y, int m) {
  static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  return m == 2 && leap ? 29 : kDays[m - 1];
}

// Rounds toward negative infinity, where plain division would truncate: -1 over 86400 gives -1,
// not 0.
int64_t floorDiv(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

constexpr const char* kPrefix = "not a valid RFC3339 timestamp";

struct Reader {
  std::string_view s;
  size_t pos = 0;
  std::string_view rest() const { return s.substr(pos); }

  std::string cannotUse(const char* what) const {
    if (pos >= s.size()) return std::string(kPrefix) + ": end of string before " + what;
    return std::string(kPrefix) + ": cannot use " + detail::Quote(rest()) + " as " + what;
  }
  // n decimal digits as a number, or -1.
  int64_t digits(size_t n) {
    // A failed read leaves pos where it was, so cannotUse can quote the element from its first
    // character.
    if (pos + n > s.size()) return -1;
    int64_t v = 0;
    for (size_t i = 0; i < n; i++) {
      char c = s[pos + i];
      if (c < '0' || c > '9') return -1;
      v = v * 10 + (c - '0');
    }
    pos += n;
    return v;
  }
  bool sep(char c, std::string& err) {
    if (pos >= s.size()) {
      err = std::string(kPrefix) + ": end of string where " + detail::Quote(std::string(1, c)) + " is expected";
      return false;
    }
    if (s[pos] != c) {
      err = std::string(kPrefix) + ": found " + detail::Quote(rest()) + " where " + detail::Quote(std::string(1, c)) +
            " is expected";
      return false;
    }
    pos++;
    return true;
  }
};

}  // namespace

int Timestamp::Compare(const Timestamp& o) const {
  if (unixSeconds != o.unixSeconds) return unixSeconds < o.unixSeconds ? -1 : 1;
  if (nanos != o.nanos) return nanos < o.nanos ? -1 : 1;
  return 0;
}

// Syntax is read to the end before ranges are checked, so "2024-13-01" alone reports the missing
// 'T' and not the month. Each reader call relies on the one before having moved the cursor.
value::Expected<Timestamp, std::string> ParseTimestamp(std::string_view text) {
  Reader r{text};
  std::string err;
  int64_t year = r.digits(4);
  if (year < 0) return r.cannotUse("year");
  if (!r.sep('-', err)) return err;
  int64_t month = r.digits(2);
  if (month < 0) return r.cannotUse("month");
  if (!r.sep('-', err)) return err;
  int64_t day = r.digits(2);
  if (day < 0) return r.cannotUse("day of month");
  if (r.pos >= text.size() || text[r.pos] != 'T') {
    return std::string(kPrefix) + ": missing required time introducer 'T'";
  }
  r.pos++;
  int64_t hour = r.digits(2);
  if (hour < 0) return r.cannotUse("hour");
  if (!r.sep(':', err)) return err;
  int64_t minute = r.digits(2);
  if (minute < 0) return r.cannotUse("minute");
  if (!r.sep(':', err)) return err;
  int64_t second = r.digits(2);
  if (second < 0) return r.cannotUse("second");
  int64_t nanos = 0;
  if (r.pos < text.size() && text[r.pos] == '.') {
    size_t start = ++r.pos;
    // The first fraction digit is worth 100000000 ns, so ".5" gives 500000000. After nine digits
    // scale reaches 0 and further digits add nothing.
    int64_t scale = 100000000;
    while (r.pos < text.size() && text[r.pos] >= '0' && text[r.pos] <= '9') {
      nanos += (text[r.pos] - '0') * scale;  // digits beyond nanoseconds are dropped
      scale /= 10;
      r.pos++;
    }
    if (r.pos == start) {
      // Steps back onto the dot so that the message quotes it as well.
      r.pos = start - 1;
      return r.cannotUse("UTC offset");
    }
  }
  int32_t offset = 0;
  if (r.pos >= text.size()) return r.cannotUse("UTC offset");
  if (text[r.pos] == 'Z') {
    r.pos++;
  } else if (text[r.pos] == '+' || text[r.pos] == '-') {
    size_t signPos = r.pos;
    int sign = text[r.pos] == '-' ? -1 : 1;
    r.pos++;
    int64_t oh = r.digits(2);
    bool ok = oh >= 0 && r.pos < text.size() && text[r.pos] == ':';
    int64_t om = -1;
    if (ok) {
      r.pos++;
      om = r.digits(2);
    }
    if (!ok || om < 0) {
      // Goes back to the sign, so a partial offset such as "+1" is quoted whole.
      r.pos = signPos;
      return r.cannotUse("UTC offset");
    }
    if (oh > 24) return std::string(kPrefix) + ": time zone offset hour out of range";
    if (om > 59) return std::string(kPrefix) + ": time zone offset minute out of range";
    offset = static_cast<int32_t>(sign * (oh * 3600 + om * 60));
  } else {
    return r.cannotUse("UTC offset");
  }
  if (r.pos < text.size()) return std::string(kPrefix) + ": extra text: " + detail::Quote(r.rest());
  if (month < 1 || month > 12) return std::string(kPrefix) + ": month out of range";
  // Must follow the month check, because daysIn indexes its table with the month.
  if (day < 1 || day > daysIn(year, static_cast<int>(month))) return std::string(kPrefix) + ": day out of range";
  if (hour > 23) return std::string(kPrefix) + ": hour out of range";
  if (minute > 59) return std::string(kPrefix) + ": minute out of range";
  if (second > 59) return std::string(kPrefix) + ": second out of range";
  Timestamp t;
  // The fields are counted as if they were UTC and the offset is then taken off: 01:00:00+01:00
  // becomes 00:00:00Z.
  t.unixSeconds = daysFromCivil(year, static_cast<int>(month), static_cast<int>(day)) * 86400 + hour * 3600 +
                  minute * 60 + second - offset;
  t.nanos = static_cast<int32_t>(nanos);
  t.offsetSeconds = offset;
  return t;
}

CivilTime ToCivil(const Timestamp& t) {
  int64_t local = t.unixSeconds + t.offsetSeconds;
  // Rounding down keeps secs within 0..86399 before 1970 too: local -1 gives day -1 and second
  // 86399, which is 23:59:59.
  int64_t days = floorDiv(local, 86400);
  int64_t secs = local - days * 86400;
  CivilTime c{};
  civilFromDays(days, c.year, c.month, c.day);
  c.hour = static_cast<int>(secs / 3600);
  c.minute = static_cast<int>(secs / 60 % 60);
  c.second = static_cast<int>(secs % 60);
  int64_t wd = (days + 4) % 7;  // 1970-01-01 was a Thursday
  // The remainder is negative for days before -4: day -5 gives -1, which becomes 6, Saturday.
  c.weekday = static_cast<int>(wd < 0 ? wd + 7 : wd);
  return c;
}

std::string FormatRFC3339(const Timestamp& t) {
  CivilTime c = ToCivil(t);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04lld-%02d-%02dT%02d:%02d:%02d", static_cast<long long>(c.year), c.month, c.day,
                c.hour, c.minute, c.second);
  std::string out = buf;
  if (t.offsetSeconds == 0) return out + "Z";
  int32_t off = t.offsetSeconds;
  char sign = off < 0 ? '-' : '+';
  // The sign is kept apart because the hour part may be zero: -1800 must print as "-00:30".
  if (off < 0) off = -off;
  std::snprintf(buf, sizeof buf, "%c%02d:%02d", sign, off / 3600, off / 60 % 60);
  return out + buf;
}

// Sums number and unit pairs, so "1h30m" is 3600 s plus 1800 s. The sign is read once, at the
// front, and applies to the whole sum.
value::Expected<int64_t, std::string> ParseDuration(std::string_view text) {
  const std::string quoted = detail::Quote(text);
  const std::string invalid = "time: invalid duration " + quoted;
  std::string_view s = text;
  bool neg = false;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s == "0") return int64_t{0};
  if (s.empty()) return invalid;
  // Accumulated in unsigned so that exactly -2^63 ns fits.
  constexpr uint64_t kMax = uint64_t{1} << 63;
  uint64_t total = 0;
  while (!s.empty()) {
    if (!(s[0] == '.' || (s[0] >= '0' && s[0] <= '9'))) return invalid;
    uint64_t v = 0;
    size_t i = 0;
    for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; i++) {
      // Keeps v * 10 + 9 within 2^63, so the next digit cannot overflow.
      if (v > (kMax - 9) / 10) return invalid;
      v = v * 10 + static_cast<uint64_t>(s[i] - '0');
    }
    bool pre = i > 0;
    s.remove_prefix(i);
    uint64_t frac = 0, scale = 1;
    bool post = false;
    if (!s.empty() && s[0] == '.') {
      s.remove_prefix(1);
      size_t j = 0;
      for (; j < s.size() && s[j] >= '0' && s[j] <= '9'; j++) {
        if (scale < uint64_t{1000000000000000000}) {  // further digits cannot matter
          frac = frac * 10 + static_cast<uint64_t>(s[j] - '0');
          scale *= 10;
        }
      }
      post = j > 0;
      s.remove_prefix(j);
    }
    // Digits on one side of the dot are enough: "1.s" and ".5s" pass, ".s" does not.
    if (!pre && !post) return invalid;
    size_t u = 0;
    while (u < s.size() && s[u] != '.' && !(s[u] >= '0' && s[u] <= '9')) u++;
    if (u == 0) return "time: missing unit in duration " + quoted;
    std::string_view unitName = s.substr(0, u);
    s.remove_prefix(u);
    uint64_t unit;
    if (unitName == "ns") unit = 1;
    else if (unitName == "us" || unitName == "\u00b5s" || unitName == "\u03bcs") unit = 1000;
    else if (unitName == "ms") unit = 1000000;
    else if (unitName == "s") unit = 1000000000;
    else if (unitName == "m") unit = 60ull * 1000000000;
    else if (unitName == "h") unit = 3600ull * 1000000000;
    else return "time: unknown unit " + detail::Quote(unitName) + " in duration " + quoted;
    // Tests by division because the product could wrap. For hours the limit is 2562047, so
    // "3000000h" stops here.
    if (v > kMax / unit) return invalid;
    v *= unit;
    if (frac > 0) {
      // frac/scale of a unit, without overflow: unit <= 3.6e12, frac < 1e18.
      long double part = static_cast<long double>(frac) * static_cast<long double>(unit) / static_cast<long double>(scale);
      // The cast drops any part of a nanosecond. For "1.5h" frac is 5 and scale 10, adding
      // 1800000000000 to the 3600000000000 already in v.
      v += static_cast<uint64_t>(part);
      if (v > kMax) return invalid;
    }
    total += v;
    if (total > kMax) return invalid;
  }
  // The positive range ends one short of the negative one, so 2^63 itself is accepted only with a
  // minus sign.
  if (!neg && total > kMax - 1) return invalid;
  // Negating while unsigned avoids the signed overflow that 2^63 would cause.
  return neg ? static_cast<int64_t>(0 - total) : static_cast<int64_t>(total);
}

Timestamp AddDuration(const Timestamp& t, int64_t nanos) {
  Timestamp r = t;
  r.unixSeconds += nanos / 1000000000;
  // The remainder takes the sign of the duration, so with t.nanos in 0..999999999 the sum is off
  // by at most one second and a single carry is enough. Adding -1 ns to nanos 0 gives 999999999
  // and one second less.
  int64_t n = static_cast<int64_t>(t.nanos) + nanos % 1000000000;
  if (n < 0) {
    n += 1000000000;
    r.unixSeconds--;
  } else if (n >= 1000000000) {
    n -= 1000000000;
    r.unixSeconds++;
  }
  r.nanos = static_cast<int32_t>(n);
  return r;
}

}  // namespace stdlib
