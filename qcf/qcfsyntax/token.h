// Token and TokenType: the output of the native-syntax scanner, read by the
// structural, expression and template parsers.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "qcf/range.h"

namespace qcfsyntax {

// Token types are code points chosen to suggest the token.
enum TokenType : int32_t {
  TokenNil = 0,
  TokenNewline = '\n',
  TokenBang = '!',
  TokenPercent = '%',
  TokenBitwiseAnd = '&',
  TokenApostrophe = '\'',
  TokenOParen = '(',
  TokenCParen = ')',
  TokenStar = '*',
  TokenPlus = '+',
  TokenComma = ',',
  TokenMinus = '-',
  TokenDot = '.',
  TokenSlash = '/',
  TokenColon = ':',
  TokenSemicolon = ';',
  TokenLessThan = '<',
  TokenEqual = '=',
  TokenGreaterThan = '>',
  TokenQuestion = '?',
  TokenComment = 'C',
  TokenOHeredoc = 'H',
  TokenIdent = 'I',
  TokenNumberLit = 'N',
  TokenQuotedLit = 'Q',
  TokenStringLit = 'S',
  TokenOBrack = '[',
  TokenCBrack = ']',
  TokenBitwiseXor = '^',
  TokenBacktick = '`',
  TokenCHeredoc = 'h',
  TokenOBrace = '{',
  TokenBitwiseOr = '|',
  TokenCBrace = '}',
  TokenBitwiseNot = '~',
  TokenOQuote = 0x00AB,
  TokenCQuote = 0x00BB,
  TokenTemplateControl = 0x03BB,
  TokenEllipsis = 0x2026,
  TokenFatArrow = 0x21D2,
  TokenTemplateSeqEnd = 0x220E,
  TokenAnd = 0x2227,
  TokenOr = 0x2228,
  TokenTemplateInterp = 0x222B,
  TokenEqualOp = 0x2254,
  TokenNotEqual = 0x2260,
  TokenLessThanEq = 0x2264,
  TokenGreaterThanEq = 0x2265,
  TokenEOF = 0x2404,
  TokenTabs = 0x2409,  // reserved; never produced
  TokenQuotedNewline = 0x2424,
  TokenStarStar = 0x279A,  // reserved; never produced
  TokenDoubleColon = 0x2E2C,
  TokenInvalid = 0xFFFD,
  TokenBadUTF8 = 0x1F4A9,
};

// The name of a token type, e.g. "TokenOQuote".
std::string_view String(TokenType type);

// Tokens carry positions without the file name: a scan makes one token per
// few bytes, and a shared name in each would cost a reference count update
// per token copy. The parser adds its file name where it makes a range.
struct Token {
  TokenType Type = TokenNil;
  std::string_view Bytes;  // a view into the scanned buffer
  qcf::Pos Start;
  qcf::Pos End;

  qcf::Range RangeIn(const qcf::FileName& filename) const { return qcf::Range{filename, Start, End}; }
};

using Tokens = std::vector<Token>;

}  // namespace qcfsyntax
