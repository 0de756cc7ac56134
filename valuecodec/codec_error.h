// An error about one element of a value, with the path collected while the
// codec recursion unwinds. Shared by the value codecs of this folder only.
#pragma once

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "value/path.h"
#include "value/value_errors.h"

namespace valuecodec::detail {

// Steps are pushed innermost first, so that successful calls never build a path.
struct CodecError {
  std::string message;
  std::vector<value::PathStep> steps;
  // Set for errors about the input as a whole (nesting limits), where a path
  // of hundreds of steps would only bury the message.
  bool bare = false;

  // "attribute \"tags\": element 0: <message>"
  std::string Text() {
    if (bare) return std::move(message);
    std::reverse(steps.begin(), steps.end());
    return value::PathError{value::Path(std::move(steps)), std::move(message)}.Error();
  }
};

inline value::PathStep IndexStep(size_t i) {
  return value::PathStep::Index(value::NumberIntVal(static_cast<int64_t>(i)));
}
inline value::PathStep KeyStep(std::string_view key) { return value::PathStep::Index(value::StringVal(key)); }

}  // namespace valuecodec::detail
