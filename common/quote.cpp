/*
 * Turns arbitrary bytes into double-quoted, escaped text, one UTF-8 sequence at a time. At each
 * index Quote asks decodeUTF8 for a length and code point: length 0 escapes a single byte,
 * otherwise the code point selects an escape or the original bytes are copied. Each pass consumes
 * at least one byte, so the loop ends.
 */
#include "common/quote.h"

#include <cstdint>
#include <cstdio>

namespace common {
namespace {

// Length of the well-formed UTF-8 sequence at s[i] and its code point, or 0
// when the bytes there are not well-formed (overlong, surrogate, truncated).
size_t decodeUTF8(std::string_view s, size_t i, uint32_t& cp) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  size_t len;
  // Smallest code point that needs this length; anything lower is overlong. C0 AF decodes to 0x2F,
  // below 0x80, and is refused.
  uint32_t min;
  if (b0 < 0x80) {
    cp = b0;
    return 1;
  } else if ((b0 & 0xE0) == 0xC0) {
    len = 2, cp = b0 & 0x1F, min = 0x80;
  } else if ((b0 & 0xF0) == 0xE0) {
    len = 3, cp = b0 & 0x0F, min = 0x800;
  } else if ((b0 & 0xF8) == 0xF0) {
    len = 4, cp = b0 & 0x07, min = 0x10000;
  } else {
    return 0;
  }
  if (i + len > s.size()) return 0;
  for (size_t k = 1; k < len; ++k) {
    const auto b = static_cast<unsigned char>(s[i + k]);
    if ((b & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (b & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return len;
}

void appendHex(std::string& out, const char* fmt, unsigned value) {
  char buf[16];
  std::snprintf(buf, sizeof buf, fmt, value);
  out += buf;
}

}  // namespace

std::string Quote(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out += '"';
  for (size_t i = 0; i < text.size();) {
    uint32_t cp = 0;
    const size_t len = decodeUTF8(text, i, cp);
    // Skipping just one byte lets decoding resume at the next, so the surrogate ED A0 80 comes out
    // as three separate \x escapes.
    if (len == 0) {
      // Without the cast a negative char would sign-extend and print as eight hex digits.
      appendHex(out, "\\x%02x", static_cast<unsigned char>(text[i]));
      ++i;
      continue;
    }
    switch (cp) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\a': out += "\\a"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\v': out += "\\v"; break;
      default:
        if (cp < 0x20 || cp == 0x7F) {
          appendHex(out, "\\x%02x", cp);
        } else if (cp >= 0x80 && cp < 0xA0) {
          appendHex(out, "\\u%04x", cp);
        } else {
          out.append(text.substr(i, len));
        }
    }
    i += len;
  }
  out += '"';
  return out;
}

}  // namespace common
