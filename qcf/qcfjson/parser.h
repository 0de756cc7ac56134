// Entry points of the JSON syntax: parse JSON source or a JSON file into a
// qcf::File whose body decodes with the same schemas as the native syntax.
// Used by qcfparse::Parser (ParseJSON, ParseJSONFile) and by tools.
#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "qcf/body.h"
#include "qcf/diagnostic.h"
#include "qcf/expression.h"
#include "qcf/range.h"

namespace qcfjson {

// Objects and arrays nested deeper than this get a diagnostic instead of
// growing the parser's stack (and every later walk over the tree).
inline constexpr int kMaxNestingDepth = 200;

// Parses one JSON value that must be the whole input and must be an object
// or an array of objects. A file is always returned, even with errors; its
// Body is a qcfjson body over the root, Nav a navigation offering ContextString.
std::pair<qcf::FilePtr, qcf::Diagnostics> Parse(std::string_view bytes, const qcf::FileName& filename);
std::pair<qcf::FilePtr, qcf::Diagnostics> ParseWithStartPos(std::string_view bytes, const qcf::FileName& filename,
                                                            qcf::Pos startPos);

// Parses one JSON value of any kind as an expression (strings are templates
// when evaluated with a context). Always returns an expression.
std::pair<qcf::ExpressionPtr, qcf::Diagnostics> ParseExpression(std::string_view bytes, const qcf::FileName& filename);

// Reads the whole file, then parses it. On an open or read failure: no file
// and one error without subject.
std::pair<qcf::FilePtr, qcf::Diagnostics> ParseFile(const std::string& filename);

}  // namespace qcfjson
