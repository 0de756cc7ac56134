#include "valuecodec/type_shapes.h"

#include <map>
#include <string>
#include <vector>

namespace valuecodec::detail {

bool TypeShapes::hasOptional(const value::Type& t) {
  if (t.IsPrimitive() || t.IsDynamic()) return false;
  auto it = optional_.find(t.Identity());
  if (it != optional_.end()) return it->second;
  bool result = false;
  switch (t.Kind()) {
    case value::TypeKind::kList:
    case value::TypeKind::kSet:
    case value::TypeKind::kMap:
      result = hasOptional(t.ElementType());
      break;
    case value::TypeKind::kTuple:
      for (const value::Type& e : t.TupleElementTypes()) result = result || hasOptional(e);
      break;
    case value::TypeKind::kObject:
      result = !t.OptionalAttributes().empty();
      for (const auto& attr : t.AttributeTypes()) result = result || hasOptional(attr.second);
      break;
    default:
      break;
  }
  optional_.emplace(t.Identity(), result);
  return result;
}

bool TypeShapes::Exact(const value::Type& t) {
  if (t.IsPrimitive()) return true;
  if (t.Identity() == lastExact_) return lastExactResult_;
  bool result;
  if (auto it = exact_.find(t.Identity()); it != exact_.end()) {
    result = it->second;
  } else {
    result = !t.HasDynamicTypes() && !hasOptional(t);
    exact_.emplace(t.Identity(), result);
  }
  lastExact_ = t.Identity();
  lastExactResult_ = result;
  return result;
}

value::Type TypeShapes::Concrete(const value::Type& t) {
  if (!hasOptional(t)) return t;
  auto it = concrete_.find(t.Identity());
  if (it != concrete_.end()) return it->second;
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
      std::map<std::string, value::Type> attrs;
      for (const auto& [name, at] : t.AttributeTypes()) attrs.emplace(name, Concrete(at));
      result = value::Type::Object(std::move(attrs));
      break;
    }
    default:
      result = t;
      break;
  }
  concrete_.emplace(t.Identity(), result);
  return result;
}

}  // namespace valuecodec::detail
