// RFC 3339 timestamps: the strict parser behind core::timecmp (with its
// element-by-element messages) and the UTC formatter behind core::timestamp.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/status.h"

namespace lang {

// One instant, independent of the offset it was written with.
struct Timestamp {
  int64_t seconds = 0;  // since 1970-01-01T00:00:00Z
  int32_t nanos = 0;    // 0 to 999999999

  friend auto operator<=>(const Timestamp&, const Timestamp&) = default;
};

// timestamp := year "-" month "-" day "T" hour ":" minute ":" second
//              [ "." digits ] ( "Z" | ( "+" | "-" ) hh ":" mm )
// with a four-digit year and two digits elsewhere. Errors read
// "not a valid RFC3339 timestamp: ..." naming the element where reading stopped.
common::Result<Timestamp> parseTimestamp(std::string_view text);

// The instant in UTC as RFC 3339 with whole seconds: 2026-01-02T03:04:05Z.
std::string FormatTimestampUTC(std::chrono::system_clock::time_point t);

}  // namespace lang
