// Test helper: a compact printed form of syntax trees and diagnostics, so
// parse tests can compare whole shapes in one string.
#pragma once

#include <string>

#include "qcf/diagnostic.h"
#include "qcf/qcfsyntax/body.h"
#include "qcf/qcfsyntax/node.h"

namespace qcfsyntax::testing {

std::string Print(const NodePtr& node);
std::string PrintBody(const Body& body);
// One line per diagnostic: "summary|detail|subject".
std::string PrintDiags(const qcf::Diagnostics& diags);

}  // namespace qcfsyntax::testing
