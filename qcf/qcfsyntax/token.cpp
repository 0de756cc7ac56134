/*
 * Maps each token type to the spelling of its enumerator, for messages and test output. It is one
 * switch over TokenType with a fallback behind it, and it keeps no state.
 */
#include "qcf/qcfsyntax/token.h"

namespace qcfsyntax {

// The views point at string literals, which live as long as the program, so callers may keep them.
// The scanner tests cut off the first five characters of the result, so a new name has to start
// with "Token" as well.
std::string_view String(TokenType type) {
  // There is no default label, which lets compilers that check enum switches warn when an
  // enumerator is added without a name here.
  switch (type) {
    case TokenNil: return "TokenNil";
    case TokenNewline: return "TokenNewline";
    case TokenBang: return "TokenBang";
    case TokenPercent: return "TokenPercent";
    case TokenBitwiseAnd: return "TokenBitwiseAnd";
    case TokenApostrophe: return "TokenApostrophe";
    case TokenOParen: return "TokenOParen";
    case TokenCParen: return "TokenCParen";
    case TokenStar: return "TokenStar";
    case TokenPlus: return "TokenPlus";
    case TokenComma: return "TokenComma";
    case TokenMinus: return "TokenMinus";
    case TokenDot: return "TokenDot";
    case TokenSlash: return "TokenSlash";
    case TokenColon: return "TokenColon";
    case TokenSemicolon: return "TokenSemicolon";
    case TokenLessThan: return "TokenLessThan";
    case TokenEqual: return "TokenEqual";
    case TokenGreaterThan: return "TokenGreaterThan";
    case TokenQuestion: return "TokenQuestion";
    case TokenComment: return "TokenComment";
    case TokenOHeredoc: return "TokenOHeredoc";
    case TokenIdent: return "TokenIdent";
    case TokenNumberLit: return "TokenNumberLit";
    case TokenQuotedLit: return "TokenQuotedLit";
    case TokenStringLit: return "TokenStringLit";
    case TokenOBrack: return "TokenOBrack";
    case TokenCBrack: return "TokenCBrack";
    case TokenBitwiseXor: return "TokenBitwiseXor";
    case TokenBacktick: return "TokenBacktick";
    case TokenCHeredoc: return "TokenCHeredoc";
    case TokenOBrace: return "TokenOBrace";
    case TokenBitwiseOr: return "TokenBitwiseOr";
    case TokenCBrace: return "TokenCBrace";
    case TokenBitwiseNot: return "TokenBitwiseNot";
    case TokenOQuote: return "TokenOQuote";
    case TokenCQuote: return "TokenCQuote";
    case TokenTemplateControl: return "TokenTemplateControl";
    case TokenEllipsis: return "TokenEllipsis";
    case TokenFatArrow: return "TokenFatArrow";
    case TokenTemplateSeqEnd: return "TokenTemplateSeqEnd";
    case TokenAnd: return "TokenAnd";
    case TokenOr: return "TokenOr";
    case TokenTemplateInterp: return "TokenTemplateInterp";
    case TokenEqualOp: return "TokenEqualOp";
    case TokenNotEqual: return "TokenNotEqual";
    case TokenLessThanEq: return "TokenLessThanEq";
    case TokenGreaterThanEq: return "TokenGreaterThanEq";
    case TokenEOF: return "TokenEOF";
    case TokenTabs: return "TokenTabs";
    case TokenQuotedNewline: return "TokenQuotedNewline";
    case TokenStarStar: return "TokenStarStar";
    case TokenDoubleColon: return "TokenDoubleColon";
    case TokenInvalid: return "TokenInvalid";
    case TokenBadUTF8: return "TokenBadUTF8";
  }
  // Reached only for a number that matches no enumerator, such as one cast from an arbitrary
  // integer. The enum has a fixed underlying type, so it can hold such values, and without this
  // return control would run off the end of the function.
  return "TokenType(?)";
}

}  // namespace qcfsyntax
