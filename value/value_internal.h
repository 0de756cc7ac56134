// Internal representation of Value, shared by the value library's own
// sources only (value.cpp, refinement.cpp, path.cpp, convert.cpp).
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "value/refinement.h"
#include "value/value.h"

namespace value::detail {

enum class State : uint8_t { kKnown, kNull, kUnknown };

struct CapsulePayload {
  std::shared_ptr<const void> ptr;
};

using MapEntries = std::vector<std::pair<std::string, Value>>;

// Known content by type: bool, Number, std::string, elements (list, set,
// tuple, object attributes in type order), map entries, capsule payload.
// Unknown values hold their Refinements; null values hold nothing.
using Payload = std::variant<std::monostate, bool, Number, std::string, std::vector<Value>, MapEntries,
                             CapsulePayload, Refinements>;

}  // namespace value::detail

namespace value {

struct Value::Rep {
  value::Type type;
  detail::State state = detail::State::kKnown;
  detail::Payload payload;
};

struct ValueAccess {
  static Value make(std::shared_ptr<const Value::Rep> rep, MarkSet marks = {}) {
    return Value(std::move(rep), std::move(marks));
  }
  static Value known(const Type& t, detail::Payload p, MarkSet marks = {}) {
    auto r = std::make_shared<Value::Rep>();
    r->type = t;
    r->state = detail::State::kKnown;
    r->payload = std::move(p);
    return Value(std::move(r), std::move(marks));
  }
  static const Value::Rep& rep(const Value& v) { return *v.rep_; }
  static const std::shared_ptr<const Value::Rep>& repPtr(const Value& v) { return v.rep_; }
};

}  // namespace value
