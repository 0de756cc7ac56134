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

enum class State : uint8_t { kKnown, kNull, kUnknown };

struct CapsulePayload {
  std::shared_ptr<const void> ptr;
};

using MapEntries = std::vector<std::pair<std::string, Value>>;

// Refinements are rare and large; boxed, they keep every other Rep small.
using RefinementsPtr = std::shared_ptr<const Refinements>;

// Known content by type: bool, Number, std::string, elements (list, set,
// tuple, object attributes in type order), map entries, capsule payload.
// Unknown values hold their Refinements; null values hold nothing.
using Payload = std::variant<std::monostate, bool, Number, std::string, std::vector<Value>, MapEntries,
                             CapsulePayload, RefinementsPtr>;

// The shared empty refinements of unknown values that have none.
const RefinementsPtr& NoRefinements();

}  // namespace value::detail

namespace value {

struct Value::Rep {
  Rep() = default;
  // Builds the payload in place: no default type to release, no variant move.
  template <typename P>
  Rep(const value::Type& t, detail::State s, P&& p) : type(t), state(s), payload(std::forward<P>(p)) {}

  value::Type type;
  detail::State state = detail::State::kKnown;
  detail::Payload payload;
};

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
