// YAML text to values and back, for core::yamldecode and core::yamlencode.
// Parsing and emitting are yaml-cpp's; the mapping to values is ours.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "common/status.h"
#include "value/value.h"

namespace valuecodec {

// Decoding (the YAML 1.2 core schema, with the merge key of YAML 1.1):
// - The input holds at most one document; none (empty text, only comments)
//   gives null; a second document is an error.
// - A mapping gives an object: keys are scalars taken as text, a repeated key
//   is an error, "<<" merges the entries of a mapping (or of each mapping of a
//   sequence) that the mapping does not set itself. A sequence gives a tuple.
// - Plain scalars resolve as: null (~, null, Null, NULL, empty), bool (true,
//   True, TRUE, false, False, FALSE), integer (123, -1, 0o17, 0x1F), float
//   (1.5, 1e3, .5, .inf, -.Inf; .nan is an error: no number is NaN), else
//   string. Quoted and block scalars are strings. The tags !!str, !!int,
//   !!float, !!bool, !!null, !!map and !!seq are honoured; any other tag is an
//   error. Numbers are exact (arbitrary precision), strings NFC-normalised.
// - A mapping key that is null (~, null) reads as the text "null".
// - An alias repeats the value of a finished anchor (shared, not copied); an
//   alias to an anchor still open (a cycle) is an error. Nesting deeper than
//   kMaxYamlDepth and documents whose aliases expand to more than
//   kMaxYamlNodes values (alias bombs) are errors, found in linear time.
// Parse errors read "on line L, column C: <reason>" (1-based).
common::Result<value::Value> DecodeYAML(std::string_view src);

// Encoding: one block-style document without "---", ending in a newline.
// Strings (and keys) are always double-quoted, so that no text can come
// back as another type; numbers in shortest decimal form (.inf / -.inf);
// bools true/false; null as null. Objects and maps in ascending key order;
// lists, sets and tuples as sequences; empty ones as {} and []. Unknown,
// marked and capsule values are errors naming their path.
common::Result<std::string> EncodeYAML(const value::Value& v);

inline constexpr int kMaxYamlDepth = 256;
inline constexpr size_t kMaxYamlNodes = size_t{1} << 20;
inline constexpr size_t kMaxYamlBytes = size_t{64} << 20;

}  // namespace valuecodec
