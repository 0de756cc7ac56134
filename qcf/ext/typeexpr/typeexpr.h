// Type constraint expressions such as list(string) or
// object({ port = optional(number, 80) }), and the defaults they imply.
// Used by input declarations and the qcf-eval console.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <tuple>

#include "qcf/diagnostic.h"
#include "qcf/expression.h"
#include "value/type.h"
#include "value/value.h"

namespace typeexpr {

// The default values of optional object attributes, as a tree parallel to
// the type. A node exists only when it holds a default or a child.
struct Defaults {
  value::Type Type;
  // Defaults of this level's optional attributes, already converted.
  std::optional<std::map<std::string, value::Value>> DefaultValues;
  // Nested levels: attribute name, tuple index in decimal, or "" for the
  // elements of a list, set or map.
  std::optional<std::map<std::string, std::shared_ptr<const Defaults>>> Children;

  // Fills in defaults; never reports errors (the caller converts afterwards).
  value::Value Apply(const value::Value& v) const;
};
using DefaultsPtr = std::shared_ptr<const Defaults>;

// A constraint with `any` and `optional(type, default)` allowed.
std::tuple<value::Type, DefaultsPtr, qcf::Diagnostics> TypeConstraintWithDefaults(const qcf::ExpressionPtr& expr);
// A constraint without defaults (`optional` takes one argument).
std::pair<value::Type, qcf::Diagnostics> TypeConstraint(const qcf::ExpressionPtr& expr);
// An exact type: no `any`, no `optional`.
std::pair<value::Type, qcf::Diagnostics> Type(const qcf::ExpressionPtr& expr);

}  // namespace typeexpr
