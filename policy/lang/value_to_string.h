// valueToString: the text form of any value, used by core::valuetostring.
// Primitives as text, everything else as two-space indented JSON.
#pragma once

#include <string>

#include "common/status.h"
#include "value/value.h"

namespace lang {

// Null is "(null)"; strings as they are; numbers as their shortest exact
// decimal text without exponent; bools "true"/"false". Anything else loses
// its marks, has nested unknowns replaced by "(unknown)" and nulls by
// "(null)", maps turned into objects and lists, sets and tuples into tuples,
// and is encoded as JSON indented by two spaces. A value that JSON cannot hold
// (a capsule, an infinity) fails with "failed to format value: ...".
common::Result<std::string> valueToString(const value::Value& v);

}  // namespace lang
