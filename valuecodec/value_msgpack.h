// The MessagePack encoding of values against a declared type: what the host,
// diagnostics and function plugins exchange. Used by proto, plugins and rpcapi.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "common/status.h"
#include "value/type.h"
#include "value/value.h"

namespace valuecodec {

// Encodes `v` against `declared`; a value whose type does not conform is
// converted first. Errors name the path of the offending element
// ("attribute \"tags\": element 0: ..."). Marked values are refused
// ("value has marks, so it cannot be serialized"): strip marks first.
//
//   declared any, value of a concrete type  -> [bin(type JSON), value against its type]
//   null                                    -> nil
//   unknown without refinements (or of any) -> d4 00 00
//   unknown with refinements                -> ext 12 holding the refinement map
//   bool / string                           -> true|false / str
//   number: int64 integer -> int; exact non-integer double -> float 64;
//           +-Inf -> float 64; anything else -> str with the shortest decimal text
//   list, set, tuple -> array;  map, object -> map with keys in byte order
//
// Refinement map keys: 1 not null (false), 2 string prefix (at most 256
// bytes), 3 / 4 number lower / upper bound [number, inclusive], 5 / 6
// collection length lower / upper bound; each only when known.
common::Result<std::string> MarshalValue(const value::Value& v, const value::Type& declared);

// Decodes bytes made by MarshalValue (or any writer of the same format)
// against `declared`. Never trusts a length beyond the bytes present and
// never nests deeper than kMaxValueDepth. Text after the value is an error.
common::Result<value::Value> UnmarshalValue(std::string_view bytes, const value::Type& declared);

// Deepest nesting of collections and dynamic wrappers accepted when decoding.
inline constexpr int kMaxValueDepth = 256;
// Largest extension body holding the refinements of an unknown value.
inline constexpr size_t kMaxRefinementBytes = 1024;
// Known string prefixes longer than this are cut before they are sent.
inline constexpr size_t kMaxWirePrefixBytes = 256;

}  // namespace valuecodec
