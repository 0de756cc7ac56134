/*
 * Checks the timestamp parser and the UTC formatter against fixed examples. Two table tests feed
 * strings to parseTimestamp, one comparing seconds and nanoseconds for accepted input, the other
 * the full error text for rejected input. A last test formats an instant and parses the text back,
 * so parser and formatter are held to the same notation.
 */
#include "policy/lang/timestamp.h"

#include <gtest/gtest.h>

namespace lang {
namespace {

TEST(ParseTimestampTest, ReadsInstantsWithOffsetsAndFractions) {
  struct Case {
    std::string_view in;
    int64_t seconds;
    int32_t nanos;
  } cases[] = {
      {"1970-01-01T00:00:00Z", 0, 0},
      {"2024-01-01T00:00:00Z", 1704067200, 0},
      {"2024-01-01T01:00:00+01:00", 1704067200, 0},
      {"2023-12-31T19:30:00-04:30", 1704067200, 0},
      {"2024-02-29T12:00:00.5Z", 1709208000, 500000000},
      {"2024-02-29T12:00:00.123456789123Z", 1709208000, 123456789},
      {"1969-12-31T23:59:59Z", -1, 0},
  };
  for (const Case& c : cases) {
    auto got = parseTimestamp(c.in);
    // Fatal on purpose: the lines below dereference the result, which holds a value only when ok.
    ASSERT_TRUE(got.ok()) << c.in << ": " << got.status().message();
    EXPECT_EQ(got->unixSeconds, c.seconds) << c.in;
    EXPECT_EQ(got->nanos, c.nanos) << c.in;
  }
}

// Messages are compared whole, so any change of wording shows up here. The quoted part is the
// entire unread rest: "2024/01/01" stops after the year and reports "/01/01".
TEST(ParseTimestampTest, NamesTheElementWhereReadingStopped) {
  struct Case {
    std::string_view in, want;
  } cases[] = {
      {"", "not a valid RFC3339 timestamp: end of string before year"},
      {"24-01-01T00:00:00Z", "not a valid RFC3339 timestamp: cannot use \"24-01-01T00:00:00Z\" as year"},
      {"2024", "not a valid RFC3339 timestamp: end of string where \"-\" is expected"},
      {"2024/01/01", "not a valid RFC3339 timestamp: found \"/01/01\" where \"-\" is expected"},
      {"2024-1-01T00:00:00Z", "not a valid RFC3339 timestamp: cannot use \"1-01T00:00:00Z\" as month"},
      {"2024-01-", "not a valid RFC3339 timestamp: end of string before day of month"},
      {"2024-01-01t00:00:00Z", "not a valid RFC3339 timestamp: missing required time introducer 'T'"},
      {"2024-01-01", "not a valid RFC3339 timestamp: missing required time introducer 'T'"},
      {"2024-01-01 00:00:00Z", "not a valid RFC3339 timestamp: missing required time introducer 'T'"},
      {"2024-01-01Tx", "not a valid RFC3339 timestamp: cannot use \"x\" as hour"},
      {"2024-01-01T00", "not a valid RFC3339 timestamp: end of string where \":\" is expected"},
      {"2024-01-01T00:", "not a valid RFC3339 timestamp: end of string before minute"},
      {"2024-01-01T00:00:5Z", "not a valid RFC3339 timestamp: cannot use \"5Z\" as second"},
      {"2024-01-01T00:00:00", "not a valid RFC3339 timestamp: end of string before UTC offset"},
      {"2024-01-01T00:00:00z", "not a valid RFC3339 timestamp: cannot use \"z\" as UTC offset"},
      {"2024-01-01T00:00:00+0100", "not a valid RFC3339 timestamp: cannot use \"+0100\" as UTC offset"},
      {"2024-01-01T00:00:00.Z", "not a valid RFC3339 timestamp: cannot use \".Z\" as UTC offset"},
      {"2024-13-01T00:00:00Z", "not a valid RFC3339 timestamp: month out of range"},
      {"2024-01-01T24:00:00Z", "not a valid RFC3339 timestamp: hour out of range"},
      {"2024-01-01T00:60:00Z", "not a valid RFC3339 timestamp: minute out of range"},
      {"2024-01-01T00:00:60Z", "not a valid RFC3339 timestamp: second out of range"},
      {"2024-01-01T00:00:00+25:00", "not a valid RFC3339 timestamp: time zone offset hour out of range"},
      {"2023-02-29T00:00:00Z", "not a valid RFC3339 timestamp: day out of range"},
      {"2024-04-31T00:00:00Z", "not a valid RFC3339 timestamp: day out of range"},
      {"2024-01-01T00:00:00Z trailing", "not a valid RFC3339 timestamp: extra text: \" trailing\""},
      // Extra text is found before the day is checked.
      {"2024-02-30T00:00:00Zx", "not a valid RFC3339 timestamp: extra text: \"x\""},
  };
  for (const Case& c : cases) {
    auto got = parseTimestamp(c.in);
    // An accepted input has no error message to compare, so the row is reported and the loop goes
    // on to the next one.
    if (got.ok()) {
      ADD_FAILURE() << c.in << " was accepted";
      continue;
    }
    EXPECT_EQ(got.status().message(), c.want) << c.in;
  }
}

TEST(FormatTimestampUTCTest, WholeSecondsWithZ) {
  using namespace std::chrono;
  // The extra 987 ms must vanish from the text, not round it up to :06.
  const auto t = system_clock::time_point(seconds(1767323045)) + milliseconds(987);
  EXPECT_EQ(FormatTimestampUTC(t), "2026-01-02T03:04:05Z");
  auto back = parseTimestamp(FormatTimestampUTC(t));
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(back->unixSeconds, 1767323045);
}

}  // namespace
}  // namespace lang
