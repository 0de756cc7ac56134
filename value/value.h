// Value: an immutable dynamic value of the value system (known, unknown or
// null, of any Type, carrying marks). Every attribute, input, local and function argument is one.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "common/status.h"
#include "value/marks.h"
#include "value/number.h"
#include "value/type.h"

namespace value {

class Path;
struct PathValueMarks;
struct Refinements;
class RefinementBuilder;
class ValueRange;
class ElementIterator;

// A value. Copies share one immutable representation (O(1)); marks are held
// beside the representation so that marking never copies content.
//
// A default-constructed Value is the empty value: it has neither type nor
// content and is distinct from every null and unknown value.
//
// Accessors that need content (AsString, AsNumber, Elements, ...) require a
// known, non-null value of the right type; using them otherwise is a contract
// violation (Abort). They ignore marks.
class Value {
 public:
  Value() = default;

  // --- state
  bool IsEmpty() const { return rep_ == nullptr; }
  // The value's type; the nil type for the empty value.
  const value::Type& Type() const;
  bool IsKnown() const;
  bool IsNull() const;
  // Known, and every nested value known too.
  bool IsWhollyKnown() const;

  // --- marks (shallow unless said otherwise)
  bool IsMarked() const { return !marks_.Empty(); }
  bool HasMark(const value::Mark& m) const { return marks_.Has(m); }
  const MarkSet& Marks() const { return marks_; }
  Value Mark(const value::Mark& m) const;
  Value WithMarks(const MarkSet& marks) const;  // adds to existing marks
  Value WithSameMarks(const Value& other) const { return WithMarks(other.marks_); }
  std::pair<Value, MarkSet> Unmark() const;
  Value Unmarked() const;
  // Removes marks at every depth; returns their union.
  std::pair<Value, MarkSet> UnmarkDeep() const;
  // Removes marks at every depth, returning where each was found.
  std::pair<Value, std::vector<PathValueMarks>> UnmarkDeepWithPaths() const;
  // Applies marks at the given paths (paths that do not exist are ignored).
  Value MarkWithPaths(const std::vector<PathValueMarks>& pvm) const;
  // True when this value or any nested value carries a mark.
  bool ContainsMarked() const;

  // --- unknown refinements
  RefinementBuilder Refine() const;
  Value RefineNotNull() const;
  ValueRange Range() const;
  // Refinements of an unknown value (empty ones for anything else).
  const Refinements& GetRefinements() const;

  // --- content
  const std::string& AsString() const;
  const Number& AsNumber() const;
  bool True() const;  // a known, non-null bool
  // Number of elements of a known collection, tuple or object (attributes).
  int64_t LengthInt() const;
  // Length as a number value: unknown (refined to the length bounds) when the
  // collection is unknown or a set holds unknown elements. Marks carry over.
  Value Length() const;
  // Elements of a list, set or tuple; attribute values of an object in the
  // order of Type().AttributeTypes(). Marks of this value are not applied.
  const std::vector<Value>& Elements() const;
  // Map entries sorted by key (byte order). Marks of this value are not applied.
  const std::vector<std::pair<std::string, Value>>& MapEntries() const;
  // Copies of the above with this value's marks applied to each element.
  std::vector<Value> AsValueSlice() const;
  std::map<std::string, Value> AsValueMap() const;  // maps and objects
  // Iteration in the documented order: lists and tuples by index (keys are
  // numbers), maps and objects by key in byte order (keys are strings), sets in
  // set order (key and value are the element). Marks of this value carry onto
  // every key and element.
  value::ElementIterator ElementIterator() const;
  // Capsule payload; TypeFromCapsule for the "type" capsule.
  const std::shared_ptr<const void>& AsCapsule() const;

  // --- access with value-system semantics (marks of this value carry over)
  // Attribute of a known object; unknown of the attribute type for an unknown
  // object. Abort when the type has no such attribute (callers check first).
  Value GetAttr(std::string_view name) const;
  // Element at `key` (number for lists and tuples, string for maps). Unknown
  // collection or key: unknown element. Key marks carry over too. Abort when
  // the index does not exist (callers ask HasIndex first).
  Value Index(const Value& key) const;
  // Whether Index(key) would succeed: a bool, unknown when that is not yet known.
  Value HasIndex(const Value& key) const;
  // Whether a set contains `elem`: unknown when either side is not wholly known.
  Value HasElement(const Value& elem) const;

  // --- operations. Unknown operands give unknown results (refined where the
  // operation allows); marks of all operands carry onto the result.
  // Equality of whole values of any type: a bool, unknown when it cannot be
  // decided yet. Null equals null of any type.
  Value Equals(const Value& o) const;
  Value NotEqual(const Value& o) const;
  // Exact structural identity, including unknown-ness, refinements and marks.
  bool RawEquals(const Value& o) const;
  // Numbers only (Abort otherwise; evaluators convert operands first).
  common::Result<Value> Add(const Value& o) const;
  common::Result<Value> Subtract(const Value& o) const;
  common::Result<Value> Multiply(const Value& o) const;
  common::Result<Value> Divide(const Value& o) const;
  common::Result<Value> Modulo(const Value& o) const;
  Value Negate() const;
  Value GreaterThan(const Value& o) const;
  Value GreaterThanOrEqualTo(const Value& o) const;
  Value LessThan(const Value& o) const;
  Value LessThanOrEqualTo(const Value& o) const;
  // Bools only. A known false operand of And gives false, a known true operand
  // of Or gives true, even when the other operand is unknown.
  Value And(const Value& o) const;
  Value Or(const Value& o) const;
  Value Not() const;

  // Debug text: value.StringVal("x"), value.UnknownVal(value.Number).Refine()...
  std::string GoString() const;

  struct Rep;  // internal, defined at the end of this header

 private:
  Value(std::shared_ptr<const Rep> rep, MarkSet marks) : rep_(std::move(rep)), marks_(std::move(marks)) {}
  const Rep& rep() const;
  // Aborts for an accessor used on the wrong value: `what` requires a known,
  // non-null value, and `wrongKind` says the content does not fit.
  [[noreturn]] void badAccess(const char* what, const char* wrongKind) const;

  std::shared_ptr<const Rep> rep_;
  MarkSet marks_;

  friend struct ValueAccess;
};

// Iterator over the elements of a known collection, tuple or object.
//   for (auto it = v.ElementIterator(); it.Next();) { auto [k, e] = it.Element(); }
class ElementIterator {
 public:
  bool Next();
  std::pair<Value, Value> Element() const;

 private:
  friend class Value;
  ElementIterator(Value v) : v_(std::move(v)) {}
  Value v_;
  int64_t pos_ = -1;
};

// --- constructors
Value StringVal(std::string_view s);  // normalised to NFC
Value NumberIntVal(int64_t v);
Value NumberUIntVal(uint64_t v);
Value NumberFloatVal(double v);  // NaN is a contract violation
Value NumberVal(const Number& n);
// Exact decimal text; the error reads like the conversion failure.
common::Result<Value> ParseNumberVal(std::string_view text);
Value BoolVal(bool b);
const Value& True();
const Value& False();
const Value& Zero();
Value NullVal(const Type& t);
Value UnknownVal(const Type& t);
// The unknown value of the dynamic pseudo-type.
const Value& DynamicVal();
// Unknown of type t refined with r (refinements that do not fit are dropped).
Value UnknownValWithRefinements(const Type& t, const Refinements& r);

// Collections. Elements must share one type (elements that are null or
// unknown of the dynamic pseudo-type are retyped to it); mixing types is a
// contract violation. Use the *Empty forms for no elements.
Value ListVal(std::vector<Value> elems);
Value ListValEmpty(const Type& elem);
// Set elements are deduplicated and kept in set order; their marks move to the set.
Value SetVal(std::vector<Value> elems);
Value SetValEmpty(const Type& elem);
Value MapVal(std::map<std::string, Value> elems);
Value MapVal(std::vector<std::pair<std::string, Value>> elems);  // later duplicates win
Value MapVal(std::initializer_list<std::pair<std::string, Value>> elems);
Value MapValEmpty(const Type& elem);
// The same three for untrusted element lists (decoders): an error instead of
// an abort when there are no elements or their types disagree.
common::Result<Value> TryListVal(std::vector<Value> elems);
common::Result<Value> TrySetVal(std::vector<Value> elems);
common::Result<Value> TryMapVal(std::vector<std::pair<std::string, Value>> elems);
Value TupleVal(std::vector<Value> elems);
const Value& EmptyTupleVal();
Value ObjectVal(std::map<std::string, Value> attrs);
Value ObjectVal(std::vector<std::pair<std::string, Value>> attrs);  // later duplicates win
Value ObjectVal(std::initializer_list<std::pair<std::string, Value>> attrs);
// An object of a given object type, attribute values in AttributeTypes() order
// (each must conform to its attribute type).
Value ObjectValOfType(const Type& objectType, std::vector<Value> attrs);
const Value& EmptyObjectVal();
Value CapsuleVal(const Type& capsuleType, std::shared_ptr<const void> payload);
// A value of Type::TypeCapsule() wrapping `t`; TypeFromCapsule reads it back
// (nullptr when `v` is not a known "type" capsule).
Value TypeVal(const Type& t);
const Type* TypeFromCapsule(const Value& v);

// Total order used for set elements: known values before null before unknown;
// bools false < true; numbers numerically; strings by bytes; collections
// element-wise, then by length. Returns <0, 0, >0.
int CompareForSet(const Value& a, const Value& b);

// ---------------------------------------------------------------- representation
// Internal to the value library (value_internal.h builds it); defined here
// only so that the accessors used on every value are inline.
namespace detail {

enum class State : uint8_t { kKnown, kNull, kUnknown };

struct CapsulePayload {
  std::shared_ptr<const void> ptr;
};

using MapEntries = std::vector<std::pair<std::string, Value>>;

// Refinements are rare and large; boxed, they keep every other Rep small.
using RefinementsPtr = std::shared_ptr<const Refinements>;

// Known content by type: bool, Number, std::string, elements (list, set,
// tuple, object attributes in type order), map entries, capsule payload.
// Unknown values hold their Refinements; null values hold nothing.
using Payload = std::variant<std::monostate, bool, Number, std::string, std::vector<Value>, MapEntries,
                             CapsulePayload, RefinementsPtr>;

// The nil type of the empty value.
const Type& NilType();

}  // namespace detail

struct Value::Rep {
  Rep() = default;
  // Builds the payload in place: no default type to release, no variant move.
  template <typename P>
  Rep(const value::Type& t, detail::State s, P&& p) : type(t), state(s), payload(std::forward<P>(p)) {}

  value::Type type;
  detail::State state = detail::State::kKnown;
  detail::Payload payload;
};

inline const Type& Value::Type() const { return rep_ ? rep_->type : detail::NilType(); }
inline bool Value::IsKnown() const { return rep_ && rep_->state != detail::State::kUnknown; }
inline bool Value::IsNull() const { return rep_ && rep_->state == detail::State::kNull; }

inline const std::string& Value::AsString() const {
  if (rep_ && rep_->state == detail::State::kKnown) {
    if (const auto* p = std::get_if<std::string>(&rep_->payload)) return *p;
  }
  badAccess("AsString", "AsString on a non-string value");
}
inline const Number& Value::AsNumber() const {
  if (rep_ && rep_->state == detail::State::kKnown) {
    if (const auto* p = std::get_if<Number>(&rep_->payload)) return *p;
  }
  badAccess("AsNumber", "AsNumber on a non-number value");
}
inline bool Value::True() const {
  if (rep_ && rep_->state == detail::State::kKnown) {
    if (const auto* p = std::get_if<bool>(&rep_->payload)) return *p;
  }
  badAccess("True", "True on a non-bool value");
}
inline const std::vector<Value>& Value::Elements() const {
  if (rep_ && rep_->state == detail::State::kKnown) {
    if (const auto* p = std::get_if<std::vector<Value>>(&rep_->payload)) return *p;
  }
  badAccess("Elements", "Elements on a value without elements");
}
inline const std::vector<std::pair<std::string, Value>>& Value::MapEntries() const {
  if (rep_ && rep_->state == detail::State::kKnown) {
    if (const auto* p = std::get_if<detail::MapEntries>(&rep_->payload)) return *p;
  }
  badAccess("MapEntries", "MapEntries on a non-map value");
}

}  // namespace value
