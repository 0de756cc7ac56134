// Collection functions: length, element, coalescelist, compact, concat,
// contains, distinct, chunklist, flatten, keys, values, merge, reverse,
// slice, sort, zipmap. Lists stay lists and tuples stay tuples.
#include <algorithm>
#include <set>

#include "value/convert.h"
#include "stdlib/funcs.h"

namespace stdlib::detail {
namespace {

// Stands for a type that is still open. Type functions return it when the arguments do not settle
// the result type yet or share no common one.
const Type& Dyn() { return Type::DynamicPseudoType(); }

// Sets fall outside, so coalescelist, the one caller, rejects them.
bool isSequence(const Type& t) { return t.IsListType() || t.IsTupleType(); }

// A list of `elems` of element type `et` (the empty list when there are none).
Value listOf(std::vector<Value> elems, const Type& et) {
  // ListVal is not passed an element type, so an empty vector has to go through ListValEmpty to
  // keep `et`.
  if (elems.empty()) return ListValEmpty(et);
  return ListVal(std::move(elems));
}

// length(collection): lists, sets, maps, tuples, objects, and also strings
// (counted in grapheme clusters). Tuples and objects have a length even
// when unknown; other unknowns give an unknown length within their bounds.
FuncResult<Value> lengthImpl(std::span<const Value> a, const Type&) {
  const Value& v = a[0];
  const Type& t = v.Type();
  // The two answers taken from the type come before the test for unknown values, so an unknown
  // tuple of a string and a number still has length 2.
  if (t.IsTupleType()) return NumberIntVal(static_cast<int64_t>(t.TupleElementTypes().size()));
  if (t.IsObjectType()) return NumberIntVal(static_cast<int64_t>(t.AttributeTypes().size()));
  if (!v.IsKnown()) {
    if (t.IsCollectionType()) return v.Length();
    // Only an unknown string or a value of dynamic type gets here. All that holds for its length
    // is that it is a number, not null and at least 0.
    return UnknownVal(Type::Number()).Refine().NotNull().NumberRangeLowerBound(Number::FromInt(0), true).NewValue();
  }
  // The boundaries include both ends of the text, so there is one more of them than clusters:
  // "abc" has four, and 4 - 1 = 3.
  if (t.IsString()) return NumberIntVal(static_cast<int64_t>(GraphemeBoundaries(v.AsString()).size()) - 1);
  return v.Length();
}

FuncResult<Type> lengthType(std::span<const Value> a) {
  const Type& t = a[0].Type();
  if (t.IsCollectionType() || t.IsTupleType() || t.IsObjectType() || t.IsString() || t.IsDynamic()) {
    return Type::Number();
  }
  return FunctionError::Arg(0, "collection must be a list, a set, a map, a tuple, an object or a string");
}

// element(list, index): the index wraps around modulo the length; negative
// indexes and empty lists are errors.
FuncResult<Type> elementType(std::span<const Value> a) {
  const Type& t = a[0].Type();
  // A list has one element type whatever the index, so a bad index into a list is reported by
  // elementImpl.
  if (t.IsListType()) return t.ElementType();
  if (t.IsDynamic()) return Dyn();
  if (!t.IsTupleType()) return FunctionError::Arg(0, "cannot read elements from " + t.FriendlyName());
  const auto& ets = t.TupleElementTypes();
  // The type depends on which tuple element is picked, so an unknown index leaves it open. The
  // empty tuple also stops here, which keeps the modulo below from dividing by zero and leaves the
  // error to elementImpl.
  if (!a[1].IsKnown() || ets.empty()) return Dyn();
  ASSIGN_OR_RETURN(auto i, IntArg(a[1], 1, "index"));
  if (i < 0) return FunctionError::Arg(1, "cannot use element function with a negative index");
  // Has to pick the same position as elementImpl, or the declared type and the value would
  // disagree.
  return ets[static_cast<size_t>(i % static_cast<int64_t>(ets.size()))];
}

FuncResult<Value> elementImpl(std::span<const Value> a, const Type&) {
  ASSIGN_OR_RETURN(auto i, IntArg(a[1], 1, "index"));
  // In C++ the remainder of a negative number is not positive, so without this test -1 could turn
  // into a huge size_t below.
  if (i < 0) return FunctionError::Arg(1, "cannot use element function with a negative index");
  const auto& elems = a[0].Elements();
  if (elems.empty()) return FunctionError::Arg(0, "cannot use element function with an empty list");
  // With three elements, index 4 gives 4 % 3 = 1, the second element. The empty list is ruled out
  // above because it would mean a division by zero.
  return elems[static_cast<size_t>(i % static_cast<int64_t>(elems.size()))];
}

// coalescelist(vals...): null arguments are skipped; an unknown argument
// before the first non-empty one makes the result unknown.
FuncResult<Type> coalescelistType(std::span<const Value> a) {
  if (a.empty()) return FunctionError::General("at least one argument is required");
  std::vector<Type> lists;
  bool allLists = true;
  for (size_t i = 0; i < a.size(); i++) {
    const Type& t = a[i].Type();
    // The first dynamic argument settles the answer, so the arguments after it are not tested for
    // being sequences.
    if (t.IsDynamic()) return Dyn();
    if (!isSequence(t)) {
      return FunctionError::Arg(static_cast<int>(i),
                                "coalescelist arguments must be lists or tuples, got " + t.FriendlyName());
    }
    allLists = allLists && t.IsListType();
    lists.push_back(t);
  }
  // With a tuple among the arguments, or lists that do not unify, the type depends on which
  // argument coalescelistImpl picks, so it stays open.
  if (allLists) {
    Unified u = Unify(lists);
    if (u.ok()) return u.type;
  }
  return Dyn();
}

FuncResult<Value> coalescelistImpl(std::span<const Value> a, const Type& rt) {
  for (const Value& v : a) {
    // Null and unknown have to be ruled out before the length is read. Given [], unknown, ["a"]
    // the result is unknown, as the second may prove non-empty; given ["a"], unknown the loop
    // returns ["a"] and never reaches the unknown.
    if (v.IsNull()) continue;
    if (!v.IsKnown()) return UnknownVal(rt);
    if (v.LengthInt() > 0) return v;
  }
  return FunctionError::General("no non-null arguments");
}

FuncResult<Value> compactImpl(std::span<const Value> a, const Type&) {
  const Value& l = a[0];
  // One unknown string might turn out empty and be dropped, so not even the length of the result
  // can be told.
  if (!l.IsWhollyKnown()) return UnknownVal(Type::List(Type::String())).RefineNotNull();
  std::vector<Value> out;
  for (const Value& e : l.Elements()) {
    // Nulls are dropped like empty strings, and are tested first so that AsString is not called on
    // them.
    if (e.IsNull() || e.AsString().empty()) continue;
    out.push_back(e);
  }
  return listOf(std::move(out), Type::String());
}

// concat: lists of one type give that list type; anything else gives a
// tuple of all the elements (which needs the length of every list).
FuncResult<Type> concatType(std::span<const Value> a) {
  if (a.empty()) return FunctionError::General("at least one argument is required");
  if (a[0].Type().IsListType()) {
    bool same = true;
    // Compares the types exactly and does not unify them: ["a"] and [1] go on to the tuple path
    // and give the type [string, number].
    for (const Value& v : a) same = same && v.Type().Equals(a[0].Type());
    if (same) return a[0].Type();
  }
  std::vector<Type> ets;
  for (size_t i = 0; i < a.size(); i++) {
    const Type& t = a[i].Type();
    if (t.IsTupleType()) {
      ets.insert(ets.end(), t.TupleElementTypes().begin(), t.TupleElementTypes().end());
    } else if (t.IsListType()) {
      // An unknown list leaves the number of tuple elements open. A null list adds no types,
      // matching the skip in concatImpl, since the tuple type needs one entry per value.
      if (!a[i].IsKnown()) return Dyn();
      if (a[i].IsNull()) continue;
      for (int64_t j = 0; j < a[i].LengthInt(); j++) ets.push_back(t.ElementType());
    } else if (t.IsDynamic()) {
      return Dyn();
    } else {
      return FunctionError::Arg(static_cast<int>(i), "all arguments must be lists or tuples; got " + t.FriendlyName());
    }
  }
  return Type::Tuple(std::move(ets));
}

FuncResult<Value> concatImpl(std::span<const Value> a, const Type& rt) {
  std::vector<Value> out;
  for (const Value& v : a) {
    if (v.IsNull()) continue;
    out.insert(out.end(), v.Elements().begin(), v.Elements().end());
  }
  // The kind of result follows `rt`, not the arguments. It also supplies the element type when all
  // the lists were empty.
  if (rt.IsListType()) return listOf(std::move(out), rt.ElementType());
  return TupleVal(std::move(out));
}

FuncResult<Value> containsImpl(std::span<const Value> a, const Type&) {
  const Value& l = a[0];
  const Type& t = l.Type();
  // The parameter accepts values of different types and the return type is fixed, so the kind of
  // argument is checked here.
  if (!(t.IsListType() || t.IsTupleType() || t.IsSetType())) {
    return FunctionError::Arg(0, "argument must be list, tuple, or set");
  }
  bool unknown = false;
  for (const Value& e : l.Elements()) {
    Value eq = e.Equals(a[1]);
    // An unknown comparison is only noted, because a later element may still match. Looking for
    // "b", [unknown, "b"] gives true, while ["a", unknown] gives an unknown bool.
    if (!eq.IsKnown()) {
      unknown = true;
    } else if (eq.True()) {
      return True();
    }
  }
  if (unknown) return UnknownVal(Type::Bool()).RefineNotNull();
  return False();
}

// Orders the values in distinctImpl's std::set, which needs a strict weak ordering. Two values
// that CompareForSet rates as 0 count as duplicates.
struct SetOrder {
  bool operator()(const Value& x, const Value& y) const { return CompareForSet(x, y) < 0; }
};

FuncResult<Value> distinctImpl(std::span<const Value> a, const Type& rt) {
  const Value& l = a[0];
  // An unknown element might equal another one, so it cannot be decided which elements stay.
  if (!l.IsWhollyKnown()) return UnknownVal(rt);
  std::set<Value, SetOrder> seen;
  std::vector<Value> out;
  for (const Value& e : l.Elements()) {
    // insert reports true just for the first occurrence of a value, so `out` keeps the input
    // order: b, a, b, c, a gives b, a, c. The sorted order of the set does not reach the result.
    if (seen.insert(e).second) out.push_back(e);
  }
  return listOf(std::move(out), rt.ElementType());
}

FuncResult<Value> chunklistImpl(std::span<const Value> a, const Type& rt) {
  ASSIGN_OR_RETURN(auto size, IntArg(a[1], 1, "size"));
  if (size < 0) return FunctionError::Arg(1, "the size argument must be positive");
  const Value& l = a[0];
  const auto& elems = l.Elements();
  // `rt` is the type of a list of lists, so its element type is the type of one chunk. An empty
  // list has no chunks, even with size 0.
  if (elems.empty()) return ListValEmpty(rt.ElementType());
  // Size 0 means "no chunking": the whole list is the only chunk.
  if (size == 0) return ListVal({l});
  std::vector<Value> chunks;
  // The step is `size`, so 0 has to be handled before the loop or it would not advance. Five
  // elements with size 2 give the ranges [0,2), [2,4) and [4,5), the last one cut short by min. A
  // range holds at least one element, so ListVal does not get an empty vector.
  for (size_t i = 0; i < elems.size(); i += static_cast<size_t>(size)) {
    size_t end = std::min(elems.size(), i + static_cast<size_t>(size));
    chunks.push_back(ListVal(std::vector<Value>(elems.begin() + static_cast<std::ptrdiff_t>(i),
                                                elems.begin() + static_cast<std::ptrdiff_t>(end))));
  }
  return ListVal(std::move(chunks));
}

// Appends the flattened elements of `v`; false when a nested sequence is
// not known yet.
bool flattenInto(const Value& v, std::vector<Value>& out) {
  // Goes depth first, so nested elements keep their reading order. On false, `out` already holds
  // the elements found before the unknown sequence, and the callers have to discard it.
  for (const Value& e : v.Elements()) {
    const Type& t = e.Type();
    if (t.IsListType() || t.IsSetType() || t.IsTupleType()) {
      if (!e.IsKnown()) return false;
      if (!e.IsNull()) {
        if (!flattenInto(e, out)) return false;
        continue;
      }
    }
    // Reached by plain values, by maps and objects, which are not opened, and by a null sequence,
    // which stays as one null element. An unknown value that is not typed as a sequence also
    // counts as one element.
    out.push_back(e);
  }
  return true;
}

// A tuple type needs one type per flattened element, so this runs the whole flattening and keeps
// just the types; flattenImpl repeats it for the values. The result is a tuple even when the input
// is a list.
FuncResult<Type> flattenType(std::span<const Value> a) {
  const Value& v = a[0];
  const Type& t = v.Type();
  if (t.IsDynamic()) return Dyn();
  if (!(t.IsListType() || t.IsSetType() || t.IsTupleType())) {
    return FunctionError::Arg(0, "can only flatten lists, sets and tuples");
  }
  if (!v.IsKnown()) return Dyn();
  std::vector<Value> out;
  if (!flattenInto(v, out)) return Dyn();
  std::vector<Type> ets;
  ets.reserve(out.size());
  for (const Value& e : out) ets.push_back(e.Type());
  return Type::Tuple(std::move(ets));
}

FuncResult<Value> flattenImpl(std::span<const Value> a, const Type& rt) {
  std::vector<Value> out;
  if (!flattenInto(a[0], out)) return UnknownVal(rt);
  return TupleVal(std::move(out));
}

FuncResult<Type> keysType(std::span<const Value> a) {
  const Type& t = a[0].Type();
  if (t.IsMapType()) return Type::List(Type::String());
  // One string per attribute, matching the names that keysImpl takes from the same attribute list.
  if (t.IsObjectType()) return Type::Tuple(std::vector<Type>(t.AttributeTypes().size(), Type::String()));
  if (t.IsDynamic()) return Dyn();
  return FunctionError::Arg(0, "must have map or object type");
}

// keys: an object's keys come from its type, so they are known even when the
// object is not.
FuncResult<Value> keysImpl(std::span<const Value> a, const Type& rt) {
  const Value& m = a[0];
  const Type& t = m.Type();
  if (t.IsObjectType()) {
    std::vector<Value> names;
    for (const auto& [name, at] : t.AttributeTypes()) names.push_back(StringVal(name));
    return TupleVal(std::move(names));
  }
  if (t.IsDynamic()) return DynamicVal();
  if (!m.IsKnown()) {
    // A map has one key per entry, so the length bounds of an unknown map hold for its list of
    // keys too.
    ValueRange r = m.Range();
    auto b = UnknownVal(rt).Refine();
    b.NotNull().CollectionLengthLowerBound(r.LengthLowerBound());
    // INT64_MAX is treated as no upper bound and is not passed on.
    if (r.LengthUpperBound() != INT64_MAX) b.CollectionLengthUpperBound(r.LengthUpperBound());
    return b.NewValue();
  }
  std::vector<Value> out;
  for (const auto& [k, v] : m.MapEntries()) out.push_back(StringVal(k));
  return listOf(std::move(out), Type::String());
}

FuncResult<Type> valuesType(std::span<const Value> a) {
  const Type& t = a[0].Type();
  if (t.IsMapType()) return Type::List(t.ElementType());
  if (t.IsObjectType()) {
    std::vector<Type> ets;
    // The types come in the order of AttributeTypes(), and valuesImpl returns Elements() as it is,
    // so the two orders have to match.
    for (const auto& [name, at] : t.AttributeTypes()) ets.push_back(at);
    return Type::Tuple(std::move(ets));
  }
  if (t.IsDynamic()) return Dyn();
  return FunctionError::Arg(0, "values() requires a map as the first argument");
}

FuncResult<Value> valuesImpl(std::span<const Value> a, const Type& rt) {
  const Value& m = a[0];
  if (m.Type().IsObjectType()) return TupleVal(m.Elements());
  std::vector<Value> out;
  for (const auto& [k, v] : m.MapEntries()) out.push_back(v);
  return listOf(std::move(out), rt.ElementType());
}

// merge: maps alone give a map of their unified element type, objects alone
// an object whose attributes later arguments override; a mix gives an
// object whose type is known only from the values. Null arguments are skipped.
FuncResult<Type> mergeType(std::span<const Value> a) {
  // Without arguments there is no element type to build a map type from.
  if (a.empty()) return Type::EmptyObject();
  bool allMaps = true, allObjects = true;
  std::vector<Type> elemTypes;
  std::map<std::string, Type> attrs;
  for (size_t i = 0; i < a.size(); i++) {
    const Type& t = a[i].Type();
    if (t.IsDynamic()) return Dyn();
    if (!t.IsMapType() && !t.IsObjectType()) {
      return FunctionError::Arg(static_cast<int>(i), "arguments must be maps or objects, got " + t.FriendlyName());
    }
    // Both flags start true, but once one argument has been seen at most one of them can stay so.
    allMaps = allMaps && t.IsMapType();
    allObjects = allObjects && t.IsObjectType();
    if (t.IsMapType()) elemTypes.push_back(t.ElementType());
    // A null object adds no attributes, because mergeImpl skips its values. The element type of a
    // null map still takes part in the unification.
    if (t.IsObjectType() && !a[i].IsNull()) {
      for (const auto& [name, at] : t.AttributeTypes()) attrs[name] = at;
    }
  }
  if (allMaps) {
    Unified u = Unify(elemTypes);
    // When the element types do not unify the type stays open, and mergeImpl then builds an object
    // from the maps.
    return u.ok() ? Type::Map(u.type) : Dyn();
  }
  if (allObjects) return Type::Object(std::move(attrs));
  return Dyn();
}

FuncResult<Value> mergeImpl(std::span<const Value> a, const Type& rt) {
  std::map<std::string, Value> out;
  for (const Value& v : a) {
    if (v.IsNull()) continue;
    if (v.Type().IsObjectType()) {
      const auto& at = v.Type().AttributeTypes();
      // Names from the type and values from Elements() are paired by position. Assigning through
      // [] lets later arguments win: {a: 1, b: 2} and {b: 3} give {a: 1, b: 3}.
      for (size_t i = 0; i < at.size(); i++) out[at[i].first] = v.Elements()[i];
    } else {
      for (const auto& [k, e] : v.MapEntries()) out[k] = e;
    }
  }
  if (rt.IsMapType()) {
    if (out.empty()) return MapValEmpty(rt.ElementType());
    // The entries still have the types of the maps they came from, but a map has one element type.
    // Where number and string unify to string, the number 1 becomes "1" here. A failed conversion
    // ends the call with an error.
    for (auto& [k, e] : out) {
      auto c = Convert(e, rt.ElementType());
      if (!c.ok()) return FunctionError::General(c.error().Error());
      e = *c;
    }
    return MapVal(std::move(out));
  }
  return ObjectVal(std::move(out));
}

FuncResult<Type> reverseType(std::span<const Value> a) {
  const Type& t = a[0].Type();
  if (t.IsListType() || t.IsDynamic()) return t;
  if (t.IsTupleType()) {
    std::vector<Type> ets = t.TupleElementTypes();
    // Turned round like the values in reverseImpl, so [number, string] becomes [string, number].
    std::reverse(ets.begin(), ets.end());
    return Type::Tuple(std::move(ets));
  }
  return FunctionError::Arg(0, "can only reverse list or tuple values, not " + t.FriendlyName());
}

FuncResult<Value> reverseImpl(std::span<const Value> a, const Type&) {
  const Value& l = a[0];
  std::vector<Value> out(l.Elements().rbegin(), l.Elements().rend());
  // An empty sequence is its own reverse, and returning the argument keeps its element type, which
  // an empty vector does not carry.
  if (out.empty()) return l;
  if (l.Type().IsListType()) return ListVal(std::move(out));
  return TupleVal(std::move(out));
}

// Bounds of slice(list, start_index, end_index) checked against `len`.
FuncResult<std::pair<int64_t, int64_t>> sliceBounds(std::span<const Value> a, int64_t len) {
  ASSIGN_OR_RETURN(auto s, IntArg(a[1], 1, "start_index"));
  ASSIGN_OR_RETURN(auto e, IntArg(a[2], 2, "end_index"));
  // Together the three tests leave 0 <= s <= e <= len, which the iterator arithmetic in sliceType
  // and sliceImpl relies on. The end is exclusive: from [1, 2, 3, 4], start 1 and end 3 take [2,
  // 3]. Equal indexes give an empty slice, even at the very end.
  if (s < 0) return FunctionError::Arg(1, "start_index must not be less than zero");
  if (e > len) return FunctionError::Arg(2, "end_index must not be greater than the length of the list");
  if (s > e) return FunctionError::Arg(1, "start_index must not be greater than end_index");
  return std::make_pair(s, e);
}

FuncResult<Type> sliceType(std::span<const Value> a) {
  const Type& t = a[0].Type();
  // A list keeps its type whatever the bounds, so wrong bounds for a list are found by sliceImpl,
  // not here.
  if (t.IsListType() || t.IsDynamic()) return t;
  if (!t.IsTupleType()) {
    return FunctionError::Arg(0, "cannot slice a " + t.FriendlyName() + "; must be a list or tuple");
  }
  // The bounds decide which element types remain, so the tuple type stays open until both are
  // known.
  if (!a[1].IsKnown() || !a[2].IsKnown()) return Dyn();
  const auto& ets = t.TupleElementTypes();
  ASSIGN_OR_RETURN(auto b, sliceBounds(a, static_cast<int64_t>(ets.size())));
  return Type::Tuple(std::vector<Type>(ets.begin() + b.first, ets.begin() + b.second));
}

FuncResult<Value> sliceImpl(std::span<const Value> a, const Type& rt) {
  const Value& l = a[0];
  const auto& elems = l.Elements();
  ASSIGN_OR_RETURN(auto b, sliceBounds(a, static_cast<int64_t>(elems.size())));
  std::vector<Value> out(elems.begin() + b.first, elems.begin() + b.second);
  // listOf covers the empty slice, such as [1] from 1 to 1, which is still a list of numbers.
  if (l.Type().IsListType()) return listOf(std::move(out), rt.ElementType());
  return TupleVal(std::move(out));
}

FuncResult<Value> sortImpl(std::span<const Value> a, const Type& rt) {
  const Value& l = a[0];
  if (!l.IsWhollyKnown()) {
    // Sorting does not change the number of elements, so the length is known even when the order
    // is not: ["b", unknown] gives an unknown list of length 2. This precedes the null test, so a
    // list with both an unknown and a null gives an unknown result, not an error.
    return UnknownVal(rt).Refine().NotNull().CollectionLength(l.LengthInt()).NewValue();
  }
  std::vector<Value> out = l.Elements();
  // The comparison below reads the text of the elements, so nulls have to be rejected before the
  // sort starts.
  for (size_t i = 0; i < out.size(); i++) {
    if (out[i].IsNull()) {
      return FunctionError::Arg(0, "given list element " + Itoa(static_cast<int64_t>(i)) +
                                       " is null; a null string cannot be sorted");
    }
  }
  // Compares text, not numeric value, and does not fold case: "10" comes before "9", and "B"
  // before "a".
  std::stable_sort(out.begin(), out.end(),
                   [](const Value& x, const Value& y) { return x.AsString() < y.AsString(); });
  return listOf(std::move(out), Type::String());
}

FuncResult<Type> zipmapType(std::span<const Value> a) {
  const Value& keys = a[0];
  const Type& vt = a[1].Type();
  // The values of a list share one type, so the keys are not needed here, and a wrong number of
  // them is left to zipmapImpl.
  if (vt.IsListType()) return Type::Map(vt.ElementType());
  if (vt.IsDynamic()) return Dyn();
  if (!vt.IsTupleType()) {
    return FunctionError::Arg(1, "values argument must be a list or tuple, not " + vt.FriendlyName());
  }
  // With tuple values the keys become attribute names, so the object type cannot be built until
  // they are all known.
  if (!keys.IsWhollyKnown()) return Dyn();
  const auto& ets = vt.TupleElementTypes();
  const auto& ks = keys.Elements();
  if (ks.size() != ets.size()) {
    return FunctionError::General("number of keys (" + Itoa(static_cast<int64_t>(ks.size())) +
                                  ") does not match number of values (" + Itoa(static_cast<int64_t>(ets.size())) +
                                  ")");
  }
  std::map<std::string, Type> attrs;
  for (size_t i = 0; i < ks.size(); i++) {
    if (ks[i].IsNull()) return FunctionError::Arg(0, "keys list has null value at index " + Itoa(static_cast<int64_t>(i)));
    // Key and type are paired by position. A repeated key keeps the type of its last value.
    attrs[ks[i].AsString()] = ets[i];
  }
  return Type::Object(std::move(attrs));
}

FuncResult<Value> zipmapImpl(std::span<const Value> a, const Type& rt) {
  const Value& keys = a[0];
  // Only the keys have to be known in full; unknown elements among the values are passed on as
  // they are.
  if (!keys.IsWhollyKnown()) return UnknownVal(rt);
  const auto& ks = keys.Elements();
  const auto& vs = a[1].Elements();
  // Repeated from zipmapType, which does not compare the lengths when the values are a list. The
  // access to vs[i] below depends on it.
  if (ks.size() != vs.size()) {
    return FunctionError::General("number of keys (" + Itoa(static_cast<int64_t>(ks.size())) +
                                  ") does not match number of values (" + Itoa(static_cast<int64_t>(vs.size())) +
                                  ")");
  }
  std::vector<std::pair<std::string, Value>> out;
  for (size_t i = 0; i < ks.size(); i++) {
    if (ks[i].IsNull()) return FunctionError::Arg(0, "keys list has null value at index " + Itoa(static_cast<int64_t>(i)));
    out.emplace_back(ks[i].AsString(), vs[i]);
  }
  if (rt.IsMapType()) {
    // With no value to show the element type, the empty map takes it from `rt`.
    if (out.empty()) return MapValEmpty(rt.ElementType());
    return MapVal(std::move(out));
  }
  return ObjectVal(std::move(out));
}

}  // namespace

// Fills `t` with one entry per function: a description, the parameters, a function for the result
// type and one for the value. The value function gets the result type as its second argument, so a
// change to one of the pair usually needs the same change in the other.
void AddCollectionFunctions(FunctionTable& t) {
  const Type anyList = Type::List(Dyn());
  t["length"] = Make("Returns the number of elements in the given collection.",
                     {Param("collection", Dyn(), kAllowUnknown | kAllowDynamic)}, lengthType, lengthImpl, NotNull);
  // NotNull is left out because a list may hold nulls, and elementImpl returns the chosen element
  // unchanged.
  t["element"] = Make("Returns the element at the given index of the list, wrapping around modulo its length.",
                      {Param("list", Dyn()), Param("index", Type::Number())}, elementType, elementImpl);
  // Nulls are let in because coalescelistImpl skips them, and unknowns because they matter only
  // ahead of the first non-empty sequence.
  t["coalescelist"] = MakeVariadic(
      "Returns the first of the given sequences that has at least one element.", {},
      Param("vals", Dyn(), kAllowNull | kAllowUnknown | kAllowDynamic), coalescelistType, coalescelistImpl);
  t["compact"] = Make("Removes all empty string elements from the given list of strings.",
                      {Param("list", Type::List(Type::String()))}, StaticReturnType(Type::List(Type::String())),
                      compactImpl, NotNull);
  t["concat"] = MakeVariadic("Concatenates together all of the given lists or tuples into a single sequence, "
                             "preserving the input order.",
                             {}, Param("seqs", Dyn()), concatType, concatImpl, NotNull);
  t["contains"] = Make("Returns true if the given value is a value in the given list, tuple, or set, or false "
                       "otherwise.",
                       {Param("list", Dyn()), Param("value", Dyn())}, StaticReturnType(Type::Bool()), containsImpl,
                       NotNull);
  // The parameter type turns a tuple into a list of one type first: [1, "1"] becomes two strings
  // "1", of which one is dropped.
  t["distinct"] = Make("Removes any duplicate values from the given list, preserving the order of remaining "
                       "elements.",
                       {Param("list", anyList)},
                       [](std::span<const Value> a) -> FuncResult<Type> { return a[0].Type(); }, distinctImpl, NotNull);
  t["chunklist"] = Make("Splits a single list into multiple lists where each has at most the given number of "
                        "elements.",
                        {Param("list", anyList), Param("size", Type::Number())},
                        [](std::span<const Value> a) -> FuncResult<Type> { return Type::List(a[0].Type()); },
                        chunklistImpl, NotNull);
  t["flatten"] = Make("Transforms a list, set, or tuple value into a tuple by replacing any given elements that are "
                      "themselves sequences with a flattened tuple of all of the nested elements concatenated "
                      "together.",
                      {Param("list", Dyn())}, flattenType, flattenImpl, NotNull);
  // Unknown arguments have to reach keysImpl, which can still name the keys of an object or bound
  // the number of keys of a map.
  t["keys"] = Make("Returns a list of the keys of the given map in lexicographical order.",
                   {Param("inputMap", Dyn(), kAllowUnknown | kAllowDynamic)}, keysType, keysImpl, NotNull);
  t["values"] = Make("Returns the values of elements of a given map, or the values of attributes of a given "
                     "object, in lexicographic order by key or attribute name.",
                     {Param("mapping", Dyn())}, valuesType, valuesImpl, NotNull);
  // kAllowNull hands null arguments to mergeType and mergeImpl, so that they are passed over
  // there.
  t["merge"] = MakeVariadic("Merges all of the elements from the given maps into a single map, or the attributes "
                            "from given objects into a single object.",
                            {}, Param("maps", Dyn(), kAllowNull | kAllowDynamic), mergeType, mergeImpl, NotNull);
  t["reverse"] = Make("Returns the given list with its elements in reverse order.", {Param("list", Dyn())},
                      reverseType, reverseImpl, NotNull);
  t["slice"] = Make("Extracts a subslice of the given list or tuple value.",
                    {Param("list", Dyn()), Param("start_index", Type::Number()), Param("end_index", Type::Number())},
                    sliceType, sliceImpl, NotNull);
  t["sort"] = Make("Applies a lexicographic sort to the elements of the given list.",
                   {Param("list", Type::List(Type::String()))}, StaticReturnType(Type::List(Type::String())), sortImpl,
                   NotNull);
  t["zipmap"] = Make("Constructs a map from a list of keys and a corresponding list of values, which must both be of "
                     "the same length.",
                     {Param("keys", Type::List(Type::String())), Param("values", Dyn())}, zipmapType, zipmapImpl,
                     NotNull);
}

}  // namespace stdlib::detail
