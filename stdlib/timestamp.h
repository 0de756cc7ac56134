// RFC 3339 timestamps and Go-style durations: parsing with precise messages,
// formatting, and adding. Used by formatdate/timeadd and core::timecmp/core::timestamp.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "value/value_errors.h"

namespace stdlib {

// An instant with the UTC offset it was written with.
struct Timestamp {
  int64_t unixSeconds = 0;   // seconds since 1970-01-01T00:00:00Z
  int32_t nanos = 0;         // 0 .. 999999999
  int32_t offsetSeconds = 0; // east of UTC

  // -1, 0, 1 comparing the instants (offsets taken into account).
  int Compare(const Timestamp& o) const;
};

// Parses exactly the RFC 3339 form YYYY-MM-DDTHH:MM:SS[.fraction](Z|+hh:mm|-hh:mm).
// Messages begin with "not a valid RFC3339 timestamp" and name the element
// at which reading stopped ("cannot use \"x\" as month", "end of string
// before hour", "missing required time introducer 'T'", ...) or the reason
// (": month out of range", ": extra text: \"x\"").
value::Expected<Timestamp, std::string> ParseTimestamp(std::string_view text);

// RFC 3339 text with whole seconds in the timestamp's own offset ("Z" for a
// zero offset): 2026-01-02T03:04:05Z, 2026-01-02T05:04:05+02:00.
std::string FormatRFC3339(const Timestamp& t);

// A duration such as "1h30m", "-10s", "1.5h", "300ms" (units ns, us, µs, ms,
// s, m, h; "0" alone needs no unit), in nanoseconds. Messages:
// time: invalid duration "x", time: missing unit in duration "1",
// time: unknown unit "d" in duration "1d".
value::Expected<int64_t, std::string> ParseDuration(std::string_view text);

// `t` moved by `nanos`; the offset is kept.
Timestamp AddDuration(const Timestamp& t, int64_t nanos);

// Calendar fields of a timestamp in its own offset.
struct CivilTime {
  int64_t year;
  int month, day, hour, minute, second;
  int weekday;  // 0 = Sunday
};
CivilTime ToCivil(const Timestamp& t);

}  // namespace stdlib
