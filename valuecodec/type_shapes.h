// Facts about declared types that decoders need per element: whether decoded
// values have exactly the declared type, and the type without optional
// attribute markers. Shared by the value decoders of this folder only.
#pragma once

#include "value/type.h"

namespace valuecodec::detail {

// One per decode. The facts are kept per thread for the types met, since
// the same declared types come back with every decode; each kept entry
// holds its Type, so that its identity cannot pass to another type, and
// the store is cleared when it reaches a bound.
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
  // of Exact is kept beside the store. The declared type outlives the decode.
  const void* lastExact_ = nullptr;
  bool lastExactResult_ = false;
};

}  // namespace valuecodec::detail
