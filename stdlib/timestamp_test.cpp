/*
 * Covers timestamp parsing, instants, formatting and durations directly, then formatdate and
 * timeadd through RunCases. The parser tables compare whole error messages, so they also fix how
 * much of the input is quoted and which error wins. The last test shows the same messages reaching
 * the caller behind an argument number.
 */
#include "stdlib/timestamp.h"

#include <gtest/gtest.h>

#include "stdlib/stdlib_test_util.h"

namespace stdlib {
namespace {
using namespace testing;

TEST(TimestampTest, ParseMessages) {
  struct Case {
    const char* in;
    const char* err;  // "" when valid
  };
  // Most rows stop the reader at a different element; the later ones are well formed but out of
  // range. "2024-1-01" fails at the month because exactly two digits are read, and the quote
  // starts at that element.
  const Case cases[] = {
      {"2024-02-29T23:59:59Z", ""},
      {"2024-01-01T01:00:00.123456789+01:00", ""},
      {"", "not a valid RFC3339 timestamp: end of string before year"},
      {"24-01-01T00:00:00Z", "not a valid RFC3339 timestamp: cannot use \"24-01-01T00:00:00Z\" as year"},
      {"2024", "not a valid RFC3339 timestamp: end of string where \"-\" is expected"},
      {"2024/01/01", "not a valid RFC3339 timestamp: found \"/01/01\" where \"-\" is expected"},
      {"2024-1-01T00:00:00Z", "not a valid RFC3339 timestamp: cannot use \"1-01T00:00:00Z\" as month"},
      {"2024-01-xxT00:00:00Z", "not a valid RFC3339 timestamp: cannot use \"xxT00:00:00Z\" as day of month"},
      {"2024-01-01t00:00:00Z", "not a valid RFC3339 timestamp: missing required time introducer 'T'"},
      {"2024-01-01", "not a valid RFC3339 timestamp: missing required time introducer 'T'"},
      {"2024-01-01T", "not a valid RFC3339 timestamp: end of string before hour"},
      {"2024-01-01T10:00", "not a valid RFC3339 timestamp: end of string where \":\" is expected"},
      {"2024-01-01T10:00:00", "not a valid RFC3339 timestamp: end of string before UTC offset"},
      {"2024-01-01T10:00:00+1", "not a valid RFC3339 timestamp: cannot use \"+1\" as UTC offset"},
      {"2024-13-01T00:00:00Z", "not a valid RFC3339 timestamp: month out of range"},
      {"2023-02-29T00:00:00Z", "not a valid RFC3339 timestamp: day out of range"},
      {"2024-01-01T24:00:00Z", "not a valid RFC3339 timestamp: hour out of range"},
      {"2024-01-01T00:00:00Zjunk", "not a valid RFC3339 timestamp: extra text: \"junk\""},
  };
  for (const Case& c : cases) {
    auto t = ParseTimestamp(c.in);
    // Success is turned into "", so an unexpected success and an unexpected error both show up as
    // a text mismatch.
    EXPECT_EQ(t.ok() ? "" : t.error(), c.err) << c.in;
  }
}

TEST(TimestampTest, InstantsAndFormatting) {
  auto a = ParseTimestamp("2024-01-01T00:00:00Z");
  auto b = ParseTimestamp("2024-01-01T01:00:00+01:00");
  // Stops the test here, since the lines below dereference both results.
  ASSERT_TRUE(a.ok() && b.ok());
  // The texts differ by an hour and so do the offsets, which makes the instants equal.
  EXPECT_EQ(a->Compare(*b), 0);
  // 19723 days of 86400 seconds.
  EXPECT_EQ(a->unixSeconds, 1704067200);
  EXPECT_EQ(FormatRFC3339(*b), "2024-01-01T01:00:00+01:00");
  // The instant is 1799 seconds after the epoch but the local time is one second before it, so
  // this needs ToCivil to round down. It also needs the minus sign to survive an hour part of 00.
  auto old = ParseTimestamp("1969-12-31T23:59:59-00:30");
  ASSERT_TRUE(old.ok());
  EXPECT_EQ(FormatRFC3339(*old), "1969-12-31T23:59:59-00:30");
}

TEST(TimestampTest, Durations) {
  struct Case {
    const char* in;
    int64_t nanos;
    const char* err;
  };
  // "2h45m10.5s" is 7200 + 2700 + 10.5 = 9910.5 seconds. "3000000h" is about 1.08e19 ns, beyond
  // the 2^63 limit of about 9.22e18. Both spellings of microseconds must give the same value.
  const Case cases[] = {
      {"1h30m", 5400000000000, ""},
      {"-10s", -10000000000, ""},
      {"1.5h", 5400000000000, ""},
      {"300ms", 300000000, ""},
      {"1us", 1000, ""},
      {"1\u00b5s", 1000, ""},
      {"2h45m10.5s", 9910500000000, ""},
      {"0", 0, ""},
      {"", 0, "time: invalid duration \"\""},
      {"1", 0, "time: missing unit in duration \"1\""},
      {"1d", 0, "time: unknown unit \"d\" in duration \"1d\""},
      {".s", 0, "time: invalid duration \".s\""},
      {"3000000h", 0, "time: invalid duration \"3000000h\""},
  };
  for (const Case& c : cases) {
    auto d = ParseDuration(c.in);
    // An empty err marks a valid row; for the others, "ok" stands in for a missing error so that
    // the mismatch is readable.
    if (*c.err) {
      EXPECT_EQ(d.ok() ? "ok" : d.error(), c.err) << c.in;
    } else {
      ASSERT_TRUE(d.ok()) << c.in << ": " << d.error();
      EXPECT_EQ(*d, c.nanos) << c.in;
    }
  }
}

TEST(DateFunctionsTest, FormatDateAndTimeAdd) {
  Value t = S("2018-01-02T23:12:01-08:00");
  // Lower-case h is the 24-hour clock and upper-case H the 12-hour one: 23:12 gives "23" for hh
  // and "11" for HH. ZZZ writes "UTC" for a zero offset but "-0800" otherwise. Within or outside
  // quotes, '' stands for one quote mark. In timeadd, -25h crosses two midnights backwards from
  // 00:00 and keeps +02:00, and the .5 s plus 500 ms row carries into the next second.
  RunCases({
      {"formatdate", {S("DD MMM YYYY hh:mm ZZZ"), t}, S("02 Jan 2018 23:12 -0800")},
      {"formatdate", {S("EEEE, MMMM D, YY"), t}, S("Tuesday, January 2, 18")},
      {"formatdate", {S("H:m:s AA aa HH"), t}, S("11:12:1 PM pm 11")},
      {"formatdate", {S("ZZZZZ|Z|ZZZ"), S("2018-01-02T03:04:05Z")}, S("+00:00|Z|UTC")},
      {"formatdate", {S("'Today is' EEE 'it''s' M/D"), t}, S("Today is Tue it's 1/2")},
      {"formatdate", {S("h'' hh"), S("2018-01-02T03:04:05Z")}, S("3' 03")},
      Err("formatdate", {S("YYY"), t}, "arg 0: invalid date format verb \"YYY\": year must either be \"YY\" or \"YYYY\""),
      Err("formatdate", {S("DD Q"), t}, "arg 0: invalid date format verb \"Q\": unsupported verb"),
      Err("formatdate", {S("'abc"), t}, "arg 0: unterminated literal '"),
      Err("formatdate", {S("YYYY"), S("2018-01-02")},
          "arg 1: not a valid RFC3339 timestamp: missing required time introducer 'T'"),
      {"timeadd", {S("2017-11-22T00:00:00Z"), S("10m")}, S("2017-11-22T00:10:00Z")},
      {"timeadd", {S("2017-11-22T00:00:00+02:00"), S("-25h")}, S("2017-11-20T23:00:00+02:00")},
      {"timeadd", {S("2017-11-22T00:00:00.5Z"), S("500ms")}, S("2017-11-22T00:00:01Z")},
      {"timeadd", {S("2024-02-28T12:00:00Z"), S("24h")}, S("2024-02-29T12:00:00Z")},
      Err("timeadd", {S("2017-11-22T00:00:00Z"), S("1y")}, "arg 1: time: unknown unit \"y\" in duration \"1y\""),
      Err("timeadd", {S("yesterday"), S("1h")}, "arg 0: not a valid RFC3339 timestamp: cannot use \"yesterday\" as year"),
  });
}

}  // namespace
}  // namespace stdlib
