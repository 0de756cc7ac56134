// UnmarshalOperations: reads the `operations` attribute of a resource policy
// into a list of lifecycle operations. Used by the resource policy parser.
#pragma once

#include <utility>
#include <vector>

#include "policy/types/enforcement_level.h"
#include "qcf/diagnostic.h"
#include "qcf/expression.h"

namespace types {

// operations := "[" ( string ( "," string )* )? "]"   (static list of literal strings)
// The operations in the order written, without duplicates; every bad or
// repeated element gets its own diagnostic.
std::pair<std::vector<Operation>, qcf::Diagnostics> UnmarshalOperations(const qcf::ExpressionPtr& expr);

}  // namespace types
