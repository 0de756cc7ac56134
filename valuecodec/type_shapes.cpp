/*
 * Works out facts about a type by walking its parts, and keeps the answers in a per-thread store
 * keyed by type identity. Both public answers rest on the recursive search for optional
 * attributes. Since that recursion can clear the store, a result is finished first and then
 * written through a fresh lookup, never through a reference held across a call.
 */
#include "valuecodec/type_shapes.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace valuecodec::detail {

namespace {

constexpr size_t kMaxKeptTypes = 1024;

// Each fact is filled in when first asked for, so an entry may know one and not yet the others.
struct Facts {
  value::Type type;  // keeps the identity taken
  int8_t exact = -1;     // -1 while not yet known
  int8_t optional = -1;
  std::optional<value::Type> concrete;
};

// The entry of `t`, made when missing. A reference stays valid only until
// the next call: a full store is cleared.
Facts& facts(const value::Type& t) {
  thread_local std::unordered_map<const void*, Facts> kept;
  auto it = kept.find(t.Identity());
  if (it != kept.end()) return it->second;
  // When 1024 types are kept and a new one arrives, all are dropped and the store starts again
  // with one entry.
  if (kept.size() >= kMaxKeptTypes) kept.clear();
  Facts& f = kept[t.Identity()];
  f.type = t;
  return f;
}

}  // namespace

bool TypeShapes::hasOptional(const value::Type& t) {
  if (t.IsPrimitive() || t.IsDynamic()) return false;
  if (const int8_t known = facts(t).optional; known >= 0) return known != 0;
  bool result = false;
  switch (t.Kind()) {
    case value::TypeKind::kList:
    case value::TypeKind::kSet:
    case value::TypeKind::kMap:
      result = hasOptional(t.ElementType());
      break;
    case value::TypeKind::kTuple:
      // The || stops the recursion after the first hit, though the loop itself runs on.
      for (const value::Type& e : t.TupleElementTypes()) result = result || hasOptional(e);
      break;
    case value::TypeKind::kObject:
      result = !t.OptionalAttributes().empty();
      for (const auto& attr : t.AttributeTypes()) result = result || hasOptional(attr.second);
      break;
    default:
      break;
  }
  facts(t).optional = result;  // looked up again: the recursion may have cleared the store
  return result;
}

bool TypeShapes::Exact(const value::Type& t) {
  if (t.IsPrimitive()) return true;
  if (t.Identity() == lastExact_) return lastExactResult_;
  bool result;
  if (const int8_t known = facts(t).exact; known >= 0) {
    result = known != 0;
  } else {
    result = !t.HasDynamicTypes() && !hasOptional(t);
    facts(t).exact = result;
  }
  lastExact_ = t.Identity();
  lastExactResult_ = result;
  return result;
}

value::Type TypeShapes::Concrete(const value::Type& t) {
  // A type without markers is returned as it is, which keeps its identity and saves a rebuild.
  if (!hasOptional(t)) return t;
  if (const auto& kept = facts(t).concrete) return *kept;
  value::Type result;
  switch (t.Kind()) {
    case value::TypeKind::kList:
      result = value::Type::List(Concrete(t.ElementType()));
      break;
    case value::TypeKind::kSet:
      result = value::Type::Set(Concrete(t.ElementType()));
      break;
    case value::TypeKind::kMap:
      result = value::Type::Map(Concrete(t.ElementType()));
      break;
    case value::TypeKind::kTuple: {
      std::vector<value::Type> elems;
      for (const value::Type& e : t.TupleElementTypes()) elems.push_back(Concrete(e));
      result = value::Type::Tuple(std::move(elems));
      break;
    }
    case value::TypeKind::kObject: {
      // The new object type is built from names and types alone; leaving out the list of optional
      // names is what removes the markers.
      std::map<std::string, value::Type> attrs;
      for (const auto& [name, at] : t.AttributeTypes()) attrs.emplace(name, Concrete(at));
      result = value::Type::Object(std::move(attrs));
      break;
    }
    default:
      result = t;
      break;
  }
  facts(t).concrete = result;
  return result;
}

}  // namespace valuecodec::detail
