/*
 * Builds, compares and prints the types of values. Each Type is a handle on a Rep that is filled
 * in by one of the builder functions and not changed afterwards, so copies can share it and a
 * pointer comparison is enough to prove two types equal. Builders also work out hasDynamic from
 * the parts, which keeps HasDynamicTypes from walking the type. Object attributes and optional
 * names are held sorted, and lookup and comparison depend on that order. Equals, Conforms, the
 * naming methods and DescribeTypeMismatch recurse through element, tuple and attribute types;
 * accessors called on the wrong kind abort, or report absence where a lookup has a natural "no".
 */
#include "value/type.h"

#include <algorithm>

#include "common/status.h"

namespace value {

namespace {

// The primitive and nil types live as long as the process. Their copies
// point at the representation without owning it (an aliasing pointer with
// no owner), so that copying and dropping one, once per primitive value,
// touches no shared reference count. The representation stays reachable
// through the never-destroyed Type that holds it.
std::shared_ptr<const Type::Rep> makePrimitive(TypeKind k) {
  auto* r = new Type::Rep();
  r->kind = k;
  // The flag starts here: collections, tuples and objects copy it up from their parts, so one
  // dynamic leaf marks each type built around it.
  r->hasDynamic = k == TypeKind::kDynamic;
  return std::shared_ptr<const Type::Rep>(std::shared_ptr<const Type::Rep>(), r);
}

const std::vector<std::string>& emptyNames() {
  static const std::vector<std::string> e;
  return e;
}

}  // namespace

// The shared nil type is made through the private constructor that takes a representation. Using
// the default constructor for it would enter this function again while its static is still being
// initialised.
Type::Type() {
  static const Type* const nil = new Type(makePrimitive(TypeKind::kNil));
  rep_ = nil->rep_;
}

const Type& Type::Bool() {
  static const Type* const t = new Type(makePrimitive(TypeKind::kBool));
  return *t;
}
const Type& Type::Number() {
  static const Type* const t = new Type(makePrimitive(TypeKind::kNumber));
  return *t;
}
const Type& Type::String() {
  static const Type* const t = new Type(makePrimitive(TypeKind::kString));
  return *t;
}
const Type& Type::DynamicPseudoType() {
  static const Type* const t = new Type(makePrimitive(TypeKind::kDynamic));
  return *t;
}

namespace {

// Collections built one after another mostly share their element type (the
// lists inside a list of objects, every set a decoder reads against one
// declared type), so the last collection type built per kind and thread is
// handed out again instead of a new one.
struct CollectionMemo {
  // Holding the element's representation keeps its address from being reused by another type, so
  // an equal pointer in collection() really means the same element type.
  std::shared_ptr<const Type::Rep> elem;
  std::shared_ptr<const Type::Rep> collection;
};

CollectionMemo& collectionMemo(TypeKind k) {
  // One memo per thread needs no lock. Two threads may therefore hold different representations of
  // the same type, which is why Equals still compares structure.
  thread_local CollectionMemo memo[3];  // list, set, map
  // Relies on kList, kSet and kMap being adjacent in TypeKind in that order, giving slots 0, 1 and
  // 2; another kind would index outside the array.
  return memo[static_cast<int>(k) - static_cast<int>(TypeKind::kList)];
}

}  // namespace

Type Type::collection(TypeKind kind, Type element) {
  CollectionMemo& memo = collectionMemo(kind);
  // Compares identity, not structure: an equal element type with its own representation misses the
  // memo and gets a new collection type, which is still Equals to the old one.
  if (memo.elem == element.rep_) return Type(memo.collection);
  auto r = std::make_shared<Rep>();
  r->kind = kind;
  r->hasDynamic = element.HasDynamicTypes();
  // The element is copied here because the next line moves its representation into the memo;
  // swapping the two would leave the collection with an empty element type.
  r->elem = element;
  memo.elem = std::move(element.rep_);
  memo.collection = r;
  return Type(std::move(r));
}

Type Type::List(Type element) { return collection(TypeKind::kList, std::move(element)); }
Type Type::Set(Type element) { return collection(TypeKind::kSet, std::move(element)); }
Type Type::Map(Type element) { return collection(TypeKind::kMap, std::move(element)); }

Type Type::Object(std::map<std::string, Type> attrs, std::set<std::string> optional) {
  auto r = std::make_shared<Rep>();
  r->kind = TypeKind::kObject;
  r->attrs.reserve(attrs.size());
  // The map yields names in byte order, so both attrs and optional come out sorted without a sort.
  // Names in `optional` that are not attributes are never looked up and so drop out.
  for (auto& [k, t] : attrs) {
    r->hasDynamic = r->hasDynamic || t.HasDynamicTypes();
    if (optional.count(k)) r->optional.push_back(k);
    // The type is moved out here, so its dynamic flag has to be read before this step.
    r->attrs.emplace_back(k, std::move(t));
  }
  return Type(std::move(r));
}

Type Type::ObjectSorted(std::vector<Attribute> attrs, std::vector<std::string> sortedOptional) {
  auto r = std::make_shared<Rep>();
  r->kind = TypeKind::kObject;
  for (size_t i = 0; i < attrs.size(); i++) {
    // The strict comparison rejects duplicates as well as wrong order: "a", "a" aborts just as
    // "b", "a" does. AttributeIndex would miss names in an unsorted list.
    if (i > 0 && !(attrs[i - 1].first < attrs[i].first)) common::Abort("value: ObjectSorted attributes out of order");
    r->hasDynamic = r->hasDynamic || attrs[i].second.HasDynamicTypes();
  }
  r->attrs = std::move(attrs);
  for (auto& o : sortedOptional) {
    if (r->attrs.empty()) break;
    auto it = std::lower_bound(r->attrs.begin(), r->attrs.end(), o,
                               [](const Attribute& a, const std::string& n) { return a.first < n; });
    // Names that match no attribute are dropped. The rest keep the caller's order, so
    // sortedOptional must arrive sorted for the binary search in AttributeOptional to work.
    if (it != r->attrs.end() && it->first == o) r->optional.push_back(std::move(o));
  }
  return Type(std::move(r));
}

const Type& Type::EmptyObject() {
  static const Type t = Object({});
  return t;
}

Type Type::Tuple(std::vector<Type> elements) {
  auto r = std::make_shared<Rep>();
  r->kind = TypeKind::kTuple;
  for (const auto& t : elements) r->hasDynamic = r->hasDynamic || t.HasDynamicTypes();
  r->tuple = std::move(elements);
  return Type(std::move(r));
}

const Type& Type::EmptyTuple() {
  static const Type t = Tuple({});
  return t;
}

// Makes a new representation on every call, even for a name already used. Since capsule types are
// equal by identity alone, callers must keep the returned type and hand out copies of it.
Type Type::Capsule(std::string name, CapsuleOps ops) {
  auto r = std::make_shared<Rep>();
  r->kind = TypeKind::kCapsule;
  r->capsuleName = std::move(name);
  r->capsuleOps = ops;
  return Type(std::move(r));
}


const Type& Type::ElementType() const {
  if (!IsCollectionType()) common::Abort("value: ElementType on a non-collection type");
  return rep_->elem;
}
const std::vector<Type>& Type::TupleElementTypes() const {
  if (!IsTupleType()) common::Abort("value: TupleElementTypes on a non-tuple type");
  return rep_->tuple;
}
const std::vector<Type::Attribute>& Type::AttributeTypes() const {
  if (!IsObjectType()) common::Abort("value: AttributeTypes on a non-object type");
  return rep_->attrs;
}

int Type::AttributeIndex(std::string_view name) const {
  if (!IsObjectType()) return -1;
  const auto& a = rep_->attrs;
  auto it = std::lower_bound(a.begin(), a.end(), name,
                             [](const Attribute& x, std::string_view n) { return x.first < n; });
  // lower_bound gives the first name not less than the one sought, which may be a different name:
  // looking for "b" among "a" and "c" stops at "c", hence the second test.
  if (it == a.end() || it->first != name) return -1;
  return static_cast<int>(it - a.begin());
}
bool Type::HasAttribute(std::string_view name) const { return AttributeIndex(name) >= 0; }
const Type& Type::AttributeType(std::string_view name) const {
  int i = AttributeIndex(name);
  if (i < 0) common::Abort("value: no such attribute in object type");
  return rep_->attrs[static_cast<size_t>(i)].second;
}
bool Type::AttributeOptional(std::string_view name) const {
  if (!IsObjectType()) return false;
  return std::binary_search(rep_->optional.begin(), rep_->optional.end(), name);
}
const std::vector<std::string>& Type::OptionalAttributes() const {
  // The result is a reference, so other kinds get a shared empty vector that lives as long as the
  // process instead of a temporary.
  return IsObjectType() ? rep_->optional : emptyNames();
}
const std::string& Type::CapsuleName() const {
  if (!IsCapsuleType()) common::Abort("value: CapsuleName on a non-capsule type");
  return rep_->capsuleName;
}
const CapsuleOps& Type::GetCapsuleOps() const {
  if (!IsCapsuleType()) common::Abort("value: GetCapsuleOps on a non-capsule type");
  return rep_->capsuleOps;
}

bool Type::Equals(const Type& o) const {
  if (rep_ == o.rep_) return true;
  const Rep& a = *rep_;
  const Rep& b = *o.rep_;
  if (a.kind != b.kind) return false;
  switch (a.kind) {
    case TypeKind::kList:
    case TypeKind::kSet:
    case TypeKind::kMap:
      return a.elem.Equals(b.elem);
    case TypeKind::kTuple:
      if (a.tuple.size() != b.tuple.size()) return false;
      for (size_t i = 0; i < a.tuple.size(); i++) {
        if (!a.tuple[i].Equals(b.tuple[i])) return false;
      }
      return true;
    case TypeKind::kObject:
      // Optional names are part of a type's identity: an object with "a" optional differs from one
      // with "a" required, although Conforms does not compare these lists.
      if (a.attrs.size() != b.attrs.size() || a.optional != b.optional) return false;
      for (size_t i = 0; i < a.attrs.size(); i++) {
        if (a.attrs[i].first != b.attrs[i].first || !a.attrs[i].second.Equals(b.attrs[i].second)) return false;
      }
      return true;
    case TypeKind::kCapsule:
      return false;  // identity only, checked above
    default:
      return true;
  }
}

bool Type::Conforms(const Type& want) const {
  // Only a dynamic `want` is a wildcard, so the relation has a direction: list of string conforms
  // to list of dynamic, but not the reverse, because there the kinds string and dynamic differ.
  if (want.IsDynamic() || rep_ == want.rep_) return true;
  const Rep& a = *rep_;
  const Rep& b = *want.rep_;
  if (a.kind != b.kind) return false;
  switch (a.kind) {
    case TypeKind::kList:
    case TypeKind::kSet:
    case TypeKind::kMap:
      return a.elem.Conforms(b.elem);
    case TypeKind::kTuple:
      if (a.tuple.size() != b.tuple.size()) return false;
      for (size_t i = 0; i < a.tuple.size(); i++) {
        if (!a.tuple[i].Conforms(b.tuple[i])) return false;
      }
      return true;
    case TypeKind::kObject:
      if (a.attrs.size() != b.attrs.size()) return false;
      for (size_t i = 0; i < a.attrs.size(); i++) {
        if (a.attrs[i].first != b.attrs[i].first || !a.attrs[i].second.Conforms(b.attrs[i].second)) return false;
      }
      return true;
    case TypeKind::kCapsule:
      return false;
    default:
      return true;
  }
}

std::string Type::FriendlyName() const {
  switch (Kind()) {
    case TypeKind::kNil: return "nil";
    case TypeKind::kBool: return "bool";
    case TypeKind::kNumber: return "number";
    case TypeKind::kString: return "string";
    case TypeKind::kDynamic: return "dynamic";
    case TypeKind::kList: return "list of " + rep_->elem.FriendlyName();
    case TypeKind::kSet: return "set of " + rep_->elem.FriendlyName();
    case TypeKind::kMap: return "map of " + rep_->elem.FriendlyName();
    case TypeKind::kObject: return "object";
    case TypeKind::kTuple: return "tuple";
    case TypeKind::kCapsule: return rep_->capsuleName;
  }
  return "?";
}

std::string Type::FriendlyNameForConstraint() const {
  switch (Kind()) {
    case TypeKind::kDynamic: return "any type";
    case TypeKind::kList:
    case TypeKind::kSet:
    case TypeKind::kMap: {
      std::string kind = IsListType() ? "list of " : (IsSetType() ? "set of " : "map of ");
      // A collection has one element type for all its elements, so a dynamic element reads "any
      // single type"; the plain recursion would give "any type". A nested case reads "list of list
      // of any single type".
      if (rep_->elem.IsDynamic()) return kind + "any single type";
      return kind + rep_->elem.FriendlyNameForConstraint();
    }
    default:
      return FriendlyName();
  }
}

namespace {
std::string quote(const std::string& s) {
  std::string r = "\"";
  for (char c : s) {
    // Escaping the quote and the backslash keeps the end of a name unambiguous: a"b prints as
    // "a\"b". Other bytes pass through unchanged.
    if (c == '"' || c == '\\') r += '\\';
    r += c;
  }
  return r + "\"";
}
}  // namespace

std::string Type::GoString() const {
  switch (Kind()) {
    case TypeKind::kNil: return "value.NilType";
    case TypeKind::kBool: return "value.Bool";
    case TypeKind::kNumber: return "value.Number";
    case TypeKind::kString: return "value.String";
    case TypeKind::kDynamic: return "value.DynamicPseudoType";
    case TypeKind::kList: return "value.List(" + rep_->elem.GoString() + ")";
    case TypeKind::kSet: return "value.Set(" + rep_->elem.GoString() + ")";
    case TypeKind::kMap: return "value.Map(" + rep_->elem.GoString() + ")";
    case TypeKind::kTuple: {
      std::string s = "value.Tuple([";
      for (size_t i = 0; i < rep_->tuple.size(); i++) {
        if (i) s += ", ";
        s += rep_->tuple[i].GoString();
      }
      return s + "])";
    }
    case TypeKind::kObject: {
      std::string s = "value.Object({";
      for (size_t i = 0; i < rep_->attrs.size(); i++) {
        if (i) s += ", ";
        s += quote(rep_->attrs[i].first) + ": " + rep_->attrs[i].second.GoString();
      }
      s += "}";
      // The list is printed only when there is one, giving for example value.Object({"a":
      // value.Bool}, optional ["a"]), so types that differ only in optional names print
      // differently.
      if (!rep_->optional.empty()) {
        s += ", optional [";
        for (size_t i = 0; i < rep_->optional.size(); i++) {
          if (i) s += ", ";
          s += quote(rep_->optional[i]);
        }
        s += "]";
      }
      return s + ")";
    }
    case TypeKind::kCapsule: return "value.Capsule(" + quote(rep_->capsuleName) + ")";
  }
  return "?";
}

const Type& Type::TypeCapsule() {
  // Built once, since a second Capsule("type") would be a different type and values of the two
  // would not match.
  static const Type t = Capsule("type");
  return t;
}

// Follows the first mismatch in `want` order down to where it starts, adding a path step per
// level. An object whose "a" holds an object with a string "b", where a number is wanted, gives:
// attribute "a": attribute "b": number required.
std::string DescribeTypeMismatch(const Type& got, const Type& want) {
  if (got.IsObjectType() && want.IsObjectType()) {
    for (const auto& [name, wt] : want.AttributeTypes()) {
      int i = got.AttributeIndex(name);
      if (i < 0) {
        if (want.AttributeOptional(name)) continue;
        return "attribute " + quote(name) + " is required";
      }
      const Type& gt = got.AttributeTypes()[static_cast<size_t>(i)].second;
      if (!gt.Conforms(wt)) return "attribute " + quote(name) + ": " + DescribeTypeMismatch(gt, wt);
    }
    // Reached when no attribute of `want` explains the mismatch, for example when `got` has an
    // attribute that `want` lacks.
    return "object required";
  }
  if (got.IsTupleType() && want.IsTupleType()) {
    const auto& g = got.TupleElementTypes();
    const auto& w = want.TupleElementTypes();
    if (g.size() != w.size()) {
      return "tuple required with " + std::to_string(w.size()) + " elements, got " + std::to_string(g.size());
    }
    for (size_t i = 0; i < g.size(); i++) {
      if (!g[i].Conforms(w[i])) return "element " + std::to_string(i) + ": " + DescribeTypeMismatch(g[i], w[i]);
    }
    // With equal lengths and each element conforming, the tuples conform, so this is only a
    // fallback for callers that ask without a mismatch.
    return "tuple required";
  }
  return want.FriendlyNameForConstraint() + " required";
}

}  // namespace value
