/*
 * Converts values from one type to another and finds a common type for several. canConvertImpl
 * judges types alone, while convertImpl works on a value and recurses into its elements, sharing
 * one Path so that an error names the element at fault. unify picks a common type through
 * unifyType and builds a conversion to it for each input; convertElements calls it when the wanted
 * element type is dynamic. The unsafe flag travels through all of them and admits conversions
 * whose success depends on the value, such as string to number.
 */
#include "value/convert.h"

#include <algorithm>

#include "value/refinement.h"

namespace value {

namespace {

// Declared early because the functions are mutually recursive: canConvertImpl asks unifiable,
// unify calls makeConversion, and that calls canConvertImpl again.
Unified unify(const std::vector<Type>& types, bool unsafe);

bool unifiable(const std::vector<Type>& types, bool unsafe) { return unify(types, unsafe).ok(); }

// Looks at types only, so true does not promise success for every value: string to number passes
// with unsafe, yet "abc" fails later in convertImpl.
bool canConvertImpl(const Type& in, const Type& out, bool unsafe) {
  if (out.IsDynamic() || in.Conforms(out)) return true;
  // The real type behind a dynamic one shows only with the value, so this counts as unsafe.
  if (in.IsDynamic()) return unsafe;
  switch (out.Kind()) {
    case TypeKind::kString:
      // Every number and bool has a text form, so this direction is allowed without unsafe; the
      // reverse depends on the text.
      return in.IsNumber() || in.IsBool();
    case TypeKind::kNumber:
    case TypeKind::kBool:
      return unsafe && in.IsString();
    case TypeKind::kList:
    case TypeKind::kSet: {
      const Type& u = out.ElementType();
      if (in.IsListType() || in.IsSetType()) return canConvertImpl(in.ElementType(), u, unsafe);
      if (in.IsTupleType()) {
        const auto& ts = in.TupleElementTypes();
        // A dynamic element type needs one common type for all elements: (number, string) meets in
        // string, but (number, bool) has none. The empty tuple is tested first because unify
        // yields no type for an empty list.
        if (u.IsDynamic()) return ts.empty() || unifiable(ts, unsafe);
        return std::all_of(ts.begin(), ts.end(), [&](const Type& t) { return canConvertImpl(t, u, unsafe); });
      }
      return false;
    }
    case TypeKind::kMap: {
      const Type& u = out.ElementType();
      if (in.IsMapType()) return canConvertImpl(in.ElementType(), u, unsafe);
      if (in.IsObjectType()) {
        std::vector<Type> ts;
        for (const auto& a : in.AttributeTypes()) ts.push_back(a.second);
        if (u.IsDynamic()) return ts.empty() || unifiable(ts, unsafe);
        return std::all_of(ts.begin(), ts.end(), [&](const Type& t) { return canConvertImpl(t, u, unsafe); });
      }
      return false;
    }
    case TypeKind::kTuple: {
      const auto& us = out.TupleElementTypes();
      if (in.IsTupleType()) {
        const auto& ts = in.TupleElementTypes();
        if (ts.size() != us.size()) return false;
        for (size_t i = 0; i < ts.size(); i++) {
          if (!canConvertImpl(ts[i], us[i], unsafe)) return false;
        }
        return true;
      }
      if (unsafe && (in.IsListType() || in.IsSetType())) {
        // A list or set type does not tell its length, so only the element type is tried against
        // each position. convertImpl compares the length once the value is there.
        return std::all_of(us.begin(), us.end(), [&](const Type& u) { return canConvertImpl(in.ElementType(), u, unsafe); });
      }
      return false;
    }
    case TypeKind::kObject: {
      if (in.IsObjectType()) {
        // Walks the wanted attributes only, so extra attributes of the input are no obstacle. A
        // missing one is accepted only when it is optional.
        for (const auto& [name, ut] : out.AttributeTypes()) {
          int i = in.AttributeIndex(name);
          if (i < 0) {
            if (!out.AttributeOptional(name)) return false;
            continue;
          }
          if (!canConvertImpl(in.AttributeTypes()[static_cast<size_t>(i)].second, ut, unsafe)) return false;
        }
        return true;
      }
      // The keys are not part of a map type; missing and unsupported ones are found in
      // convertImpl.
      if (unsafe && in.IsMapType()) {
        for (const auto& a : out.AttributeTypes()) {
          if (!canConvertImpl(in.ElementType(), a.second, unsafe)) return false;
        }
        return true;
      }
      return false;
    }
    default:
      return false;
  }
}

// Whether the outer shapes allow a conversion, ignoring element types (which
// are checked element by element, so that errors can name their path).
bool shapeAllows(const Type& in, const Type& out, bool unsafe) {
  switch (out.Kind()) {
    case TypeKind::kList:
    case TypeKind::kSet:
      return in.IsListType() || in.IsSetType() || in.IsTupleType();
    case TypeKind::kMap:
      return in.IsMapType() || in.IsObjectType();
    case TypeKind::kTuple:
      if (in.IsTupleType()) return in.TupleElementTypes().size() == out.TupleElementTypes().size();
      return unsafe && (in.IsListType() || in.IsSetType());
    case TypeKind::kObject:
      return in.IsObjectType() || (unsafe && in.IsMapType());
    default:
      // Primitive targets have no elements to defer, so the full check applies at once.
      return canConvertImpl(in, out, unsafe);
  }
}

// Anything that is neither list nor set is called a map, so it is meant for those three kinds
// only.
const char* kindName(const Type& t) {
  return t.IsListType() ? "list" : (t.IsSetType() ? "set" : "map");
}

PathError errAt(const Path& p, std::string msg) { return PathError{p, std::move(msg)}; }

// Two objects or two tuples would give an unhelpful "object required", so their difference is
// described instead.
std::string mismatch(const Type& got, const Type& want) {
  if (got.IsObjectType() && want.IsObjectType()) return DescribeTypeMismatch(got, want);
  if (got.IsTupleType() && want.IsTupleType()) return DescribeTypeMismatch(got, want);
  return want.FriendlyNameForConstraint() + " required";
}

// Unknown of `want`, keeping what still holds after the conversion.
Value convertUnknown(const Value& v, const Type& want) {
  const Refinements& r = v.GetRefinements();
  RefinementBuilder b = UnknownVal(want).Refine();
  if (r.notNull) b.NotNull();
  const Type& in = v.Type();
  // The prefix is carried over only between strings; a bound on a number says nothing simple about
  // its text.
  if (in.IsString() && want.IsString()) b.StringPrefix(r.stringPrefix);
  if (in.IsNumber() && want.IsNumber()) {
    if (r.lower) b.NumberRangeLowerBound(r.lower->first, r.lower->second);
    if (r.upper) b.NumberRangeUpperBound(r.upper->first, r.upper->second);
  }
  // Converting a list to a list or a map to a map keeps the number of elements, so both bounds
  // hold. Set to set is left to the next branch, because distinct elements may become equal once
  // converted.
  if ((in.IsListType() || in.IsMapType()) && in.Kind() == want.Kind()) {
    b.CollectionLengthLowerBound(r.lengthLower);
    if (r.lengthUpper) b.CollectionLengthUpperBound(*r.lengthUpper);
  } else if (want.IsCollectionType() && in.IsCollectionType() && r.lengthUpper) {
    // list <-> set may merge duplicates but never adds elements.
    b.CollectionLengthUpperBound(*r.lengthUpper);
    // Merging cannot empty a collection, so a list of 3 to 5 elements becomes a set of 1 to 5.
    if (r.lengthLower > 0) b.CollectionLengthLowerBound(1);
  } else if (want.IsCollectionType() && in.IsTupleType()) {
    // The tuple length is exact, but a set may merge elements, so it serves as an upper bound
    // only.
    b.CollectionLengthUpperBound(static_cast<int64_t>(in.TupleElementTypes().size()));
  }
  return b.NewValue();
}

PathResult<Value> convertImpl(const Value& marked, const Type& want, bool unsafe, Path& path);

// Converts the elements to `elemType`; when it contains the dynamic
// pseudo-type, the converted elements are unified to one concrete type.
PathResult<std::vector<Value>> convertElements(const std::vector<std::pair<PathStep, Value>>& elems,
                                                const Type& elemType, const char* kind, bool unsafe,
                                                Path& path, Type* concrete) {
  std::vector<Value> out;
  out.reserve(elems.size());
  Type target = elemType;
  // Settles the target before any element is converted: for 1 and "a" it becomes string, and the
  // loop below then yields "1" and "a".
  if (elemType.IsDynamic() && !elems.empty()) {
    std::vector<Type> ts;
    for (const auto& e : elems) ts.push_back(e.second.Type());
    Unified u = unify(ts, unsafe);
    if (!u.ok()) return errAt(path, std::string("all ") + kind + " elements must have the same type");
    target = u.type;
  }
  for (const auto& [step, e] : elems) {
    path.Push(step);
    auto r = convertImpl(e, target, unsafe, path);
    // The pop comes before the error return, so the shared path is balanced on failure as well as
    // on success.
    path.Pop();
    RETURN_IF_ERROR(r);
    out.push_back(*r);
  }
  // A target such as list of dynamic can leave the elements with different types. With (1) and
  // ("a") as elements, the loop gives a list of number and a list of string; the second
  // unification settles on list of string and converts the first.
  if (target.HasDynamicTypes() && !out.empty()) {
    std::vector<Type> ts;
    for (const auto& e : out) ts.push_back(e.Type());
    Unified u = unify(ts, unsafe);
    if (!u.ok()) return errAt(path, std::string("all ") + kind + " elements must have the same type");
    for (size_t i = 0; i < out.size(); i++) {
      // An empty conversion means that the element can stay as it is.
      if (u.conversions[i]) {
        ASSIGN_OR_RETURN(out[i], u.conversions[i](out[i]));
      }
    }
    target = u.type;
  }
  *concrete = target;
  return out;
}

PathResult<Value> convertImpl(const Value& marked, const Type& want, bool unsafe, Path& path) {
  if (marked.IsEmpty()) return errAt(path, "no value to convert");
  const Type& in = marked.Type();
  // These early returns hand back the value with its marks untouched. The next test does the same
  // for a type that conforms without being equal, provided it has no dynamic part.
  if (want.IsDynamic() || in.Equals(want)) return marked;
  if (in.Conforms(want) && !in.HasDynamicTypes()) return marked;
  // Marks come off before the content is read, and each successful return below puts them back. A
  // new return must do so too, or the marks are lost.
  auto [v, marks] = marked.Unmark();
  if (v.IsNull() || !v.IsKnown()) {
    // A null or unknown value has no elements to recurse into, so the whole type is checked here.
    // A null tuple of bool is thus refused as a list of number, although it holds nothing.
    if (!canConvertImpl(in, want, unsafe)) return errAt(path, mismatch(in, want));
    if (v.IsNull()) return NullVal(want).WithMarks(marks);
    return convertUnknown(v, want).WithMarks(marks);
  }
  // For a known value the outer shape is enough at this point; the recursion checks the elements
  // and reports the path of the one that fails.
  if (!shapeAllows(in, want, unsafe)) return errAt(path, mismatch(in, want));

  switch (want.Kind()) {
    case TypeKind::kString:
      if (in.IsNumber()) return StringVal(v.AsNumber().ToString()).WithMarks(marks);
      if (in.IsBool()) return StringVal(v.True() ? "true" : "false").WithMarks(marks);
      // Leaving the switch leads to the mismatch error at the end.
      break;
    case TypeKind::kNumber:
      if (in.IsString()) {
        auto n = Number::Parse(v.AsString());
        if (!n.ok()) return errAt(path, "a number is required");
        return NumberVal(*n).WithMarks(marks);
      }
      break;
    case TypeKind::kBool:
      if (in.IsString()) {
        // Only these exact spellings are accepted; "True" and "1" are errors.
        if (v.AsString() == "true") return True().WithMarks(marks);
        if (v.AsString() == "false") return False().WithMarks(marks);
        return errAt(path, "a bool is required");
      }
      break;
    case TypeKind::kList:
    case TypeKind::kSet: {
      // Fast path: every element already has the wanted element type.
      const Type& we = want.ElementType();
      // An empty source takes the slow way, which ends in ListValEmpty or SetValEmpty with the
      // wanted element type, since there is no element to take a type from.
      if (!we.HasDynamicTypes() && !v.Elements().empty()) {
        const auto& src = v.Elements();
        bool all = true;
        for (const auto& e : src) {
          if (!e.Type().Equals(we)) {
            all = false;
            break;
          }
        }
        if (all) return (want.IsListType() ? ListVal(src) : SetVal(src)).WithMarks(marks);
      }
      std::vector<std::pair<PathStep, Value>> elems;
      const auto& src = v.Elements();
      for (size_t i = 0; i < src.size(); i++) {
        // Set elements have no position, so the element itself serves as the path step.
        elems.emplace_back(in.IsSetType() ? PathStep::Index(src[i]) : PathStep::Index(NumberIntVal(static_cast<int64_t>(i))),
                           src[i]);
      }
      Type et;
      ASSIGN_OR_RETURN(std::vector<Value> out,
                       convertElements(elems, want.ElementType(), kindName(want), unsafe, path, &et));
      if (out.empty()) {
        return (want.IsListType() ? ListValEmpty(want.ElementType()) : SetValEmpty(want.ElementType())).WithMarks(marks);
      }
      return (want.IsListType() ? ListVal(std::move(out)) : SetVal(std::move(out))).WithMarks(marks);
    }
    case TypeKind::kMap: {
      std::vector<std::pair<PathStep, Value>> elems;
      // Runs parallel to elems. convertElements keeps order and count, so out[i] belongs to
      // keys[i].
      std::vector<std::string> keys;
      if (in.IsMapType()) {
        for (const auto& [k, e] : v.MapEntries()) {
          elems.emplace_back(PathStep::Index(StringVal(k)), e);
          keys.push_back(k);
        }
      } else {
        // Attribute types and element values are paired by index, so both must be in the same
        // order.
        const auto& at = in.AttributeTypes();
        const auto& src = v.Elements();
        for (size_t i = 0; i < src.size(); i++) {
          elems.emplace_back(PathStep::Attr(at[i].first), src[i]);
          keys.push_back(at[i].first);
        }
      }
      Type et;
      ASSIGN_OR_RETURN(std::vector<Value> out,
                       convertElements(elems, want.ElementType(), kindName(want), unsafe, path, &et));
      if (out.empty()) return MapValEmpty(want.ElementType()).WithMarks(marks);
      std::vector<std::pair<std::string, Value>> entries;
      for (size_t i = 0; i < out.size(); i++) entries.emplace_back(keys[i], out[i]);
      return MapVal(std::move(entries)).WithMarks(marks);
    }
    case TypeKind::kTuple: {
      const auto& us = want.TupleElementTypes();
      const auto& src = v.Elements();
      // Tuples were already compared by length in shapeAllows; for a list or set this is the first
      // point where the length is known.
      if (src.size() != us.size()) {
        return errAt(path, "a tuple of length " + std::to_string(us.size()) + " is required");
      }
      std::vector<Value> out;
      for (size_t i = 0; i < src.size(); i++) {
        path.Push(in.IsSetType() ? PathStep::Index(src[i]) : PathStep::Index(NumberIntVal(static_cast<int64_t>(i))));
        auto r = convertImpl(src[i], us[i], unsafe, path);
        path.Pop();
        RETURN_IF_ERROR(r);
        out.push_back(*r);
      }
      return TupleVal(std::move(out)).WithMarks(marks);
    }
    case TypeKind::kObject: {
      std::vector<std::pair<std::string, Value>> out;
      if (in.IsObjectType()) {
        // Building from the wanted attributes drops extra ones of the source. A missing optional
        // attribute becomes a null of its wanted type.
        for (const auto& [name, ut] : want.AttributeTypes()) {
          int i = in.AttributeIndex(name);
          if (i < 0) {
            if (!want.AttributeOptional(name)) return errAt(path, "attribute \"" + name + "\" is required");
            out.emplace_back(name, NullVal(ut));
            continue;
          }
          path.Push(PathStep::Attr(name));
          auto r = convertImpl(v.Elements()[static_cast<size_t>(i)], ut, unsafe, path);
          path.Pop();
          RETURN_IF_ERROR(r);
          out.emplace_back(name, *r);
        }
      } else {
        const auto& entries = v.MapEntries();
        for (const auto& [k, e] : entries) {
          // Unlike an extra object attribute, an extra map key is an error, and it is reported
          // before any element is converted.
          if (!want.HasAttribute(k)) return errAt(path, "unsupported attribute \"" + k + "\"");
        }
        for (const auto& [name, ut] : want.AttributeTypes()) {
          // The binary search relies on entries sorted by key. It returns the first key not less
          // than the name, so looking for b among a and c lands on c, which is why the name is
          // compared again below.
          auto it = std::lower_bound(entries.begin(), entries.end(), name,
                                     [](const auto& a, const std::string& n) { return a.first < n; });
          if (it == entries.end() || it->first != name) {
            if (!want.AttributeOptional(name)) return errAt(path, "attribute \"" + name + "\" is required");
            out.emplace_back(name, NullVal(ut));
            continue;
          }
          path.Push(PathStep::Attr(name));
          auto r = convertImpl(it->second, ut, unsafe, path);
          path.Pop();
          RETURN_IF_ERROR(r);
          out.emplace_back(name, *r);
        }
      }
      return ObjectVal(std::move(out)).WithMarks(marks);
    }
    default:
      break;
  }
  return errAt(path, mismatch(in, want));
}

// A null result means that the types do not convert, and unify tests for it. The closure keeps its
// own copy of the target and starts a fresh path on each call; the call can still fail on the
// value.
Conversion makeConversion(const Type& in, const Type& out, bool unsafe) {
  if (!canConvertImpl(in, out, unsafe)) return nullptr;
  return [out, unsafe](const Value& v) {
    Path p;
    return convertImpl(v, out, unsafe, p);
  };
}

// The values serve as indexes into the counts array in unifyType, so both must change together.
enum class Shape { kOther, kPrimitive, kList, kSet, kMap, kTuple, kObject };

Shape shapeOf(const Type& t) {
  switch (t.Kind()) {
    case TypeKind::kBool:
    case TypeKind::kNumber:
    case TypeKind::kString: return Shape::kPrimitive;
    case TypeKind::kList: return Shape::kList;
    case TypeKind::kSet: return Shape::kSet;
    case TypeKind::kMap: return Shape::kMap;
    case TypeKind::kTuple: return Shape::kTuple;
    case TypeKind::kObject: return Shape::kObject;
    default: return Shape::kOther;
  }
}

// Needs at least one type, since it reads types[0]; unify guards against an empty list. A nil Type
// means that there is no common type.
Type unifyType(const std::vector<Type>& types, bool unsafe) {
  bool allEqual = true;
  for (const auto& t : types) {
    // One dynamic type makes the result dynamic, whatever the others are.
    if (t.IsDynamic()) return Type::DynamicPseudoType();
    if (!t.Equals(types[0])) allEqual = false;
  }
  if (allEqual) return types[0];
  // One slot for each Shape; a new shape without a larger array would write past its end.
  int counts[7] = {0};
  for (const auto& t : types) counts[static_cast<int>(shapeOf(t))]++;
  size_t n = types.size();
  // True when the named shapes account for all the types. The shapes must be distinct, or a count
  // would be added twice.
  auto only = [&](std::initializer_list<Shape> shapes) {
    size_t c = 0;
    for (Shape s : shapes) c += static_cast<size_t>(counts[static_cast<int>(s)]);
    return c == n;
  };
  auto count = [&](Shape s) { return counts[static_cast<int>(s)]; };

  // One string is enough, since numbers and bools convert to it: number, bool and string give
  // string.
  if (only({Shape::kPrimitive})) {
    for (const auto& t : types) {
      if (t.IsString()) return Type::String();
    }
    return Type();  // numbers and bools have no common type
  }
  // Element types of sequences and collections, gathered for unification.
  auto gatherElems = [&]() {
    std::vector<Type> elems;
    for (const auto& t : types) {
      if (t.IsCollectionType()) {
        elems.push_back(t.ElementType());
      } else if (t.IsTupleType()) {
        for (const auto& e : t.TupleElementTypes()) elems.push_back(e);
      } else if (t.IsObjectType()) {
        for (const auto& a : t.AttributeTypes()) elems.push_back(a.second);
      }
    }
    return elems;
  };
  auto unifiedElem = [&]() -> Type {
    std::vector<Type> elems = gatherElems();
    if (elems.empty()) return Type::DynamicPseudoType();
    // A failed unification has a nil type, which the branches below pass on as no common type.
    return unify(elems, unsafe).type;
  };
  // At least one real list is required, as tuples alone stay tuples further down. List of number
  // with (string, bool) gathers number, string and bool, and gives list of string.
  if (only({Shape::kList, Shape::kTuple}) && count(Shape::kList) > 0) {
    Type e = unifiedElem();
    return e.IsNil() ? Type() : Type::List(e);
  }
  if (only({Shape::kSet, Shape::kTuple}) && count(Shape::kSet) > 0) {
    Type e = unifiedElem();
    return e.IsNil() ? Type() : Type::Set(e);
  }
  // Follows the same rule: map of number with an object {a: string} gives map of string.
  if (only({Shape::kMap, Shape::kObject}) && count(Shape::kMap) > 0) {
    Type e = unifiedElem();
    return e.IsNil() ? Type() : Type::Map(e);
  }
  if (only({Shape::kObject})) {
    // Objects meet only when they have the same attribute names. Names are compared by position,
    // which relies on one attribute order for all object types. {a: number} and {a: string} give
    // {a: string}.
    const auto& first = types[0].AttributeTypes();
    for (const auto& t : types) {
      const auto& at = t.AttributeTypes();
      if (at.size() != first.size()) return Type();
      for (size_t i = 0; i < at.size(); i++) {
        if (at[i].first != first[i].first) return Type();
      }
    }
    std::map<std::string, Type> attrs;
    for (size_t i = 0; i < first.size(); i++) {
      std::vector<Type> ts;
      for (const auto& t : types) ts.push_back(t.AttributeTypes()[i].second);
      Type u = unify(ts, unsafe).type;
      if (u.IsNil()) return Type();
      attrs.emplace(first[i].first, u);
    }
    return Type::Object(std::move(attrs));
  }
  if (only({Shape::kTuple})) {
    // Tuples need equal lengths and are unified position by position: (number, bool) and (string,
    // bool) give (string, bool).
    size_t len = types[0].TupleElementTypes().size();
    for (const auto& t : types) {
      if (t.TupleElementTypes().size() != len) return Type();
    }
    std::vector<Type> elems;
    for (size_t i = 0; i < len; i++) {
      std::vector<Type> ts;
      for (const auto& t : types) ts.push_back(t.TupleElementTypes()[i]);
      Type u = unify(ts, unsafe).type;
      if (u.IsNil()) return Type();
      elems.push_back(u);
    }
    return Type::Tuple(std::move(elems));
  }
  // Remaining mixtures, such as a list with a set or a map with a primitive, have no common type.
  return Type();
}

Unified unify(const std::vector<Type>& types, bool unsafe) {
  Unified out;
  if (types.empty()) return out;
  Type t = unifyType(types, unsafe);
  if (t.IsNil()) return out;
  out.conversions.resize(types.size());
  for (size_t i = 0; i < types.size(); i++) {
    // The slot stays empty when nothing has to be done, so callers must test a conversion before
    // calling it.
    if (types[i].Equals(t) || t.IsDynamic()) continue;
    Conversion c = makeConversion(types[i], t, unsafe);
    // It is all or nothing: one type that cannot reach the common type discards the conversions
    // built so far.
    if (!c) return Unified{};
    out.conversions[i] = std::move(c);
  }
  out.type = t;
  return out;
}

}  // namespace

// Runs with unsafe on, so the string "5" converts to a number, and failure shows only in the
// returned error.
PathResult<Value> Convert(const Value& v, const Type& want) {
  Path p;
  return convertImpl(v, want, true, p);
}

// Refuses string to number or bool, and a dynamic input unless the target accepts it anyway; the
// next function admits these.
Conversion GetConversion(const Type& in, const Type& out) { return makeConversion(in, out, false); }
Conversion GetConversionUnsafe(const Type& in, const Type& out) { return makeConversion(in, out, true); }
bool CanConvert(const Type& in, const Type& out, bool unsafe) { return canConvertImpl(in, out, unsafe); }

// The flag does not steer which type is preferred, only whether the conversions to it are
// accepted.
Unified Unify(const std::vector<Type>& types) { return unify(types, false); }
Unified UnifyUnsafe(const std::vector<Type>& types) { return unify(types, true); }

}  // namespace value
