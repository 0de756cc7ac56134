// Type: the type of a dynamic value (primitives, collections, structural
// types, capsules and the dynamic pseudo-type). Used everywhere values are.
#pragma once

#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace value {

enum class TypeKind {
  kNil,      // no type at all: the type of the empty Value
  kBool,
  kNumber,
  kString,
  kDynamic,  // the dynamic pseudo-type "any"
  kList,
  kSet,
  kMap,
  kObject,
  kTuple,
  kCapsule,
};

class Type;

// Behaviour of a capsule type's payloads. Without an equality function two
// capsule values are equal only when they hold the same object.
struct CapsuleOps {
  bool (*equals)(const void* a, const void* b) = nullptr;
  // Debug text of a payload (for GoString); may be null.
  std::string (*goString)(const void* payload) = nullptr;
};

// An immutable type; copies share one representation (O(1)).
class Type {
 public:
  using Attribute = std::pair<std::string, Type>;

  // The nil type (TypeKind::kNil), the type of the empty value.
  Type();

  static const Type& Bool();
  static const Type& Number();
  static const Type& String();
  static const Type& DynamicPseudoType();
  static Type List(Type element);
  static Type Set(Type element);
  static Type Map(Type element);
  // Attribute names are kept sorted by byte order; `optional` names that are
  // not attributes are ignored.
  static Type Object(std::map<std::string, Type> attrs, std::set<std::string> optional = {});
  // The same from attributes already sorted by name without duplicates
  // (contract; avoids building a map on hot paths).
  static Type ObjectSorted(std::vector<Attribute> attrs, std::vector<std::string> sortedOptional = {});
  static const Type& EmptyObject();
  static Type Tuple(std::vector<Type> elements);
  static const Type& EmptyTuple();
  // A new capsule type, distinct from every other capsule type (identity).
  static Type Capsule(std::string name, CapsuleOps ops = {});
  // The capsule type named "type" whose values wrap a Type (see TypeVal in value.h).
  static const Type& TypeCapsule();

  TypeKind Kind() const;
  bool IsNil() const { return Kind() == TypeKind::kNil; }
  bool IsPrimitive() const;  // bool, number or string
  bool IsBool() const { return Kind() == TypeKind::kBool; }
  bool IsNumber() const { return Kind() == TypeKind::kNumber; }
  bool IsString() const { return Kind() == TypeKind::kString; }
  bool IsDynamic() const { return Kind() == TypeKind::kDynamic; }
  bool IsListType() const { return Kind() == TypeKind::kList; }
  bool IsSetType() const { return Kind() == TypeKind::kSet; }
  bool IsMapType() const { return Kind() == TypeKind::kMap; }
  bool IsObjectType() const { return Kind() == TypeKind::kObject; }
  bool IsTupleType() const { return Kind() == TypeKind::kTuple; }
  bool IsCapsuleType() const { return Kind() == TypeKind::kCapsule; }
  bool IsCollectionType() const;  // list, set or map
  // True when the dynamic pseudo-type occurs anywhere in the type.
  bool HasDynamicTypes() const;

  // Element type of a list, set or map (Abort otherwise).
  const Type& ElementType() const;
  // Tuple element types (Abort for non-tuples).
  const std::vector<Type>& TupleElementTypes() const;
  // Object attributes sorted by name (Abort for non-objects).
  const std::vector<Attribute>& AttributeTypes() const;
  bool HasAttribute(std::string_view name) const;
  // Index of the attribute in AttributeTypes(), or -1.
  int AttributeIndex(std::string_view name) const;
  const Type& AttributeType(std::string_view name) const;  // Abort when absent
  bool AttributeOptional(std::string_view name) const;
  // Optional attribute names, sorted.
  const std::vector<std::string>& OptionalAttributes() const;
  // Capsule name and operations (Abort for non-capsules).
  const std::string& CapsuleName() const;
  const CapsuleOps& GetCapsuleOps() const;

  // Structural equality; capsule types are equal only to themselves.
  bool Equals(const Type& o) const;
  friend bool operator==(const Type& a, const Type& b) { return a.Equals(b); }
  friend bool operator!=(const Type& a, const Type& b) { return !a.Equals(b); }

  // True when a value of this type may stand where `want` is declared: equal
  // types, with the dynamic pseudo-type in `want` accepting anything at its
  // position (optional attributes of `want` may be absent).
  bool Conforms(const Type& want) const;

  // Short names for messages: "string", "number", "bool", "list of string",
  // "map of number", "set of bool", "object", "tuple", "dynamic", the capsule name.
  std::string FriendlyName() const;
  // As FriendlyName, but the dynamic pseudo-type reads "any type" and a
  // collection of it "list of any single type" (used when describing constraints).
  std::string FriendlyNameForConstraint() const;
  // Unambiguous debug form: "value.String", "value.List(value.Number)",
  // "value.Object({\"a\": value.Bool})", "value.DynamicPseudoType".
  std::string GoString() const;

  // Identity of the representation; equal for copies (cheap hashing/identity).
  const void* Identity() const { return rep_.get(); }

  struct Rep;  // internal, defined at the end of this header

 private:
  // A placeholder without representation, only for unused slots inside Rep.
  explicit Type(std::nullptr_t) {}
  explicit Type(std::shared_ptr<const Rep> rep) : rep_(std::move(rep)) {}
  static Type collection(TypeKind kind, Type element);
  std::shared_ptr<const Rep> rep_;
};

// Description of why two types differ, for "incompatible ... type" messages:
// names the first differing attribute or element ("attribute \"a\": ...",
// "element 1: ..."), or "X required" with the friendly name of `want`.
std::string DescribeTypeMismatch(const Type& got, const Type& want);

// ---------------------------------------------------------------- representation
// Internal to type.cpp; defined here only so that the kind checks made for
// every value are inline.
struct Type::Rep {
  TypeKind kind = TypeKind::kNil;
  Type elem{nullptr};                     // list, set, map
  std::vector<Type> tuple;                // tuple
  std::vector<Attribute> attrs;           // object, sorted by name
  std::vector<std::string> optional;      // object, sorted
  std::string capsuleName;                // capsule
  CapsuleOps capsuleOps;                  // capsule
  bool hasDynamic = false;
};

inline TypeKind Type::Kind() const { return rep_->kind; }
inline bool Type::IsPrimitive() const {
  const TypeKind k = Kind();
  return k == TypeKind::kBool || k == TypeKind::kNumber || k == TypeKind::kString;
}
inline bool Type::IsCollectionType() const {
  const TypeKind k = Kind();
  return k == TypeKind::kList || k == TypeKind::kSet || k == TypeKind::kMap;
}
inline bool Type::HasDynamicTypes() const { return rep_->hasDynamic; }

}  // namespace value
