#include "policy/lang/timestamp.h"

#include <ctime>

#include "policy/configs/versions_messages.h"
#include "policy/lang/messages.h"

namespace lang {
namespace {

using configs::messages::Format;
using configs::messages::Quote;

enum class Element { kYear, kMonth, kDay, kHour, kMinute, kSecond, kOffset };

std::string_view elementName(Element e) {
  switch (e) {
    case Element::kYear: return "year";
    case Element::kMonth: return "month";
    case Element::kDay: return "day of month";
    case Element::kHour: return "hour";
    case Element::kMinute: return "minute";
    case Element::kSecond: return "second";
    case Element::kOffset: return "UTC offset";
  }
  return "timestamp segment";
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

bool isLeap(int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int daysIn(int month, int64_t year) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month == 2 && isLeap(year)) return 29;
  return kDays[month - 1];
}

// Days since 1970-01-01 of a proleptic Gregorian date (Howard Hinnant's algorithm).
int64_t daysFromCivil(int64_t y, int m, int d) {
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

// Reads the timestamp left to right; `rest` is always the unread input.
class Reader {
 public:
  explicit Reader(std::string_view text) : rest_(text) {}

  std::string_view rest() const { return rest_; }

  // A fixed count of digits for `e`.
  bool number(int digits, int64_t& out) {
    if (rest_.size() < static_cast<size_t>(digits)) return false;
    int64_t n = 0;
    for (int i = 0; i < digits; i++) {
      if (!isDigit(rest_[i])) return false;
      n = n * 10 + (rest_[i] - '0');
    }
    rest_.remove_prefix(digits);
    out = n;
    return true;
  }

  bool literal(char c) {
    if (rest_.empty() || rest_[0] != c) return false;
    rest_.remove_prefix(1);
    return true;
  }

  // "." and at least one digit; returns the nanoseconds (digits past the
  // ninth are read and dropped).
  int32_t fraction() {
    if (rest_.size() < 2 || rest_[0] != '.' || !isDigit(rest_[1])) return 0;
    size_t n = 1;
    int32_t nanos = 0;
    int scale = 0;
    while (n < rest_.size() && isDigit(rest_[n])) {
      if (scale < 9) {
        nanos = nanos * 10 + (rest_[n] - '0');
        scale++;
      }
      n++;
    }
    for (; scale < 9; scale++) nanos *= 10;
    rest_.remove_prefix(n);
    return nanos;
  }

 private:
  std::string_view rest_;
};

common::Status badElement(Element e, std::string_view rest) {
  if (rest.empty()) return common::Status::Error(Format(msg::kTimeEndBefore, {elementName(e)}));
  return common::Status::Error(Format(msg::kTimeCannotUse, {rest, elementName(e)}));
}

common::Status badSeparator(char sep, std::string_view rest) {
  const std::string_view s(&sep, 1);
  if (rest.empty()) return common::Status::Error(Format(msg::kTimeEndWhereExpected, {s}));
  return common::Status::Error(Format(msg::kTimeFoundWhereExpected, {rest, s}));
}

common::Status outOfRange(std::string_view what) {
  return common::Status::Error(std::string(msg::kTimeInvalid) + ": " + std::string(what) + " out of range");
}

}  // namespace

common::Result<Timestamp> parseTimestamp(std::string_view text) {
  Reader r(text);
  int64_t year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;

  if (!r.number(4, year)) return badElement(Element::kYear, r.rest());
  if (!r.literal('-')) return badSeparator('-', r.rest());
  if (!r.number(2, month)) return badElement(Element::kMonth, r.rest());
  if (month < 1 || month > 12) return outOfRange("month");
  if (!r.literal('-')) return badSeparator('-', r.rest());
  if (!r.number(2, day)) return badElement(Element::kDay, r.rest());
  if (!r.literal('T')) return common::Status::Error(std::string(msg::kTimeMissingT));
  if (!r.number(2, hour)) return badElement(Element::kHour, r.rest());
  if (hour > 23) return outOfRange("hour");
  if (!r.literal(':')) return badSeparator(':', r.rest());
  if (!r.number(2, minute)) return badElement(Element::kMinute, r.rest());
  if (minute > 59) return outOfRange("minute");
  if (!r.literal(':')) return badSeparator(':', r.rest());
  if (!r.number(2, second)) return badElement(Element::kSecond, r.rest());
  if (second > 59) return outOfRange("second");
  const int32_t nanos = r.fraction();

  int64_t offset = 0;  // seconds east of UTC
  if (!r.literal('Z')) {
    const std::string_view at = r.rest();
    if (at.size() < 6 || (at[0] != '+' && at[0] != '-') || at[3] != ':') {
      return badElement(Element::kOffset, at);
    }
    Reader o(at.substr(1));
    int64_t oh = 0, om = 0;
    if (!o.number(2, oh) || !o.literal(':') || !o.number(2, om)) return badElement(Element::kOffset, at);
    if (oh > 23) return outOfRange("time zone offset hour");
    if (om > 59) return outOfRange("time zone offset minute");
    offset = (oh * 3600 + om * 60) * (at[0] == '-' ? -1 : 1);
    r = Reader(at.substr(6));
  }
  if (!r.rest().empty()) {
    return common::Status::Error(std::string(msg::kTimeInvalid) + ": extra text: " + Quote(r.rest()));
  }
  if (day < 1 || day > daysIn(static_cast<int>(month), year)) return outOfRange("day");

  Timestamp ts;
  ts.seconds = daysFromCivil(year, static_cast<int>(month), static_cast<int>(day)) * 86400 + hour * 3600 +
               minute * 60 + second - offset;
  ts.nanos = nanos;
  return ts;
}

std::string FormatTimestampUTC(std::chrono::system_clock::time_point t) {
  const std::time_t secs = std::chrono::system_clock::to_time_t(
      std::chrono::time_point_cast<std::chrono::seconds>(t));
  std::tm tm{};
  gmtime_r(&secs, &tm);
  char buf[64];
  const size_t n = std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return std::string(buf, n);
}

}  // namespace lang
