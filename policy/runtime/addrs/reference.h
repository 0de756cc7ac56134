// Reference: what one variable traversal of an expression points at, and the
// parsing of traversals into references. Used for node parents, scopes and the prior_attrs check.
#pragma once

#include <optional>
#include <utility>
#include <vector>

#include "policy/runtime/addrs/referenceable.h"
#include "qcf/diagnostic.h"
#include "qcf/expression.h"
#include "qcf/range.h"
#include "qcf/traversal.h"

namespace addrs {

struct Reference {
  addrs::Referenceable Referenceable;
  qcf::Range Source;    // the whole traversal
  qcf::Traversal Rest;  // the steps after the first two
};

// A predicate over references; null accepts every reference.
using ReferenceFilter = bool (*)(const Reference&);

bool OnlyLocals(const Reference& ref);
bool LocalsAndInputs(const Reference& ref);
bool OnlyPriorAttrs(const Reference& ref);

// reference := ( "attrs" | "prior_attrs" ) ( "." name | "[" string "]" ) rest
//            | ( "input" | "local" | "meta" ) "." name rest
// A bad second step or an unknown root gives one error carrying the result
// extra error. An empty or relative traversal is a contract violation.
std::pair<std::optional<Reference>, qcf::Diagnostics> ParseReference(const qcf::Traversal& traversal);

// Every variable traversal of an expression parsed (in its order; a
// traversal written twice gives two): the reference, or none with the diagnostics.
using ParsedReferences = std::vector<std::pair<std::optional<Reference>, qcf::Diagnostics>>;
ParsedReferences ParseReferences(const qcf::ExpressionPtr& expr);

// The parsed references that the filter accepts, and the diagnostics of all of them.
std::pair<std::vector<Reference>, qcf::Diagnostics> FilterReferences(const ParsedReferences& parsed,
                                                                     ReferenceFilter filter = nullptr);

// FilterReferences(ParseReferences(expr), filter).
std::pair<std::vector<Reference>, qcf::Diagnostics> ReferencesForExpression(const qcf::ExpressionPtr& expr,
                                                                            ReferenceFilter filter = nullptr);

}  // namespace addrs
