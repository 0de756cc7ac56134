/*
 * Implements dynamically typed values, each a shared constant representation (type, state,
 * payload) with a separate set of marks beside it. Constructors bring their input into one
 * canonical form, such as NFC strings, sorted map keys and sorted sets, and lookup, equality and
 * ordering rely on that form without checking it again. Operators such as Add, Equals and Index
 * derive what they can about unknown operands from types and refinements, and put the operands'
 * marks on the result. Misuse, such as operating on the empty value, ends in common::Abort, while
 * the Try constructors, number parsing and arithmetic return errors.
 */
#include "value/value.h"

#include <algorithm>

#include "value/path.h"
#include "value/refinement.h"
#include "value/text.h"
#include "value/value_internal.h"

namespace value {

using detail::CapsulePayload;
using detail::MapEntries;
using detail::Payload;
using detail::State;

// An unknown value must carry a non-null refinements pointer, since GetRefinements dereferences
// the payload unchecked. Unknowns with nothing refined share this one instead of allocating.
const detail::RefinementsPtr& detail::NoRefinements() {
  static const RefinementsPtr none = std::make_shared<const Refinements>();
  return none;
}

namespace {

// Stands in for values that are not unknown: their payload has no refinements pointer that
// GetRefinements could return.
const Refinements& noRefinements() {
  static const Refinements r;
  return r;
}

// The payload has to match type and state, because readers pick the alternative with std::get
// according to the type's kind. A null keeps the monostate default, an unknown holds a refinements
// pointer, a known map holds its entries, and known lists, sets, tuples and objects hold a vector
// of values.
template <typename P = std::monostate>
Value make(const Type& t, State s, P&& p = {}, MarkSet marks = {}) {
  return ValueAccess::make(NewRep(t, s, std::forward<P>(p)), std::move(marks));
}

const Value::Rep& R(const Value& v) { return ValueAccess::rep(v); }

// Type equality with the common case, one shared representation, decided
// without a call: elements of a collection and decoded attributes mostly
// share their types.
bool sameType(const Type& a, const Type& b) { return a.Identity() == b.Identity() || a.Equals(b); }

// A constant kept for the whole process (cached small numbers, bools, nulls
// and unknowns of the primitive types). Its copies point at the
// representation without owning it, so handing one out touches no shared
// reference count. Callers keep the result in a never-destroyed object,
// which keeps the representation reachable.
template <typename P = std::monostate>
Value makeConstant(const Type& t, State s, P&& p = {}) {
  // Aliasing an empty shared_ptr gives a pointer without a control block, so nothing ever deletes
  // this object. Used for anything but a once-built constant, it would leak on each call.
  const auto* rep = new Value::Rep(t, s, std::forward<P>(p));
  return ValueAccess::make(std::shared_ptr<const Value::Rep>(std::shared_ptr<const Value::Rep>(), rep));
}

void requireKnown(const Value& v, const char* what) {
  if (v.IsEmpty() || R(v).state != State::kKnown) {
    common::Abort(std::string("value: ") + what + " requires a known, non-null value");
  }
}

// Unknown bool known not to be null, with marks.
Value unknownBool(const MarkSet& marks) {
  // Comparisons and logic have no null result, and saying so lets a later null check on the answer
  // be decided at once.
  static const Value u = UnknownVal(Type::Bool()).RefineNotNull();
  return u.WithMarks(marks);
}

// Retypes null/unknown values of the dynamic pseudo-type to `t`, keeping marks.
Value retype(const Value& v, const Type& t) {
  // Nulls go first, because the path below would turn them into unknowns. Both constructors start
  // without marks, so the old ones are put back.
  if (v.IsNull()) return NullVal(t).WithMarks(v.Marks());
  const Refinements& r = v.GetRefinements();
  return UnknownValWithRefinements(t, r).WithMarks(v.Marks());
}

// The common element type of `elems`, retyping null and unknown values of
// the dynamic pseudo-type to it; an error when the types disagree.
common::Result<Type> commonElementType(std::vector<Value>& elems, const char* what) {
  // There is no element to take a type from, so empty collections are built with ListValEmpty and
  // its siblings, which are given one.
  if (elems.empty()) return common::Status::Error(std::string(what) + " value has no elements");
  // The first type that is not dynamic becomes the common one. For a dynamic null followed by "a"
  // it is string, and the null is rewritten as a null string. When all elements are dynamic, it
  // stays dynamic.
  Type et = Type::DynamicPseudoType();
  for (const auto& e : elems) {
    if (e.IsEmpty()) return common::Status::Error(std::string("empty value in ") + what);
    if (!e.Type().IsDynamic()) {
      et = e.Type();
      break;
    }
  }
  for (auto& e : elems) {
    // The search above stops at the first concrete type, so the elements behind it are tested for
    // emptiness only here.
    if (e.IsEmpty()) return common::Status::Error(std::string("empty value in ") + what);
    if (sameType(e.Type(), et)) continue;
    if (e.Type().IsDynamic() && (!e.IsKnown() || e.IsNull())) {
      e = retype(e, et);
      continue;
    }
    return common::Status::Error(std::string("inconsistent ") + what + " element types (" + et.GoString() + " then " +
                                 e.Type().GoString() + ")");
  }
  return et;
}

// Turns the error of a Try constructor into an abort, for callers that vouch for their input.
Value orAbort(common::Result<Value> r) {
  if (!r.ok()) common::Abort("value: " + r.status().message());
  return std::move(r).value();
}

// The numeric order of the enum is part of the set order in CompareForSet, so reordering TypeKind
// would reorder sets of mixed kinds.
int kindOrder(TypeKind k) { return static_cast<int>(k); }

}  // namespace

// ---------------------------------------------------------------- constructors

Value StringVal(std::string_view s) {
  // Shared: optional groups, absent fields and joins of nothing make many.
  if (s.empty()) {
    static const Value empty = makeConstant(Type::String(), State::kKnown, std::string());
    return empty;
  }
  // Equality and ordering compare bytes, so equivalent spellings must be stored alike: "e" plus a
  // combining acute accent becomes the single accented letter. Text that is already NFC skips the
  // normalizer.
  if (IsNFC(s)) return make(Type::String(), State::kKnown, std::string(s));
  return make(Type::String(), State::kKnown, NormalizeNFC(s));
}

namespace {
// Small whole numbers are shared: counters, indexes and lengths are mostly small.
constexpr int64_t kCacheMin = -128, kCacheMax = 1023;
// The value v sits at slot v + 128, so -128 is at slot 0 and 1023 at slot 1151, the last of 1152.
// The table is built on first use and is never freed.
const Value* smallIntCache() {
  static const Value* const cache = [] {
    auto* c = new Value[kCacheMax - kCacheMin + 1];
    for (int64_t i = kCacheMin; i <= kCacheMax; i++) {
      c[i - kCacheMin] = makeConstant(Type::Number(), State::kKnown, Number::FromInt(i));
    }
    return c;
  }();
  return cache;
}
}  // namespace

Value NumberIntVal(int64_t v) {
  if (v >= kCacheMin && v <= kCacheMax) return smallIntCache()[v - kCacheMin];
  return make(Type::Number(), State::kKnown, Number::FromInt(v));
}
Value NumberUIntVal(uint64_t v) {
  // The comparison is unsigned and comes before the cast, so a number too large for int64_t never
  // reaches the signed conversion.
  if (v <= static_cast<uint64_t>(kCacheMax)) return smallIntCache()[static_cast<int64_t>(v) - kCacheMin];
  return make(Type::Number(), State::kKnown, Number::FromUInt(v));
}
Value NumberFloatVal(double v) { return NumberVal(Number::FromDouble(v)); }
Value NumberVal(const Number& n) {
  // Parsed and computed numbers come through here, so a small result is the shared instance too.
  // The range test guarantees that NumberIntVal answers from its cache.
  if (auto small = n.SmallValue(); small && *small >= kCacheMin && *small <= kCacheMax) return NumberIntVal(*small);
  return make(Type::Number(), State::kKnown, n);
}

common::Result<Value> ParseNumberVal(std::string_view text) {
  auto n = Number::Parse(text);
  // The parser's own message is replaced by one fixed text.
  if (!n.ok()) return common::Status::Error("a number is required");
  return NumberVal(*n);
}

Value BoolVal(bool b) { return b ? True() : False(); }
// The object is never freed, so the reference stays usable even while other statics are being
// destroyed at exit.
const Value& True() {
  static const Value* const v = new Value(makeConstant(Type::Bool(), State::kKnown, true));
  return *v;
}
const Value& False() {
  static const Value* const v = new Value(makeConstant(Type::Bool(), State::kKnown, false));
  return *v;
}
// Slot 128 of the cache, which holds 0.
const Value& Zero() { return smallIntCache()[-kCacheMin]; }

Value NullVal(const Type& t) {
  // The order of the entries must match the indexes returned by the switch below. Other types need
  // a representation of their own, since it has to carry the full type, as in a null list of
  // string.
  static const Value* const nulls =
      new Value[4]{makeConstant(Type::Bool(), State::kNull), makeConstant(Type::Number(), State::kNull),
                   makeConstant(Type::String(), State::kNull), makeConstant(Type::DynamicPseudoType(), State::kNull)};
  switch (t.Kind()) {
    case TypeKind::kBool: return nulls[0];
    case TypeKind::kNumber: return nulls[1];
    case TypeKind::kString: return nulls[2];
    case TypeKind::kDynamic: return nulls[3];
    case TypeKind::kNil: common::Abort("value: NullVal of the nil type");
    default: return make(t, State::kNull);
  }
}

Value UnknownVal(const Type& t) {
  // Uses the same slot order as NullVal. Each entry carries the shared empty refinements, so
  // reading them needs no null check.
  static const Value* const unknowns = new Value[4]{
      makeConstant(Type::Bool(), State::kUnknown, detail::NoRefinements()),
      makeConstant(Type::Number(), State::kUnknown, detail::NoRefinements()),
      makeConstant(Type::String(), State::kUnknown, detail::NoRefinements()),
      makeConstant(Type::DynamicPseudoType(), State::kUnknown, detail::NoRefinements())};
  switch (t.Kind()) {
    case TypeKind::kBool: return unknowns[0];
    case TypeKind::kNumber: return unknowns[1];
    case TypeKind::kString: return unknowns[2];
    case TypeKind::kDynamic: return unknowns[3];
    case TypeKind::kNil: common::Abort("value: UnknownVal of the nil type");
    default: return make(t, State::kUnknown, detail::NoRefinements());
  }
}

// An unknown whose type is undecided as well, used where not even the type of a result can be
// told, such as an attribute of a dynamic value.
const Value& DynamicVal() {
  static const Value v = UnknownVal(Type::DynamicPseudoType());
  return v;
}

Value UnknownValWithRefinements(const Type& t, const Refinements& r) {
  // Nothing to replay, so the primitive kinds get their shared unknown back.
  if (r.Empty()) return UnknownVal(t);
  // The refinements are replayed one by one on an unknown of type t, rather than sharing r, so the
  // builder applies them to the new type.
  RefinementBuilder b = UnknownVal(t).Refine();
  if (r.notNull) b.NotNull();
  if (!r.stringPrefix.empty()) b.StringPrefix(r.stringPrefix);
  if (r.lower) b.NumberRangeLowerBound(r.lower->first, r.lower->second);
  if (r.upper) b.NumberRangeUpperBound(r.upper->first, r.upper->second);
  // A lower length of 0 says nothing, as no length is negative, so it doubles as the unset value.
  // The other bounds are optionals.
  if (r.lengthLower) b.CollectionLengthLowerBound(r.lengthLower);
  if (r.lengthUpper) b.CollectionLengthUpperBound(*r.lengthUpper);
  return b.NewValue();
}

Value ListVal(std::vector<Value> elems) { return orAbort(TryListVal(std::move(elems))); }
// Elements keep their own marks, unlike in TrySetVal. An empty vector is an error here.
common::Result<Value> TryListVal(std::vector<Value> elems) {
  ASSIGN_OR_RETURN(Type et, commonElementType(elems, "list"));
  return make(Type::List(et), State::kKnown, std::move(elems));
}
Value ListValEmpty(const Type& elem) { return make(Type::List(elem), State::kKnown, std::vector<Value>{}); }

Value SetVal(std::vector<Value> elems) { return orAbort(TrySetVal(std::move(elems))); }
common::Result<Value> TrySetVal(std::vector<Value> elems) {
  // Ordering and duplicate removal ignore marks, so marks left on elements could vanish with a
  // dropped duplicate. They are lifted from any depth onto the set as a whole: a marked 1 and a
  // plain 1 give the set {1} carrying that mark.
  MarkSet marks;
  for (auto& e : elems) {
    if (e.ContainsMarked()) {
      auto [u, m] = e.UnmarkDeep();
      marks = marks.Union(m);
      e = std::move(u);
    }
  }
  // Types are settled before anything is compared, so a dynamic null or unknown has already taken
  // the element type.
  ASSIGN_OR_RETURN(Type et, commonElementType(elems, "set"));
  // Decoded sets arrive in set order without duplicates; confirming that
  // costs n comparisons and leaves nothing to sort or drop.
  bool ascending = true;
  // The comparison is strict: 1, 2, 3 passes, while 1, 1 compares as 0 and takes the long way. Two
  // unknowns also tie, so they go that way too and are both kept.
  for (size_t i = 1; ascending && i < elems.size(); i++) ascending = CompareForSet(elems[i - 1], elems[i]) < 0;
  if (ascending) return make(Type::Set(et), State::kKnown, std::move(elems), marks);
  const auto less = [](const Value& a, const Value& b) { return CompareForSet(a, b) < 0; };
  if (!std::is_sorted(elems.begin(), elems.end(), less)) std::stable_sort(elems.begin(), elems.end(), less);
  std::vector<Value> out;
  out.reserve(elems.size());
  // Sorting has put equal elements side by side, so looking at the last one kept is enough. For 3,
  // 1, unknown, 1 the sorted order is 1, 1, 3, unknown and the result is 1, 3, unknown. The flag
  // saves walking the last element again.
  bool backWhollyKnown = false;
  for (auto& e : elems) {
    // Values that are not wholly known might turn out equal to anything, so
    // each is kept as its own element.
    const bool whollyKnown = e.IsWhollyKnown();
    if (!out.empty() && whollyKnown && backWhollyKnown && CompareForSet(out.back(), e) == 0) continue;
    out.push_back(std::move(e));
    backWhollyKnown = whollyKnown;
  }
  return make(Type::Set(et), State::kKnown, std::move(out), marks);
}
Value SetValEmpty(const Type& elem) { return make(Type::Set(elem), State::kKnown, std::vector<Value>{}); }

Value MapVal(std::map<std::string, Value> elems) {
  // Keys inside a std::map are const, so the move iterators copy each key and move only the value.
  std::vector<std::pair<std::string, Value>> v(std::make_move_iterator(elems.begin()),
                                               std::make_move_iterator(elems.end()));
  return MapVal(std::move(v));
}

Value MapVal(std::vector<std::pair<std::string, Value>> elems) { return orAbort(TryMapVal(std::move(elems))); }
// Entries that are already what a map holds: NFC keys in strictly ascending
// byte order and values of one concrete type (decoders and sorted sources).
bool canonicalMapEntries(const MapEntries& elems) {
  // Empty input must reach the error in commonElementType, and a dynamic first value needs the
  // search for a concrete type, so both take the long path.
  if (elems.empty() || elems[0].second.IsEmpty() || elems[0].second.Type().IsDynamic()) return false;
  const Type& et = elems[0].second.Type();
  for (size_t i = 0; i < elems.size(); i++) {
    // Strictly ascending order also rules out duplicate keys.
    if (!IsNFC(elems[i].first) || (i > 0 && !(elems[i - 1].first < elems[i].first))) return false;
    if (elems[i].second.IsEmpty() || !sameType(elems[i].second.Type(), et)) return false;
  }
  return true;
}

common::Result<Value> TryMapVal(std::vector<std::pair<std::string, Value>> elems) {
  if (canonicalMapEntries(elems)) {
    // A copy, because elems, which owns the original, is moved away in the next statement.
    Type et = elems[0].second.Type();
    return make(Type::Map(std::move(et)), State::kKnown, std::move(elems));
  }
  MapEntries entries;
  entries.reserve(elems.size());
  // Keys are normalized before sorting, since different spellings can become the same key.
  for (auto& [k, v] : elems) entries.emplace_back(NormalizeNFC(k), std::move(v));
  // Stability keeps duplicates in input order, which the merge below depends on: b=1, a=2, b=3
  // sorts to a=2, b=1, b=3 and ends as a=2, b=3.
  std::stable_sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  // Later duplicates win.
  MapEntries out;
  out.reserve(entries.size());
  for (auto& e : entries) {
    if (!out.empty() && out.back().first == e.first) {
      out.back().second = std::move(e.second);
    } else {
      out.push_back(std::move(e));
    }
  }
  // commonElementType takes a plain vector and may retype elements in it, so the values are copied
  // out and written back by position next to their keys.
  std::vector<Value> vals;
  vals.reserve(out.size());
  for (auto& e : out) vals.push_back(e.second);
  ASSIGN_OR_RETURN(Type et, commonElementType(vals, "map"));
  for (size_t i = 0; i < out.size(); i++) out[i].second = std::move(vals[i]);
  return make(Type::Map(et), State::kKnown, std::move(out));
}
Value MapVal(std::initializer_list<std::pair<std::string, Value>> elems) {
  return MapVal(std::vector<std::pair<std::string, Value>>(elems));
}
Value MapValEmpty(const Type& elem) { return make(Type::Map(elem), State::kKnown, MapEntries{}); }

// Elements are not unified as in a list: the tuple type records the type of each one, so mixed
// types are fine and a dynamic null keeps its dynamic type.
Value TupleVal(std::vector<Value> elems) {
  if (elems.empty()) return EmptyTupleVal();
  std::vector<Type> types;
  types.reserve(elems.size());
  for (const auto& e : elems) {
    if (e.IsEmpty()) common::Abort("value: empty value in tuple");
    types.push_back(e.Type());
  }
  return make(Type::Tuple(std::move(types)), State::kKnown, std::move(elems));
}
const Value& EmptyTupleVal() {
  static const Value v = make(Type::EmptyTuple(), State::kKnown, std::vector<Value>{});
  return v;
}

Value ObjectVal(std::map<std::string, Value> attrs) {
  std::vector<std::pair<std::string, Value>> v(std::make_move_iterator(attrs.begin()),
                                               std::make_move_iterator(attrs.end()));
  return ObjectVal(std::move(v));
}

Value ObjectVal(std::vector<std::pair<std::string, Value>> attrs) {
  if (attrs.empty()) return EmptyObjectVal();
  // Normalizing can change the order of names or make two of them equal, so it has to come before
  // the sort.
  for (auto& a : attrs) {
    if (!IsNFC(a.first)) a.first = NormalizeNFC(a.first);
  }
  // Decoded objects and most built ones arrive in name order: n comparisons,
  // and no merge buffer to allocate.
  const auto byName = [](const auto& a, const auto& b) { return a.first < b.first; };
  // A stable sort leaves duplicates in input order, so the last one given is the one kept below.
  if (!std::is_sorted(attrs.begin(), attrs.end(), byName)) std::stable_sort(attrs.begin(), attrs.end(), byName);
  std::vector<Type::Attribute> types;
  types.reserve(attrs.size());
  std::vector<Value> vals;
  vals.reserve(attrs.size());
  for (size_t i = 0; i < attrs.size(); i++) {
    if (attrs[i].second.IsEmpty()) common::Abort("value: empty value in object");
    // Looks ahead to the next name, which has not been moved from yet, and skips this entry if it
    // is repeated. An empty value has already aborted by then, even if a later duplicate would
    // have replaced it.
    if (i + 1 < attrs.size() && attrs[i + 1].first == attrs[i].first) continue;  // later wins
    types.emplace_back(std::move(attrs[i].first), attrs[i].second.Type());
    vals.push_back(std::move(attrs[i].second));
  }
  // ObjectSorted takes the names as sorted above. Values are stored in the same order, so position
  // i in the payload belongs to attribute i of the type, and attribute access relies on that.
  return make(Type::ObjectSorted(std::move(types)), State::kKnown, std::move(vals));
}

Value ObjectVal(std::initializer_list<std::pair<std::string, Value>> attrs) {
  return ObjectVal(std::vector<std::pair<std::string, Value>>(attrs));
}

// Values are expected in the order of the type's attributes, which is sorted by name, one for each
// attribute including the optional ones.
Value ObjectValOfType(const Type& objectType, std::vector<Value> attrs) {
  if (!objectType.IsObjectType() || objectType.AttributeTypes().size() != attrs.size()) {
    common::Abort("value: ObjectValOfType with a mismatched attribute count");
  }
  const auto& at = objectType.AttributeTypes();
  for (size_t i = 0; i < attrs.size(); i++) {
    if (attrs[i].IsEmpty()) common::Abort("value: empty value in object");
    // A dynamic null or unknown takes the declared type, and an attribute declared dynamic accepts
    // a value of any type. Every other difference aborts.
    if (!sameType(attrs[i].Type(), at[i].second)) {
      if (attrs[i].Type().IsDynamic() && !attrs[i].IsKnown()) {
        attrs[i] = retype(attrs[i], at[i].second);
      } else if (attrs[i].Type().IsDynamic() && attrs[i].IsNull()) {
        attrs[i] = retype(attrs[i], at[i].second);
      } else if (!at[i].second.IsDynamic()) {
        common::Abort("value: ObjectValOfType attribute of the wrong type");
      }
    }
  }
  if (!objectType.OptionalAttributes().empty() || objectType.HasDynamicTypes()) {
    // A concrete value never has optional or dynamic attribute types.
    std::map<std::string, Type> types;
    // The type is rebuilt from the actual values: declared {a: dynamic} with "x" becomes {a:
    // string}. Names in at are sorted the way std::map orders them, so the positions in attrs
    // still fit.
    for (size_t i = 0; i < attrs.size(); i++) types.emplace(at[i].first, attrs[i].Type());
    return make(Type::Object(std::move(types)), State::kKnown, std::move(attrs));
  }
  return make(objectType, State::kKnown, std::move(attrs));
}

const Value& EmptyObjectVal() {
  static const Value v = make(Type::EmptyObject(), State::kKnown, std::vector<Value>{});
  return v;
}

Value CapsuleVal(const Type& capsuleType, std::shared_ptr<const void> payload) {
  if (!capsuleType.IsCapsuleType()) common::Abort("value: CapsuleVal of a non-capsule type");
  return make(capsuleType, State::kKnown, CapsulePayload{std::move(payload)});
}

// The type is copied into shared storage, so the value does not depend on the lifetime of t.
Value TypeVal(const Type& t) {
  return CapsuleVal(Type::TypeCapsule(), std::make_shared<const Type>(t));
}

const Type* TypeFromCapsule(const Value& v) {
  // The cast below is valid only for the one capsule type that TypeVal uses, hence the check of
  // the type and not just of the kind. The pointer returned belongs to the payload and lasts only
  // as long as a value holding it.
  if (v.IsEmpty() || !v.IsKnown() || v.IsNull() || !v.Type().Equals(Type::TypeCapsule())) return nullptr;
  return static_cast<const Type*>(v.AsCapsule().get());
}

// ---------------------------------------------------------------- state

const Value::Rep& Value::rep() const {
  if (!rep_) common::Abort("value: operation on the empty value");
  return *rep_;
}

const Type& detail::NilType() {
  static const Type* const nil = new Type();
  return *nil;
}

// Null counts as wholly known, since nothing about it is open, while the empty value does not. A
// list holding 1 and an unknown is known but not wholly known.
bool Value::IsWhollyKnown() const {
  if (!rep_) return false;
  if (rep_->state == State::kUnknown) return false;
  if (rep_->state == State::kNull) return true;
  if (auto* e = std::get_if<std::vector<Value>>(&rep_->payload)) {
    for (const auto& x : *e) {
      if (!x.IsWhollyKnown()) return false;
    }
  } else if (auto* m = std::get_if<detail::MapEntries>(&rep_->payload)) {
    for (const auto& x : *m) {
      if (!x.second.IsWhollyKnown()) return false;
    }
  }
  return true;
}

// ---------------------------------------------------------------- marks

Value Value::Mark(const value::Mark& m) const {
  // Called only for its abort on the empty value. Marks sit beside the representation, so marking
  // shares the payload instead of copying it.
  rep();
  return Value(rep_, marks_.With(m));
}

Value Value::WithMarks(const MarkSet& marks) const {
  // With nothing to add, even the empty value passes through, ahead of the check in rep().
  if (marks.Empty()) return *this;
  rep();
  return Value(rep_, marks_.Union(marks));
}

// Strips the outer marks only; those on nested elements stay until UnmarkDeep.
std::pair<Value, MarkSet> Value::Unmark() const { return {Value(rep_, {}), marks_}; }
Value Value::Unmarked() const { return Value(rep_, {}); }

bool Value::ContainsMarked() const {
  if (!rep_) return false;
  // The value's own marks are tested before its state, because a null or unknown can be marked
  // although it has no elements to search.
  if (!marks_.Empty()) return true;
  if (rep_->state != State::kKnown) return false;
  if (auto* e = std::get_if<std::vector<Value>>(&rep_->payload)) {
    for (const auto& x : *e) {
      if (x.ContainsMarked()) return true;
    }
  } else if (auto* m = std::get_if<detail::MapEntries>(&rep_->payload)) {
    for (const auto& x : *m) {
      if (x.second.ContainsMarked()) return true;
    }
  }
  return false;
}

namespace {

// Gathers the marks in acc and, if asked, records each with its place in out. path and out must be
// both given or both null, since recording reads *path.
Value unmarkDeep(const Value& v, MarkSet& acc, Path* path, std::vector<PathValueMarks>* out) {
  // A subtree without marks is returned as it is and goes on sharing its representation, so only
  // branches holding a mark are rebuilt.
  if (!v.ContainsMarked()) return v;
  auto [u, marks] = v.Unmark();
  if (!marks.Empty()) {
    acc = acc.Union(marks);
    // Recorded before descending, so the marks of a container are listed ahead of those of its
    // elements.
    if (out) out->push_back({*path, marks});
  }
  const Value::Rep& r = R(u);
  if (r.state != State::kKnown) return u;
  if (auto* e = std::get_if<std::vector<Value>>(&r.payload)) {
    std::vector<Value> ne;
    ne.reserve(e->size());
    for (size_t i = 0; i < e->size(); i++) {
      if (path) {
        if (r.type.IsObjectType()) {
          path->Push(PathStep::Attr(r.type.AttributeTypes()[i].first));
        } else if (r.type.IsSetType()) {
          // Set elements have no position that could serve as an index, so the element itself is
          // the step.
          path->Push(PathStep::Index((*e)[i]));
        } else {
          path->Push(PathStep::Index(NumberIntVal(static_cast<int64_t>(i))));
        }
      }
      ne.push_back(unmarkDeep((*e)[i], acc, path, out));
      // Each push is paired with a pop, so path again names the container when the next element is
      // visited.
      if (path) path->Pop();
    }
    // Marks are no part of a type, so the rebuilt container keeps the old one.
    return ValueAccess::known(r.type, std::move(ne));
  }
  if (auto* m = std::get_if<MapEntries>(&r.payload)) {
    MapEntries nm;
    nm.reserve(m->size());
    for (const auto& [k, x] : *m) {
      if (path) path->Push(PathStep::Index(StringVal(k)));
      nm.emplace_back(k, unmarkDeep(x, acc, path, out));
      if (path) path->Pop();
    }
    return ValueAccess::known(r.type, std::move(nm));
  }
  return u;
}

}  // namespace

std::pair<Value, MarkSet> Value::UnmarkDeep() const {
  MarkSet acc;
  Value v = unmarkDeep(*this, acc, nullptr, nullptr);
  return {v, acc};
}

// The result is in the form MarkWithPaths takes, so a caller can unmark, work on the plain value
// and mark it again.
std::pair<Value, std::vector<PathValueMarks>> Value::UnmarkDeepWithPaths() const {
  MarkSet acc;
  Path p;
  std::vector<PathValueMarks> out;
  Value v = unmarkDeep(*this, acc, &p, &out);
  return {v, std::move(out)};
}

namespace {

// Follows steps from index i and adds the marks at the end of the path. A step that does not fit
// the value returns it unchanged, without an error. For {a: [1, 2]} and the path to a, then 1, the
// object and the list are rebuilt and only the 2 is marked.
Value markAt(const Value& v, const std::vector<PathStep>& steps, size_t i, const MarkSet& marks) {
  if (i == steps.size()) return v.WithMarks(marks);
  if (v.IsEmpty() || !v.IsKnown() || v.IsNull()) return v;
  const Value::Rep& r = R(v);
  const PathStep& s = steps[i];
  if (auto* e = std::get_if<std::vector<Value>>(&r.payload)) {
    int idx = -1;
    if (r.type.IsObjectType()) {
      // An attribute can be reached by an attribute step or by a string index.
      if (s.IsAttr()) idx = r.type.AttributeIndex(s.Name());
      else if (s.Key().IsKnown() && !s.Key().IsNull() && s.Key().Type().IsString())
        idx = r.type.AttributeIndex(s.Key().AsString());
    } else if (r.type.IsSetType()) {
      // Set elements cannot hold marks: the mark goes onto the set itself.
      if (s.IsAttr()) return v;
      return v.WithMarks(marks);
    } else if (!s.IsAttr() && s.Key().IsKnown() && !s.Key().IsNull() && s.Key().Type().IsNumber()) {
      auto n = s.Key().AsNumber().ToInt64();
      if (n && *n >= 0 && *n < static_cast<int64_t>(e->size())) idx = static_cast<int>(*n);
    }
    if (idx < 0) return v;
    // Copies the element handles, not their contents, so siblings of the marked element stay
    // shared.
    std::vector<Value> ne = *e;
    ne[static_cast<size_t>(idx)] = markAt(ne[static_cast<size_t>(idx)], steps, i + 1, marks);
    // The container's own marks are passed along explicitly, since the rebuilt value would
    // otherwise lose them.
    return ValueAccess::known(r.type, std::move(ne), v.Marks());
  }
  if (auto* m = std::get_if<MapEntries>(&r.payload)) {
    if (s.IsAttr() || !s.Key().IsKnown() || s.Key().IsNull() || !s.Key().Type().IsString()) return v;
    const std::string& key = s.Key().AsString();
    // The binary search relies on map entries being sorted by key, which TryMapVal ensures.
    auto it = std::lower_bound(m->begin(), m->end(), key, [](const auto& a, const std::string& k) { return a.first < k; });
    if (it == m->end() || it->first != key) return v;
    MapEntries nm = *m;
    auto& slot = nm[static_cast<size_t>(it - m->begin())].second;
    slot = markAt(slot, steps, i + 1, marks);
    return ValueAccess::known(r.type, std::move(nm), v.Marks());
  }
  return v;
}

}  // namespace

Value Value::MarkWithPaths(const std::vector<PathValueMarks>& pvm) const {
  Value v = *this;
  // Each path is applied to the result of the one before, so marks add up when paths meet or
  // overlap.
  for (const auto& p : pvm) v = markAt(v, p.path.Steps(), 0, p.marks);
  return v;
}

// ---------------------------------------------------------------- refinements

RefinementBuilder Value::Refine() const { return RefinementBuilder(*this); }
Value Value::RefineNotNull() const { return RefinementBuilder(*this).NotNull().NewValue(); }
ValueRange Value::Range() const { return ValueRange(*this); }
// Can be asked of any value, the empty one included. For an unknown, the reference points into its
// representation and must not outlive it.
const Refinements& Value::GetRefinements() const {
  if (rep_ && rep_->state == State::kUnknown) return *std::get<detail::RefinementsPtr>(rep_->payload);
  return noRefinements();
}

// ---------------------------------------------------------------- content

void Value::badAccess(const char* what, const char* wrongKind) const {
  // Checked first, so a null or unknown value is reported as such, and the complaint about the
  // wrong kind is left for known values.
  requireKnown(*this, what);
  common::Abort(std::string("value: ") + wrongKind);
}



// Counts stored elements. For a set with unknown elements that is only an upper limit, which
// Length takes into account.
int64_t Value::LengthInt() const {
  requireKnown(*this, "LengthInt");
  if (auto* e = std::get_if<std::vector<Value>>(&rep_->payload)) return static_cast<int64_t>(e->size());
  if (auto* m = std::get_if<detail::MapEntries>(&rep_->payload)) return static_cast<int64_t>(m->size());
  common::Abort("value: LengthInt on a value without elements");
}

Value Value::Length() const {
  const value::Type& t = Type();
  // The length of a tuple is fixed by its type, so null and unknown tuples get an answer too.
  if (t.IsTupleType()) return NumberIntVal(static_cast<int64_t>(t.TupleElementTypes().size())).WithMarks(marks_);
  if (!t.IsCollectionType() && !t.IsObjectType()) common::Abort("value: Length on a value without elements");
  if (IsNull()) common::Abort("value: Length of a null value");
  if (!IsKnown()) {
    // Length refinements turn into a number range: a list known to have 2 to 5 elements has an
    // unknown length from 2 to 5.
    const Refinements& r = GetRefinements();
    RefinementBuilder b = UnknownVal(value::Type::Number()).Refine();
    b.NotNull().NumberRangeLowerBound(Number::FromInt(r.lengthLower), true);
    if (r.lengthUpper) b.NumberRangeUpperBound(Number::FromInt(*r.lengthUpper), true);
    return b.NewValue().WithMarks(marks_);
  }
  if (t.IsSetType() && !IsWhollyKnown()) {
    // Unknown elements may coincide with others once known.
    int64_t n = LengthInt();
    int64_t known = 0;
    for (const auto& e : Elements()) known += e.IsWhollyKnown() ? 1 : 0;
    return UnknownVal(value::Type::Number())
        .Refine()
        .NotNull()
        .NumberRangeInclusive(Number::FromInt(std::max<int64_t>(known, 1)), Number::FromInt(n))
        .NewValue()
        .WithMarks(marks_);
  }
  return NumberIntVal(LengthInt()).WithMarks(marks_);
}



// The container's marks are passed on to each element, since the plain vector has nowhere to hold
// them. Map values come out in key order.
std::vector<Value> Value::AsValueSlice() const {
  if (Type().IsMapType()) {
    std::vector<Value> out;
    for (const auto& [k, v] : MapEntries()) out.push_back(v.WithMarks(marks_));
    return out;
  }
  std::vector<Value> out = Elements();
  if (!marks_.Empty()) {
    for (auto& v : out) v = v.WithMarks(marks_);
  }
  return out;
}

std::map<std::string, Value> Value::AsValueMap() const {
  std::map<std::string, Value> out;
  if (Type().IsMapType()) {
    for (const auto& [k, v] : MapEntries()) out.emplace(k, v.WithMarks(marks_));
  } else if (Type().IsObjectType()) {
    const auto& at = Type().AttributeTypes();
    const auto& e = Elements();
    // Names come from the type and values from the payload, matched by position.
    for (size_t i = 0; i < e.size(); i++) out.emplace(at[i].first, e[i].WithMarks(marks_));
  } else {
    common::Abort("value: AsValueMap on a value that is neither map nor object");
  }
  return out;
}

value::ElementIterator Value::ElementIterator() const {
  requireKnown(*this, "ElementIterator");
  return value::ElementIterator(*this);
}

bool ElementIterator::Next() {
  // Advances before testing, so Next has to return true before each call of Element.
  pos_++;
  return pos_ < v_.LengthInt();
}

// Both key and value receive the container's marks, as either one reveals something of its
// content.
std::pair<Value, Value> ElementIterator::Element() const {
  const MarkSet& m = v_.Marks();
  const Type& t = v_.Type();
  size_t i = static_cast<size_t>(pos_);
  if (t.IsMapType()) {
    const auto& e = v_.MapEntries()[i];
    return {StringVal(e.first).WithMarks(m), e.second.WithMarks(m)};
  }
  const Value& e = v_.Elements()[i];
  if (t.IsObjectType()) return {StringVal(t.AttributeTypes()[i].first).WithMarks(m), e.WithMarks(m)};
  // A set element serves as its own key.
  if (t.IsSetType()) return {e.WithMarks(m), e.WithMarks(m)};
  return {NumberIntVal(pos_).WithMarks(m), e.WithMarks(m)};
}

const std::shared_ptr<const void>& Value::AsCapsule() const {
  requireKnown(*this, "AsCapsule");
  auto* c = std::get_if<CapsulePayload>(&rep_->payload);
  if (!c) common::Abort("value: AsCapsule on a non-capsule value");
  return c->ptr;
}

// ---------------------------------------------------------------- access

Value Value::GetAttr(std::string_view name) const {
  const value::Type& t = Type();
  if (t.IsDynamic()) return DynamicVal().WithMarks(marks_);
  int i = t.AttributeIndex(name);
  if (i < 0) common::Abort("value: GetAttr of an attribute the type does not have");
  if (IsNull()) common::Abort("value: GetAttr on a null value");
  // The type already tells what the attribute will be, so the unknown result is of that type
  // rather than dynamic.
  if (!IsKnown()) return UnknownVal(t.AttributeTypes()[static_cast<size_t>(i)].second).WithMarks(marks_);
  return Elements()[static_cast<size_t>(i)].WithMarks(marks_);
}

namespace {

// Index of a known, non-null number key into a sequence of length n, or -1.
int64_t seqIndex(const Value& key, int64_t n) {
  if (!key.Type().IsNumber()) return -1;
  auto i = key.AsNumber().ToInt64();
  // Covers a number that ToInt64 cannot convert as well as one out of range.
  if (!i || *i < 0 || *i >= n) return -1;
  return *i;
}

}  // namespace

// Answers from the types alone where possible, then from refinements, and only then from the
// content. Keys of the wrong type give false rather than an abort, so this can be asked ahead of
// Index.
Value Value::HasIndex(const Value& key) const {
  const value::Type& t = Type();
  MarkSet m = marks_.Union(key.marks_);
  if (IsNull() || key.IsNull()) common::Abort("value: HasIndex with a null collection or key");
  if (t.IsDynamic() || key.Type().IsDynamic()) return unknownBool(m);
  if (t.IsListType() || t.IsTupleType()) {
    if (!key.Type().IsNumber()) return False().WithMarks(m);
    if (!key.IsKnown()) return unknownBool(m);
    if (!key.AsNumber().IsInteger() || key.AsNumber().IsNegative()) return False().WithMarks(m);
    // The type fixes the length, so an unknown tuple gives a definite answer.
    if (t.IsTupleType()) {
      return BoolVal(seqIndex(key, static_cast<int64_t>(t.TupleElementTypes().size())) >= 0).WithMarks(m);
    }
    if (!IsKnown()) {
      const Refinements& r = GetRefinements();
      // The key is a non-negative integer by now, so a failed conversion means it is too large for
      // int64_t and lies beyond any upper bound. With a length of 2 to 5, index 1 is true, 5 is
      // false and 3 stays unknown.
      auto i = key.AsNumber().ToInt64();
      if (i && *i < r.lengthLower) return value::True().WithMarks(m);
      if (r.lengthUpper && (!i || *i >= *r.lengthUpper)) return False().WithMarks(m);
      return unknownBool(m);
    }
    return BoolVal(seqIndex(key, LengthInt()) >= 0).WithMarks(m);
  }
  if (t.IsMapType() || t.IsObjectType()) {
    if (!key.Type().IsString()) return False().WithMarks(m);
    if (!key.IsKnown()) return unknownBool(m);
    // Attribute names belong to the type, so the object itself need not be known.
    if (t.IsObjectType()) return BoolVal(t.HasAttribute(key.AsString())).WithMarks(m);
    if (!IsKnown()) return unknownBool(m);
    const auto& e = MapEntries();
    const std::string& k = key.AsString();
    auto it = std::lower_bound(e.begin(), e.end(), k, [](const auto& a, const std::string& k) { return a.first < k; });
    return BoolVal(it != e.end() && it->first == k).WithMarks(m);
  }
  return False().WithMarks(m);
}

// Expects the caller to have asked HasIndex: a known key that is out of range or missing aborts.
// The marks of the key go onto the result too, since the key decides which element is returned.
Value Value::Index(const Value& key) const {
  const value::Type& t = Type();
  MarkSet m = marks_.Union(key.marks_);
  if (IsNull() || key.IsNull()) common::Abort("value: Index with a null collection or key");
  if (t.IsDynamic() || key.Type().IsDynamic()) return DynamicVal().WithMarks(m);
  if (t.IsListType() || t.IsMapType()) {
    // All elements share one type, so the result has it even when the key or the collection is
    // unknown.
    if (!IsKnown() || !key.IsKnown()) return UnknownVal(t.ElementType()).WithMarks(m);
    if (t.IsListType()) {
      int64_t i = seqIndex(key, LengthInt());
      if (i < 0) common::Abort("value: Index out of range (ask HasIndex first)");
      return Elements()[static_cast<size_t>(i)].WithMarks(m);
    }
    if (!key.Type().IsString()) common::Abort("value: map index with a non-string key");
    const auto& e = MapEntries();
    const std::string& k = key.AsString();
    auto it = std::lower_bound(e.begin(), e.end(), k, [](const auto& a, const std::string& k) { return a.first < k; });
    if (it == e.end() || it->first != k) common::Abort("value: Index of a missing map key (ask HasIndex first)");
    return it->second.WithMarks(m);
  }
  if (t.IsTupleType()) {
    // Elements of a tuple can differ in type, so an unknown key leaves even the type of the result
    // open.
    if (!key.IsKnown()) return DynamicVal().WithMarks(m);
    int64_t i = seqIndex(key, static_cast<int64_t>(t.TupleElementTypes().size()));
    if (i < 0) common::Abort("value: Index out of range (ask HasIndex first)");
    if (!IsKnown()) return UnknownVal(t.TupleElementTypes()[static_cast<size_t>(i)]).WithMarks(m);
    return Elements()[static_cast<size_t>(i)].WithMarks(m);
  }
  if (t.IsObjectType()) {
    if (!key.IsKnown()) return DynamicVal().WithMarks(m);
    if (!key.Type().IsString()) common::Abort("value: object index with a non-string key");
    // GetAttr adds only the object's marks; those of the key are added here.
    return GetAttr(key.AsString()).WithMarks(m);
  }
  common::Abort("value: Index on a value without indices");
}

Value Value::HasElement(const Value& elem) const {
  if (!Type().IsSetType()) common::Abort("value: HasElement on a non-set value");
  MarkSet m = marks_.Union(elem.marks_);
  if (!elem.Type().Conforms(Type().ElementType()) && !elem.Type().IsDynamic()) return False().WithMarks(m);
  if (!IsKnown() || IsNull()) return unknownBool(m);
  Value e = elem.UnmarkDeep().first;
  if (!e.IsWhollyKnown()) return unknownBool(m);
  // A match with a wholly known element settles the answer, but a miss is final only if no element
  // was open. In a set of 1 and an unknown, 1 is found, while 2 gives an unknown.
  bool unknownSeen = false;
  for (const auto& x : Elements()) {
    if (!x.IsWhollyKnown()) {
      unknownSeen = true;
      continue;
    }
    if (CompareForSet(x, e) == 0) return value::True().WithMarks(m);
  }
  return unknownSeen ? unknownBool(m) : False().WithMarks(m);
}

// ---------------------------------------------------------------- equality

namespace {

// Decides whether unknown `u` can equal known `k` from what is known of u.
bool rangeExcludes(const Value& u, const Value& k) {
  ValueRange r = u.Range();
  // An unknown can still turn out null unless it has been refined as not null.
  if (k.IsNull()) return r.DefinitelyNotNull();
  if (k.Type().IsString() && !r.StringPrefix().empty()) {
    const std::string& s = k.AsString();
    // A string shorter than the prefix compares as different as well, so "am" is excluded by the
    // prefix "ami".
    return s.compare(0, r.StringPrefix().size(), r.StringPrefix()) != 0;
  }
  if (k.Type().IsNumber()) {
    auto [lo, loInc] = r.NumberLowerBound();
    auto [hi, hiInc] = r.NumberUpperBound();
    const Number& n = k.AsNumber();
    int cl = n.Compare(lo), ch = n.Compare(hi);
    // At a bound itself, k is excluded only if the bound is exclusive: with a lower bound of 5
    // that is not inclusive, 5 cannot match.
    return cl < 0 || (cl == 0 && !loInc) || ch > 0 || (ch == 0 && !hiInc);
  }
  if (k.Type().IsCollectionType()) {
    int64_t n = k.LengthInt();
    return n < r.LengthLowerBound() || n > r.LengthUpperBound();
  }
  return false;
}

// Equality of two unmarked values, collecting nested marks into `marks`.
// Returns 1 true, 0 false, -1 unknown.
int equalsRaw(const Value& a, const Value& b, MarkSet& marks) {
  // Marks are collected before any return, so even a quick answer carries those of both operands.
  marks = marks.Union(a.Marks()).Union(b.Marks());
  bool ak = a.IsKnown(), bk = b.IsKnown();
  if (!ak || !bk) {
    // With one side known, the refinements of the other may rule it out, which gives a definite 0
    // without knowing the value.
    if (ak && rangeExcludes(b, a)) return 0;
    if (bk && rangeExcludes(a, b)) return 0;
    const Type& at = a.Type();
    const Type& bt = b.Type();
    // A type with a dynamic part may still turn into the other one, so a difference decides only
    // when neither side has such a part. An unknown list of dynamic against a list of string stays
    // undecided.
    if (!at.HasDynamicTypes() && !bt.HasDynamicTypes() && !at.Equals(bt) && !a.IsNull() && !b.IsNull()) return 0;
    return -1;
  }
  // Two nulls are equal whatever their types, because this comes before the type check.
  if (a.IsNull() || b.IsNull()) return a.IsNull() && b.IsNull() ? 1 : 0;
  const Type& t = a.Type();
  if (!t.Equals(b.Type())) return 0;
  const Value::Rep& ra = R(a);
  const Value::Rep& rb = R(b);
  switch (t.Kind()) {
    case TypeKind::kBool: return std::get<bool>(ra.payload) == std::get<bool>(rb.payload);
    case TypeKind::kNumber: return std::get<Number>(ra.payload) == std::get<Number>(rb.payload);
    case TypeKind::kString: return std::get<std::string>(ra.payload) == std::get<std::string>(rb.payload);
    case TypeKind::kCapsule: {
      const auto& pa = std::get<CapsulePayload>(ra.payload).ptr;
      const auto& pb = std::get<CapsulePayload>(rb.payload).ptr;
      // The same payload is equal to itself without asking the capsule's operations; this also
      // covers two null payloads.
      if (pa == pb) return 1;
      if (t.Equals(Type::TypeCapsule())) {
        return static_cast<const Type*>(pa.get())->Equals(*static_cast<const Type*>(pb.get()));
      }
      auto eq = t.GetCapsuleOps().equals;
      // Without an equals operation, distinct payloads count as different.
      return eq && pa && pb && eq(pa.get(), pb.get()) ? 1 : 0;
    }
    case TypeKind::kMap: {
      const auto& ea = std::get<MapEntries>(ra.payload);
      const auto& eb = std::get<MapEntries>(rb.payload);
      if (ea.size() != eb.size()) return 0;
      int res = 1;
      // Keys are sorted on both sides, so equal maps agree position by position.
      for (size_t i = 0; i < ea.size(); i++) {
        if (ea[i].first != eb[i].first) return 0;
        int r = equalsRaw(ea[i].second, eb[i].second, marks);
        if (r == 0) return 0;
        if (r < 0) res = -1;
      }
      return res;
    }
    case TypeKind::kSet: {
      // Once an open element is settled it may move or merge with another, so a comparison by
      // position means nothing yet. Wholly known sets are sorted and free of duplicates and can
      // share the code below.
      if (!a.IsWhollyKnown() || !b.IsWhollyKnown()) {
        return -1;
      }
      [[fallthrough]];
    }
    default: {
      const auto& ea = std::get<std::vector<Value>>(ra.payload);
      const auto& eb = std::get<std::vector<Value>>(rb.payload);
      if (ea.size() != eb.size()) return 0;
      // An undecided pair does not end the loop, since a later mismatch is still decisive: an
      // unknown and 1 against 2 and 3 gives -1, then 0, and the result is 0.
      int res = 1;
      for (size_t i = 0; i < ea.size(); i++) {
        int r = equalsRaw(ea[i], eb[i], marks);
        if (r == 0) return 0;
        if (r < 0) res = -1;
      }
      return res;
    }
  }
}

}  // namespace

// Equality as expressions see it: the result is itself a value and can be unknown, with the marks
// of the operands. RawEquals is the plain bool for use in code.
Value Value::Equals(const Value& o) const {
  rep();
  o.rep();
  MarkSet marks;
  int r = equalsRaw(*this, o, marks);
  if (r < 0) return unknownBool(marks);
  return BoolVal(r == 1).WithMarks(marks);
}

// Not keeps unknown as unknown and carries the marks over.
Value Value::NotEqual(const Value& o) const { return Equals(o).Not(); }

// Compares what is stored, including marks, state, type and refinements. Two plain unknown strings
// are raw equal, although Equals on them gives an unknown.
bool Value::RawEquals(const Value& o) const {
  // A shared representation needs no walk through the content; two empty values end here too.
  if (rep_ == o.rep_) return marks_ == o.marks_;
  if (!rep_ || !o.rep_) return false;
  if (!(marks_ == o.marks_)) return false;
  const Rep& a = *rep_;
  const Rep& b = *o.rep_;
  if (a.state != b.state || !a.type.Equals(b.type)) return false;
  if (a.state == State::kNull) return true;
  if (a.state == State::kUnknown) {
    return *std::get<detail::RefinementsPtr>(a.payload) == *std::get<detail::RefinementsPtr>(b.payload);
  }
  if (auto* ea = std::get_if<std::vector<Value>>(&a.payload)) {
    const auto& eb = std::get<std::vector<Value>>(b.payload);
    if (ea->size() != eb.size()) return false;
    for (size_t i = 0; i < eb.size(); i++) {
      if (!(*ea)[i].RawEquals(eb[i])) return false;
    }
    return true;
  }
  if (auto* ma = std::get_if<detail::MapEntries>(&a.payload)) {
    const auto& mb = std::get<detail::MapEntries>(b.payload);
    if (ma->size() != mb.size()) return false;
    for (size_t i = 0; i < mb.size(); i++) {
      if ((*ma)[i].first != mb[i].first || !(*ma)[i].second.RawEquals(mb[i].second)) return false;
    }
    return true;
  }
  // Only scalars and capsules are left, of equal type and both known, so the answer is never -1.
  // Their marks were compared above and nothing is nested in them.
  MarkSet ignored;
  return equalsRaw(*this, o, ignored) == 1;
}

// ---------------------------------------------------------------- arithmetic

namespace {

// Lets an unknown of dynamic type through, as it may become a number. A null number passes too,
// and the callers treat it differently: arithmetic returns an error, Negate returns it unchanged,
// and comparison aborts.
void requireNumber(const Value& v, const char* op) {
  if (v.IsEmpty() || !(v.Type().IsNumber() || (v.Type().IsDynamic() && !v.IsKnown()))) {
    common::Abort(std::string("value: ") + op + " requires number operands");
  }
}

using Bound = std::pair<Number, bool>;

// Unknown number result of `a op b`, with bounds where they follow simply.
Value unknownArith(const Value& a, const Value& b, char op, const MarkSet& marks) {
  RefinementBuilder rb = UnknownVal(Type::Number()).Refine();
  // Arithmetic either fails or gives a number, so the result is not null even when no bounds can
  // be given, as for the other operators.
  rb.NotNull();
  if (op == '+' || op == '-') {
    ValueRange ra = a.Range(), rbr = b.Range();
    Bound alo = ra.NumberLowerBound(), ahi = ra.NumberUpperBound();
    Bound blo = rbr.NumberLowerBound(), bhi = rbr.NumberUpperBound();
    // a - b = a + (-b): -b has bounds [-bhi, -blo].
    if (op == '-') {
      // Negation swaps the two ends and each keeps its inclusive flag. For a in 1..5 and b in
      // 2..3, -b is in -3..-2, and the sums below give -2..3.
      Bound nlo{bhi.first.Neg(), bhi.second}, nhi{blo.first.Neg(), blo.second};
      blo = nlo;
      bhi = nhi;
    }
    // An infinite bound means that side is open, so no bound is given for the result there.
    if (!alo.first.IsInf() && !blo.first.IsInf()) {
      auto s = alo.first.Add(blo.first);
      // The sum can reach its bound only if both operands can reach theirs. If the addition fails,
      // the bound is left out.
      if (s.ok()) rb.NumberRangeLowerBound(*s, alo.second && blo.second);
    }
    if (!ahi.first.IsInf() && !bhi.first.IsInf()) {
      auto s = ahi.first.Add(bhi.first);
      if (s.ok()) rb.NumberRangeUpperBound(*s, ahi.second && bhi.second);
    }
  }
  return rb.NewValue().WithMarks(marks);
}

common::Result<Value> arith(const Value& a, const Value& b, char op) {
  requireNumber(a, "arithmetic");
  requireNumber(b, "arithmetic");
  MarkSet marks = a.Marks().Union(b.Marks());
  // An error rather than an abort, as nulls can come from the input of an evaluation.
  if (a.IsNull() || b.IsNull()) return common::Status::Error("can't compute with a null number");
  if (!a.IsKnown() || !b.IsKnown()) return unknownArith(a, b, op, marks);
  const Number& x = a.AsNumber();
  const Number& y = b.AsNumber();
  // Only a placeholder to assign to; each branch of the switch replaces it.
  common::Result<Number> r = Number();
  switch (op) {
    case '+': r = x.Add(y); break;
    case '-': r = x.Sub(y); break;
    case '*': r = x.Mul(y); break;
    case '/': r = x.Div(y); break;
    default: r = x.Mod(y); break;
  }
  RETURN_IF_ERROR(r);
  return NumberVal(*r).WithMarks(marks);
}

}  // namespace

common::Result<Value> Value::Add(const Value& o) const { return arith(*this, o, '+'); }
common::Result<Value> Value::Subtract(const Value& o) const { return arith(*this, o, '-'); }
common::Result<Value> Value::Multiply(const Value& o) const { return arith(*this, o, '*'); }
common::Result<Value> Value::Divide(const Value& o) const { return arith(*this, o, '/'); }
common::Result<Value> Value::Modulo(const Value& o) const { return arith(*this, o, '%'); }

Value Value::Negate() const {
  requireNumber(*this, "Negate");
  if (IsNull()) return *this;
  if (!IsKnown()) {
    ValueRange r = Range();
    RefinementBuilder b = UnknownVal(value::Type::Number()).Refine();
    if (r.DefinitelyNotNull()) b.NotNull();
    auto lo = r.NumberLowerBound(), hi = r.NumberUpperBound();
    // Negation mirrors the range, so the upper bound becomes the lower one: from 2 inclusive to 7
    // exclusive becomes from -7 exclusive to -2 inclusive.
    if (!hi.first.IsInf()) b.NumberRangeLowerBound(hi.first.Neg(), hi.second);
    if (!lo.first.IsInf()) b.NumberRangeUpperBound(lo.first.Neg(), lo.second);
    return b.NewValue().WithMarks(marks_);
  }
  return NumberVal(AsNumber().Neg()).WithMarks(marks_);
}

namespace {

// a < b (strict) or a <= b, decided from ranges where possible.
Value lessThan(const Value& a, const Value& b, bool orEqual) {
  requireNumber(a, "comparison");
  requireNumber(b, "comparison");
  MarkSet marks = a.Marks().Union(b.Marks());
  if (a.IsNull() || b.IsNull()) common::Abort("value: comparison of a null number");
  if (a.IsKnown() && b.IsKnown()) {
    int c = a.AsNumber().Compare(b.AsNumber());
    return BoolVal(orEqual ? c <= 0 : c < 0).WithMarks(marks);
  }
  // Without a settled number type there are no bounds worth comparing.
  if (a.Type().IsDynamic() || b.Type().IsDynamic()) return unknownBool(marks);
  ValueRange ra = a.Range(), rb = b.Range();
  auto [ahi, ahiInc] = ra.NumberUpperBound();
  auto [alo, aloInc] = ra.NumberLowerBound();
  auto [bhi, bhiInc] = rb.NumberUpperBound();
  auto [blo, bloInc] = rb.NumberLowerBound();
  // Certainly true when every a lies below every b.
  int c = ahi.Compare(blo);
  // If both ranges meet at 5, a <= b is certain, while a < b is certain only if one of the two
  // bounds is exclusive. An infinite end decides nothing.
  bool allBelow = c < 0 || (c == 0 && (orEqual || !ahiInc || !bloInc));
  if (allBelow && !ahi.IsInf()) return value::True().WithMarks(marks);
  // Certainly false when every a lies above every b.
  int d = alo.Compare(bhi);
  // The mirror case: when the lowest a equals the highest b, a < b is already impossible, but a <=
  // b is ruled out only if one of those bounds is exclusive.
  bool allAbove = d > 0 || (d == 0 && !orEqual) || (d == 0 && orEqual && (!aloInc || !bhiInc));
  if (allAbove && !alo.IsInf()) return False().WithMarks(marks);
  return unknownBool(marks);
}

}  // namespace

Value Value::LessThan(const Value& o) const { return lessThan(*this, o, false); }
Value Value::LessThanOrEqualTo(const Value& o) const { return lessThan(*this, o, true); }
// a > b is computed as b < a, so the range logic exists only once.
Value Value::GreaterThan(const Value& o) const { return lessThan(o, *this, false); }
Value Value::GreaterThanOrEqualTo(const Value& o) const { return lessThan(o, *this, true); }

namespace {
// An unknown of dynamic type may still become a bool and is let through. Nulls abort, so the
// callers need to tell only known from unknown.
void requireBool(const Value& v, const char* op) {
  if (v.IsEmpty() || !(v.Type().IsBool() || (v.Type().IsDynamic() && !v.IsKnown()))) {
    common::Abort(std::string("value: ") + op + " requires bool operands");
  }
  if (v.IsNull()) common::Abort(std::string("value: ") + op + " of a null bool");
}
}  // namespace

Value Value::And(const Value& o) const {
  requireBool(*this, "And");
  requireBool(o, "And");
  MarkSet marks = marks_.Union(o.marks_);
  // One known false decides the result even if the other side is unknown. Plain True() here is the
  // member that reads this value's bool, which is why the constant below is written value::True().
  // Marks of both sides are kept even if one side decided alone.
  if ((IsKnown() && !True()) || (o.IsKnown() && !o.True())) return False().WithMarks(marks);
  if (!IsKnown() || !o.IsKnown()) return unknownBool(marks);
  return value::True().WithMarks(marks);
}

Value Value::Or(const Value& o) const {
  requireBool(*this, "Or");
  requireBool(o, "Or");
  MarkSet marks = marks_.Union(o.marks_);
  // The mirror of And: one known true is enough.
  if ((IsKnown() && True()) || (o.IsKnown() && o.True())) return value::True().WithMarks(marks);
  if (!IsKnown() || !o.IsKnown()) return unknownBool(marks);
  return False().WithMarks(marks);
}

Value Value::Not() const {
  requireBool(*this, "Not");
  // Needed before the next line, which reads the bool and so requires a known value.
  if (!IsKnown()) return unknownBool(marks_);
  return BoolVal(!True()).WithMarks(marks_);
}

// ---------------------------------------------------------------- ordering

int CompareForSet(const Value& a, const Value& b) {
  // Known values sort first, then nulls, then unknowns, so the open elements of a set end up at
  // its end.
  auto stateRank = [](const Value& v) { return !v.IsKnown() ? 2 : (v.IsNull() ? 1 : 0); };
  int sa = stateRank(a), sb = stateRank(b);
  if (sa != sb) return sa < sb ? -1 : 1;
  // Two nulls or two unknowns tie. TrySetVal therefore has to check for itself that elements are
  // wholly known before it treats a tie as a duplicate.
  if (sa != 0) return 0;
  const Type& ta = a.Type();
  const Type& tb = b.Type();
  if (ta.Kind() != tb.Kind()) return kindOrder(ta.Kind()) < kindOrder(tb.Kind()) ? -1 : 1;
  const Value::Rep& ra = R(a);
  const Value::Rep& rb = R(b);
  switch (ta.Kind()) {
    // Gives -1, 0 or 1, with false before true.
    case TypeKind::kBool: return static_cast<int>(std::get<bool>(ra.payload)) - static_cast<int>(std::get<bool>(rb.payload));
    case TypeKind::kNumber: return std::get<Number>(ra.payload).Compare(std::get<Number>(rb.payload));
    case TypeKind::kString: {
      int c = std::get<std::string>(ra.payload).compare(std::get<std::string>(rb.payload));
      return c < 0 ? -1 : (c > 0 ? 1 : 0);
    }
    case TypeKind::kCapsule: {
      MarkSet ignored;
      // Payloads that count as equal must tie here, or a set would keep both of them.
      if (equalsRaw(a, b, ignored) == 1) return 0;
      auto pa = std::get<CapsulePayload>(ra.payload).ptr.get();
      auto pb = std::get<CapsulePayload>(rb.payload).ptr.get();
      // There is no order in the content of a capsule, so the address decides. The order is
      // consistent within a process but can differ between runs.
      return std::less<const void*>()(pa, pb) ? -1 : 1;
    }
    case TypeKind::kMap: {
      const auto& ea = std::get<MapEntries>(ra.payload);
      const auto& eb = std::get<MapEntries>(rb.payload);
      // The first difference in key or value decides; if one map is a prefix of the other, the
      // shorter one comes first.
      for (size_t i = 0; i < ea.size() && i < eb.size(); i++) {
        int c = ea[i].first.compare(eb[i].first);
        if (c) return c < 0 ? -1 : 1;
        c = CompareForSet(ea[i].second, eb[i].second);
        if (c) return c;
      }
      return ea.size() == eb.size() ? 0 : (ea.size() < eb.size() ? -1 : 1);
    }
    case TypeKind::kObject: {
      if (!ta.Equals(tb)) {
        // Objects of different types need some fixed order, and their debug forms supply one. With
        // equal types the attributes line up and are compared by position below.
        std::string ga = ta.GoString(), gb = tb.GoString();
        return ga < gb ? -1 : 1;
      }
      [[fallthrough]];
    }
    default: {
      const auto& ea = std::get<std::vector<Value>>(ra.payload);
      const auto& eb = std::get<std::vector<Value>>(rb.payload);
      for (size_t i = 0; i < ea.size() && i < eb.size(); i++) {
        int c = CompareForSet(ea[i], eb[i]);
        if (c) return c;
      }
      return ea.size() == eb.size() ? 0 : (ea.size() < eb.size() ? -1 : 1);
    }
  }
}

// ---------------------------------------------------------------- debug

namespace {
// Escapes the quote, the backslash and the newline; other characters, control characters included,
// are copied as they are.
std::string quoteStr(const std::string& s) {
  std::string r = "\"";
  for (char c : s) {
    switch (c) {
      case '"': r += "\\\""; break;
      case '\\': r += "\\\\"; break;
      case '\n': r += "\\n"; break;
      default: r += c;
    }
  }
  return r + "\"";
}
}  // namespace

// Writes the value as the calls that would build it, for messages and tests. An unknown string
// refined as not null reads value.UnknownVal(value.String).Refine().NotNull().NewValue().
std::string Value::GoString() const {
  if (!rep_) return "value.NilVal";
  std::string s;
  const value::Type& t = Type();
  if (rep_->state == State::kNull) {
    s = "value.NullVal(" + t.GoString() + ")";
  } else if (rep_->state == State::kUnknown) {
    s = t.IsDynamic() ? "value.DynamicVal" : "value.UnknownVal(" + t.GoString() + ")";
    const Refinements& r = GetRefinements();
    if (!r.Empty()) {
      s += ".Refine()";
      if (r.notNull) s += ".NotNull()";
      if (!r.stringPrefix.empty()) s += ".StringPrefix(" + quoteStr(r.stringPrefix) + ")";
      if (r.lower) s += ".NumberLowerBound(" + r.lower->first.ToString() + (r.lower->second ? ", true)" : ", false)");
      if (r.upper) s += ".NumberUpperBound(" + r.upper->first.ToString() + (r.upper->second ? ", true)" : ", false)");
      if (r.lengthLower) s += ".CollectionLengthLowerBound(" + std::to_string(r.lengthLower) + ")";
      if (r.lengthUpper) s += ".CollectionLengthUpperBound(" + std::to_string(*r.lengthUpper) + ")";
      s += ".NewValue()";
    }
  } else {
    switch (t.Kind()) {
      case TypeKind::kBool: s = True() ? "value.True" : "value.False"; break;
      case TypeKind::kNumber: s = "value.NumberVal(" + AsNumber().ToString() + ")"; break;
      case TypeKind::kString: s = "value.StringVal(" + quoteStr(AsString()) + ")"; break;
      case TypeKind::kCapsule: {
        auto gs = t.GetCapsuleOps().goString;
        // Type capsules are recognized first and print the type they hold. Others print their
        // payload only if their operations include goString.
        if (const auto* tp = TypeFromCapsule(*this)) {
          s = "value.TypeVal(" + tp->GoString() + ")";
        } else {
          s = "value.CapsuleVal(" + t.GoString() + (gs ? ", " + gs(AsCapsule().get()) : "") + ")";
        }
        break;
      }
      case TypeKind::kMap: {
        // With no element to show the type, the empty form has to spell it out.
        if (MapEntries().empty()) {
          s = "value.MapValEmpty(" + t.ElementType().GoString() + ")";
          break;
        }
        s = "value.MapVal({";
        bool first = true;
        for (const auto& [k, v] : MapEntries()) {
          if (!first) s += ", ";
          first = false;
          s += quoteStr(k) + ": " + v.GoString();
        }
        s += "})";
        break;
      }
      case TypeKind::kObject: {
        if (Elements().empty()) {
          s = "value.EmptyObjectVal";
          break;
        }
        s = "value.ObjectVal({";
        for (size_t i = 0; i < Elements().size(); i++) {
          if (i) s += ", ";
          // Attribute names are read from the type at the same position as the value.
          s += quoteStr(t.AttributeTypes()[i].first) + ": " + Elements()[i].GoString();
        }
        s += "})";
        break;
      }
      default: {
        const char* kind = t.IsListType() ? "List" : (t.IsSetType() ? "Set" : "Tuple");
        if (Elements().empty()) {
          s = t.IsTupleType() ? "value.EmptyTupleVal"
                              : std::string("value.") + kind + "ValEmpty(" + t.ElementType().GoString() + ")";
          break;
        }
        s = std::string("value.") + kind + "Val([";
        for (size_t i = 0; i < Elements().size(); i++) {
          if (i) s += ", ";
          s += Elements()[i].GoString();
        }
        s += "])";
      }
    }
  }
  // Only the value's own marks are added here; nested ones were printed with their elements.
  for (const auto& m : marks_.Items()) s += ".Mark(" + m.GoString() + ")";
  return s;
}

}  // namespace value
