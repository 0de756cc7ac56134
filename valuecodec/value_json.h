// The JSON encoding of values: value -> JSON text, type-directed JSON -> value,
// and the type JSON text implies. Used by core::jsonencode/jsondecode,
// core::valuetostring and the qcf-eval console.
#pragma once

#include <string>
#include <string_view>

#include "common/status.h"
#include "value/type.h"
#include "value/value.h"

namespace valuecodec {

// JSON text of `v` encoded against `declared` (normally v.Type()); a value
// whose type does not conform is converted first.
//   null -> null; bool -> true|false; string -> "..." (UTF-8, only what JSON
//   requires is escaped); number -> shortest decimal text without exponent;
//   list, set, tuple -> array (sets in set order); map, object -> object with
//   keys in ascending byte order; a concrete value declared as "dynamic" ->
//   {"type": <type JSON>, "value": <value>}.
// Fails, naming the path, for unknown values ("value is not known"), marked
// values (strip marks first), infinities and capsules.
// indent < 0 gives compact text; indent >= 0 puts each element on its own
// line indented by that many spaces per level ("{}" and "[]" stay short).
common::Result<std::string> MarshalJSON(const value::Value& v, const value::Type& declared, int indent = -1);

// Decodes JSON text against `declared`. Primitives convert leniently the way
// the value system converts strings: "true" for bool, "12" for number, and a
// number or bool for string. Missing object attributes become null; extra
// ones are an error. "dynamic" expects the {"type", "value"} object above.
common::Result<value::Value> UnmarshalJSON(std::string_view text, const value::Type& declared);

// The type JSON text implies: object -> object type, array -> tuple type,
// string -> string, number -> number, bool -> bool, null -> dynamic.
// Duplicate keys in one object are an error.
common::Result<value::Type> ImpliedType(std::string_view text);

// UnmarshalJSON(text, ImpliedType(text)) in one pass: what jsondecode returns.
common::Result<value::Value> DecodeJSON(std::string_view text);

}  // namespace valuecodec
