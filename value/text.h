// Unicode text helpers of the value system: NFC normalisation and counting
// grapheme clusters. Used by StringVal, the codecs and string functions.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace value {

// The NFC form of UTF-8 text (ill-formed sequences become U+FFFD).
std::string NormalizeNFC(std::string_view s);
bool IsNFC(std::string_view s);
// Number of user-perceived characters (extended grapheme clusters).
int64_t GraphemeCount(std::string_view s);

}  // namespace value
