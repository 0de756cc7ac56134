// Entry points of the native-syntax parser: configuration files, standalone
// expressions, templates and plain references. Used by qcfparse and the JSON syntax.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "qcf/body.h"
#include "qcf/diagnostic.h"
#include "qcf/range.h"
#include "qcf/traversal.h"
#include "qcf/qcfsyntax/body.h"
#include "qcf/qcfsyntax/node.h"

namespace qcfsyntax {

// Constructs nested deeper than this (brackets, blocks, operators, template
// directives) get a diagnostic instead of growing the parser's stack or the tree.
inline constexpr int kMaxNestingDepth = 200;

// Lexical diagnostics come first, then the parser's in order of discovery.
// A file is returned even when there are errors.
std::pair<qcf::FilePtr, qcf::Diagnostics> ParseConfig(std::string_view bytes, const qcf::FileName& filename,
                                                      qcf::Pos startPos);
std::pair<NodePtr, qcf::Diagnostics> ParseExpression(std::string_view bytes, const qcf::FileName& filename,
                                                     qcf::Pos startPos);
std::pair<NodePtr, qcf::Diagnostics> ParseTemplate(std::string_view bytes, const qcf::FileName& filename,
                                                   qcf::Pos startPos);
// A plain absolute reference: a name, then `.name`, `[number]` or `["key"]`.
std::pair<qcf::Traversal, qcf::Diagnostics> ParseTraversalAbs(std::string_view bytes, const qcf::FileName& filename,
                                                              qcf::Pos startPos);

}  // namespace qcfsyntax
