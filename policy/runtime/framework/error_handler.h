// ErrorHandler: turns the errors of graph construction into the summary and
// detail of a user diagnostic. Used by the preparation framework.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "policy/runtime/framework/graph/errors.h"

namespace framework {

struct ErrorHandler {
  // `keys` are the node keys involved (none for adding a node; parent and
  // child for a connection); messages show them without their file part.
  static std::pair<std::string, std::string> HandleGraphError(const graph::GraphError& err,
                                                              const std::vector<std::string>& keys);
};

}  // namespace framework
