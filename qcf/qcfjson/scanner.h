// The JSON scanner: splits source bytes into tokens with exact positions
// (a tab counts two columns). Used by the JSON parser.
#pragma once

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

// Scans the whole buffer from `start`. The list always ends with tokenEOF;
// an invalid byte yields one tokenInvalid followed at once by tokenEOF.
std::vector<token> scan(std::string_view buf, qcf::Pos start);

}  // namespace qcfjson
