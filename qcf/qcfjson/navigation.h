// Navigation over a parsed JSON file: names the nested object or array around
// a byte offset. Attached to every JSON qcf::File; used by diagnostic snippets.
#pragma once

#include <string>

#include "qcf/body.h"
#include "qcf/qcfjson/node.h"

namespace qcfjson {

class navigation final : public qcf::FileNavigation, public qcf::ContextStringer {
 public:
  explicit navigation(nodePtr root) : root_(std::move(root)) {}

  // The path to the innermost object or array containing the offset, such as
  // "a.b[0]"; "" when the offset is not inside a nested object or array.
  std::string ContextString(int byteOffset) const override;

 private:
  nodePtr root_;
};

}  // namespace qcfjson
