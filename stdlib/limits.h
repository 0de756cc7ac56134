// The bounds on what one standard function call may compute or build, with the
// messages that say which one a call crossed. Used by every function group here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace stdlib {

// Elements in one result list or set (split, regexall, setproduct; the
// strings of regexall's groups count too): far more than any policy needs,
// few enough that one call stays within memory.
inline constexpr size_t kMaxResultElements = size_t{1} << 20;
// Bytes in one result string (format, formatlist, join).
inline constexpr size_t kMaxResultBytes = size_t{16} << 20;
// Digits parseint reads: a 4096-bit number in binary, far beyond the
// precision of a number.
inline constexpr size_t kMaxParseIntDigits = 4096;
// Capture groups of a pattern regex and regexall will match with.
inline constexpr int kMaxRegexCaptureGroups = 256;
// Capture groups times bytes of matched text that one regex or regexall call
// may read groups from: the engine's work grows with both (about a second
// at the limit with the largest patterns).
inline constexpr size_t kMaxRegexCaptureWork = size_t{1} << 21;

namespace msg {
inline constexpr std::string_view kTooManyElements = "the result would have more than %d elements";
inline constexpr std::string_view kResultTooLong = "the result would be longer than %d bytes";
inline constexpr std::string_view kTooManyDigits = "the number has %d digits; at most %d are allowed";
inline constexpr std::string_view kTooManyGroups =
    "the pattern has %d capture groups; at most %d are allowed";
inline constexpr std::string_view kCaptureWorkTooLarge =
    "the pattern's %d capture groups over %d bytes of text are too much work; reduce the groups or the text";
}  // namespace msg

}  // namespace stdlib
