// Internal representation of Value, shared by the value library's own
// sources only (value.cpp, refinement.cpp, path.cpp, convert.cpp).
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "value/block_pool.h"
#include "value/refinement.h"
#include "value/value.h"

namespace value::detail {

// The shared empty refinements of unknown values that have none.
const RefinementsPtr& NoRefinements();

}  // namespace value::detail

namespace value {

// Every Rep comes from the Rep block pool.
template <typename... Args>
std::shared_ptr<const Value::Rep> NewRep(Args&&... args) {
  return std::allocate_shared<const Value::Rep>(detail::PoolAllocator<Value::Rep>(), std::forward<Args>(args)...);
}

struct ValueAccess {
  static Value make(std::shared_ptr<const Value::Rep> rep, MarkSet marks = {}) {
    return Value(std::move(rep), std::move(marks));
  }
  static Value known(const Type& t, detail::Payload p, MarkSet marks = {}) {
    return Value(NewRep(t, detail::State::kKnown, std::move(p)), std::move(marks));
  }
  static const Value::Rep& rep(const Value& v) { return *v.rep_; }
  static const std::shared_ptr<const Value::Rep>& repPtr(const Value& v) { return v.rep_; }
};

}  // namespace value
