// Conversion of values between types and unification of several types into
// one. Used by the evaluator (operands, arguments, conditionals), functions and codecs.
#pragma once

#include <functional>
#include <optional>
#include <vector>

#include "value/type.h"
#include "value/value.h"
#include "value/value_errors.h"

namespace value {

// Conversion rules. "safe" conversions succeed for every value of the input
// type; "unsafe" ones may fail for some values and are only offered by the
// *Unsafe functions and by Convert.
//
// | from                    | to                  | kind   | rule / failure message                                   |
// |-------------------------|---------------------|--------|----------------------------------------------------------|
// | T                       | T                   | safe   | unchanged                                                |
// | any T                   | dynamic             | safe   | unchanged                                                |
// | dynamic (null/unknown)  | any U               | unsafe | null/unknown of U; a known value converts by its own type|
// | number                  | string              | safe   | shortest decimal text without exponent ("1", "0.1")      |
// | bool                    | string              | safe   | "true" / "false"                                         |
// | string                  | number              | unsafe | exact decimal; else "a number is required"               |
// | string                  | bool                | unsafe | "true"/"false"; else "a bool is required"                |
// | number <-> bool         | -                   | none   | "bool required" / "number required"                      |
// | list(T), set(T)         | list(U), set(U)     | T->U   | element-wise; sets dedupe, set->list in set order        |
// | tuple(T1..Tn)           | list(U), set(U)     | Ti->U  | element-wise; U dynamic: unify Ti first, else            |
// |                         |                     |        | "all list elements must have the same type"              |
// | list(T), set(T)         | tuple(U1..Un)       | unsafe | length must be n: "a tuple of length N is required"     |
// | tuple(T1..Tn)           | tuple(U1..Un)       | Ti->Ui | same length only                                         |
// | object({a: Ta..})       | map(U)              | Ta->U  | attribute-wise; U dynamic: unify Ta first, else          |
// |                         |                     |        | "all map elements must have the same type"               |
// | map(T)                  | map(U)              | T->U   | element-wise                                             |
// | map(T)                  | object({a: Ua..})   | unsafe | keys must be exactly the attributes (optional may miss): |
// |                         |                     |        | "unsupported attribute \"k\"", "attribute \"a\" is required"|
// | object(A)               | object(B)           | A->B   | attributes of B taken from A and converted; missing      |
// |                         |                     |        | optional ones become null; missing required ones fail    |
// |                         |                     |        | (no conversion); extra attributes of A are dropped       |
// | capsule C               | C                   | safe   | only to itself                                           |
// | tuple(T1..Tn)           | tuple(U1..Um), m!=n | none   | "tuple required with m elements, got n"                  |
// | anything else           | -                   | none   | "<want> required" ("string required", "list of any       |
// |                         |                     |        | single type required", "object required")                |
//
// Null values convert to the null of the target type and unknown values to
// unknowns of it (keeping "not null"; a string prefix only for string to
// string, number bounds for number to number, length bounds where they still
// hold) whenever the types are convertible. Marks are kept at every depth (set
// elements' marks move to the set). Errors name the path of the offending
// element: PathError::Error() reads "attribute \"l\": element 0: a number is required".

// A prepared conversion; null when none exists.
using Conversion = std::function<PathResult<Value>(const Value&)>;

// Converts `v` to `want`, allowing unsafe conversions.
PathResult<Value> Convert(const Value& v, const Type& want);
// A conversion from `in` to `out` using only safe rules (null when none).
Conversion GetConversion(const Type& in, const Type& out);
// The same, allowing unsafe rules.
Conversion GetConversionUnsafe(const Type& in, const Type& out);
// Cheap type-level checks matching the two functions above.
bool CanConvert(const Type& in, const Type& out, bool unsafe);

// Unification: the type that all `types` convert to, with one conversion per
// input (null where the input already conforms). No result (nil Type) when
// there is none.
//
// | inputs                                | result                                    |
// |---------------------------------------|-------------------------------------------|
// | all equal                             | that type                                 |
// | any dynamic                           | dynamic                                   |
// | primitives incl. a string             | string (number/bool convert to it)        |
// | number and bool only                  | none                                      |
// | lists / sets / maps of one kind       | same kind of the unified element types    |
// | lists and tuples (or sets and tuples) | list (set) of unified element types       |
// | maps and objects                      | map of unified element/attribute types    |
// | objects with the same attribute names | object of unified attribute types         |
// |   (different names)                   | none                                      |
// | tuples of the same length             | tuple of unified element types            |
// |   (different lengths)                 | none                                      |
// | anything else                         | none                                      |
//
// Unify admits only safe conversions; UnifyUnsafe also unsafe ones.
struct Unified {
  Type type;                         // nil when no common type exists
  std::vector<Conversion> conversions;  // one per input; null = no change needed
  bool ok() const { return !type.IsNil(); }
};
Unified Unify(const std::vector<Type>& types);
Unified UnifyUnsafe(const std::vector<Type>& types);

}  // namespace value
