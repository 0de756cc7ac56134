// Unicode text helpers of the value system: NFC normalisation and counting
// grapheme clusters. Used by StringVal, the codecs and string functions.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace value {

// True when every byte is ASCII (such text is always NFC). Eight bytes at a
// time, the last word overlapping the one before: names and most values are
// ASCII and this runs for each of them.
inline bool IsASCII(std::string_view s) {
  const char* p = s.data();
  size_t n = s.size();
  uint64_t acc = 0;
  if (n >= 8) {
    uint64_t w;
    for (; n > 8; p += 8, n -= 8) {
      __builtin_memcpy(&w, p, 8);
      acc |= w;
    }
    __builtin_memcpy(&w, p + n - 8, 8);
    acc |= w;
  } else if (n >= 4) {
    uint32_t a, b;
    __builtin_memcpy(&a, p, 4);
    __builtin_memcpy(&b, p + n - 4, 4);
    acc = a | b;
  } else {
    for (; n > 0; ++p, --n) acc |= static_cast<unsigned char>(*p);
  }
  return (acc & 0x8080808080808080ull) == 0;
}

// The NFC form of UTF-8 text (ill-formed sequences become U+FFFD).
std::string NormalizeNFC(std::string_view s);
namespace detail {
bool isNFCBeyondASCII(std::string_view s);
}  // namespace detail
inline bool IsNFC(std::string_view s) { return IsASCII(s) || detail::isNFCBeyondASCII(s); }
// Number of user-perceived characters (extended grapheme clusters).
int64_t GraphemeCount(std::string_view s);

}  // namespace value
