// The "type" capsule: a value wrapping a value-system type, as returned by
// core::type. Used by the function table and by code that shows such values.
#pragma once

#include "value/type.h"
#include "value/value.h"

namespace types {

// The capsule type named "type"; it has no operations beyond identity.
const value::Type& TypeType();

// A known value of TypeType() wrapping `t`.
value::Value TypeValue(const value::Type& t);

// The type wrapped by `v`, or nullptr when `v` is not a known, non-null value
// of TypeType().
const value::Type* TypeOf(const value::Value& v);

}  // namespace types
