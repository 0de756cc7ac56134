// The native-syntax scanner: bytes of a policy file, expression or template
// into tokens with exact ranges. Read by the qcfsyntax parsers.
#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "qcf/diagnostic.h"
#include "qcf/range.h"
#include "qcf/qcfsyntax/token.h"

namespace qcfsyntax {

// The tokens' Bytes are views into `bytes`, which must outlive them.
// Each scan ends with exactly one empty TokenEOF; the diagnostics are those
// of the invalid-token check.
std::pair<Tokens, qcf::Diagnostics> LexConfig(std::string_view bytes, const qcf::FileName& filename,
                                              qcf::Pos startPos);
std::pair<Tokens, qcf::Diagnostics> LexExpression(std::string_view bytes, const qcf::FileName& filename,
                                                  qcf::Pos startPos);
// The whole input is template text (as inside a heredoc, without marker).
std::pair<Tokens, qcf::Diagnostics> LexTemplate(std::string_view bytes, const qcf::FileName& filename,
                                                qcf::Pos startPos);

// Decodes a TokenQuotedLit or TokenStringLit of the file `filename` into its
// text. Any other token type is a contract violation.
std::pair<std::string, qcf::Diagnostics> ParseStringLiteralToken(const Token& tok, const qcf::FileName& filename);

}  // namespace qcfsyntax
