// The JSON scanner: splits source bytes into tokens with exact positions
// (a tab counts two columns). Used by the JSON parser.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "qcf/range.h"

namespace qcfjson {

enum class tokenType : char {
  tokenInvalid = 0,
  tokenComma = ',',
  tokenColon = ':',
  tokenEquals = '=',  // only produced to give a better message
  tokenKeyword = 'K',
  tokenNumber = 'N',
  tokenString = 'S',
  tokenBrackO = '[',
  tokenBrackC = ']',
  tokenBraceO = '{',
  tokenBraceC = '}',
  tokenEOF = 4,  // shown as U+2404
};

// ",", ":", "K", "S", ... and "\u2404" for the end of input.
std::string String(tokenType t);

// One token. Bytes points into the scanned buffer.
struct token {
  tokenType Type = tokenType::tokenInvalid;
  std::string_view Bytes;
  qcf::Pos Start;
  qcf::Pos End;

  qcf::Range Range(const qcf::FileName& filename) const { return qcf::Range{filename, Start, End}; }
};

// The number of bytes from `from` that a string needs no closer look at: no
// quote, backslash or control character, and with `asciiOnly` no byte of a
// multi-byte character. Eight bytes at a time: strings are most of a file.
inline size_t QuietStringRun(std::string_view s, size_t from, bool asciiOnly) {
  constexpr uint64_t kOnes = 0x0101010101010101ull, kHighs = 0x8080808080808080ull;
  auto hasZeroByte = [](uint64_t v) { return (v - kOnes) & ~v & kHighs; };
  size_t i = from;
  for (; i + 8 <= s.size(); i += 8) {
    uint64_t w;
    std::memcpy(&w, s.data() + i, 8);
    const uint64_t controls = (w - kOnes * 0x20) & ~w & kHighs;  // a byte below 0x20
    if ((hasZeroByte(w ^ (kOnes * '"')) | hasZeroByte(w ^ (kOnes * '\\')) | controls |
         (asciiOnly ? w & kHighs : 0)) != 0) {
      break;
    }
  }
  for (; i < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c == '"' || c == '\\' || c < 0x20 || (asciiOnly && c >= 0x80)) break;
  }
  return i - from;
}

// Scans the whole buffer from `start`. The list always ends with tokenEOF;
// an invalid byte yields one tokenInvalid followed at once by tokenEOF.
std::vector<token> scan(std::string_view buf, qcf::Pos start);

}  // namespace qcfjson
