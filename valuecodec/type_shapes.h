// Facts about declared types that decoders need per element: whether decoded
// values have exactly the declared type, and the type without optional
// attribute markers. Shared by the value decoders of this folder only.
#pragma once

#include <unordered_map>

#include "value/type.h"

namespace valuecodec::detail {

// Memoised per type representation for the life of one decode; the declared
// type tree outlives it, so identities stay valid.
class TypeShapes {
 public:
  // True when every value decoded against `t` has exactly type `t`: no
  // dynamic parts (whose values bring their own types) and no optional
  // attributes (values never carry those markers) anywhere inside.
  bool Exact(const value::Type& t);
  // `t` with every optional attribute marker removed (dynamic parts kept):
  // the type of null and unknown values decoded against `t`.
  value::Type Concrete(const value::Type& t);

 private:
  bool hasOptional(const value::Type& t);

  // Elements of one collection share their declared type: the last answer
  // of Exact is kept beside the map.
  const void* lastExact_ = nullptr;
  bool lastExactResult_ = false;
  std::unordered_map<const void*, bool> exact_;
  std::unordered_map<const void*, bool> optional_;
  std::unordered_map<const void*, value::Type> concrete_;
};

}  // namespace valuecodec::detail
