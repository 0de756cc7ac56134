// RFC 3339 timestamps for core::timecmp and core::timestamp: the strict
// parser (shared with the standard date functions) and the UTC formatter.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "common/status.h"
#include "stdlib/timestamp.h"

namespace lang {

// One instant with the offset it was written with; Compare ignores the offset.
using Timestamp = stdlib::Timestamp;

// timestamp := year "-" month "-" day "T" hour ":" minute ":" second
//              [ "." digits ] ( "Z" | ( "+" | "-" ) hh ":" mm )
// with a four-digit year and two digits elsewhere. Errors read
// "not a valid RFC3339 timestamp: ..." naming the element where reading
// stopped, or ": <what> out of range" and ": extra text: \"...\"".
common::Result<Timestamp> parseTimestamp(std::string_view text);

// The instant in UTC as RFC 3339 with whole seconds: 2026-01-02T03:04:05Z.
std::string FormatTimestampUTC(std::chrono::system_clock::time_point t);

}  // namespace lang
