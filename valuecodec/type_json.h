// The JSON encoding of types ("string", ["list","number"], ["object",{...}]),
// used on every wire that declares a type and inside dynamic values.
#pragma once

#include <string>
#include <string_view>

#include "common/status.h"
#include "value/type.h"

namespace valuecodec {

// Compact JSON without white space:
//   "bool" | "number" | "string" | "dynamic"
//   ["list", T] | ["set", T] | ["map", T] | ["tuple", [T...]]
//   ["object", {"name": T, ...}] | ["object", {"name": T, ...}, ["optional", ...]]
// Attribute and optional names are written in ascending byte order. Capsule
// types (and the nil type) fail with "type not allowed: <friendly name>".
common::Result<std::string> MarshalType(const value::Type& type);

// Accepts exactly the forms above (member order inside the attribute object
// is free); see the error texts in type_json.cpp.
common::Result<value::Type> UnmarshalType(std::string_view bytes);

namespace detail {
struct JsonNode;
// The type described by an already parsed JSON node (for the JSON value
// encoding, whose dynamic values embed a type).
common::Result<value::Type> TypeFromJsonNode(const JsonNode& node);
// Appends the encoding of `type` to `out`; used by the value encoding to
// write the type of a dynamic value without an intermediate string.
common::Status AppendTypeJson(const value::Type& type, std::string& out);
}  // namespace detail

}  // namespace valuecodec
