// DecodeExpression: evaluates an expression and stores its value, converted
// to the type the native target implies, into that target. Used by the
// block parsers for plain attributes.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "common/status.h"
#include "qcf/diagnostic.h"
#include "qcf/eval_context.h"
#include "qcf/expression.h"
#include "value/convert.h"
#include "value/value.h"

namespace qcfdecode {

// How a native target maps to a value type and how a converted value is
// stored in it. Targets without a specialisation do not compile (the
// unsuitable-target contract check happens at build time).
template <typename T, typename = void>
struct Target;

namespace detail {
common::Status requireKnown(const value::Value& v);
qcf::Diagnostics unsuitable(const qcf::ExpressionPtr& expr, const std::string& cause);
}  // namespace detail

template <>
struct Target<value::Value> {
  static value::Type Type() { return value::Type::DynamicPseudoType(); }
  static common::Status Store(const value::Value& v, value::Value* out) {
    *out = v;
    return common::OkStatus();
  }
};

template <>
struct Target<std::string> {
  static value::Type Type() { return value::Type::String(); }
  static common::Status Store(const value::Value& v, std::string* out) {
    RETURN_IF_ERROR(detail::requireKnown(v));
    *out = v.Unmarked().AsString();
    return common::OkStatus();
  }
};

template <>
struct Target<bool> {
  static value::Type Type() { return value::Type::Bool(); }
  static common::Status Store(const value::Value& v, bool* out) {
    RETURN_IF_ERROR(detail::requireKnown(v));
    *out = v.Unmarked().True();
    return common::OkStatus();
  }
};

template <typename I>
struct Target<I, std::enable_if_t<std::is_integral_v<I> && !std::is_same_v<I, bool>>> {
  static value::Type Type() { return value::Type::Number(); }
  static common::Status Store(const value::Value& v, I* out) {
    RETURN_IF_ERROR(detail::requireKnown(v));
    auto n = v.Unmarked().AsNumber().ToInt64();
    if (!n || !std::in_range<I>(*n)) return common::Status::Error("a whole number within range is required");
    *out = static_cast<I>(*n);
    return common::OkStatus();
  }
};

template <>
struct Target<double> {
  static value::Type Type() { return value::Type::Number(); }
  static common::Status Store(const value::Value& v, double* out) {
    RETURN_IF_ERROR(detail::requireKnown(v));
    *out = v.Unmarked().AsNumber().ToDouble();
    return common::OkStatus();
  }
};

template <typename E>
struct Target<std::vector<E>> {
  static value::Type Type() { return value::Type::List(Target<E>::Type()); }
  static common::Status Store(const value::Value& v, std::vector<E>* out) {
    RETURN_IF_ERROR(detail::requireKnown(v));
    std::vector<E> items;
    for (const auto& elem : v.Unmarked().Elements()) {
      E item{};
      RETURN_IF_ERROR(Target<E>::Store(elem, &item));
      items.push_back(std::move(item));
    }
    *out = std::move(items);
    return common::OkStatus();
  }
};

template <typename E>
struct Target<std::map<std::string, E>> {
  static value::Type Type() { return value::Type::Map(Target<E>::Type()); }
  static common::Status Store(const value::Value& v, std::map<std::string, E>* out) {
    RETURN_IF_ERROR(detail::requireKnown(v));
    std::map<std::string, E> items;
    for (const auto& [key, elem] : v.Unmarked().MapEntries()) {
      RETURN_IF_ERROR(Target<E>::Store(elem, &items[key]));
    }
    *out = std::move(items);
    return common::OkStatus();
  }
};

// A null value leaves the optional empty.
template <typename E>
struct Target<std::optional<E>> {
  static value::Type Type() { return Target<E>::Type(); }
  static common::Status Store(const value::Value& v, std::optional<E>* out) {
    if (v.IsKnown() && v.IsNull()) {
      out->reset();
      return common::OkStatus();
    }
    E item{};
    RETURN_IF_ERROR(Target<E>::Store(v, &item));
    *out = std::move(item);
    return common::OkStatus();
  }
};

// Evaluation diagnostics are kept; conversion or storing failures add
// "Unsuitable value type".
template <typename T>
qcf::Diagnostics DecodeExpression(const qcf::ExpressionPtr& expr, const qcf::EvalContext* ctx, T* target) {
  auto [val, diags] = expr->Value(ctx);
  auto converted = value::Convert(val, Target<T>::Type());
  if (!converted.ok()) return diags.Extend(detail::unsuitable(expr, converted.error().Error()));
  common::Status st = Target<T>::Store(converted.value(), target);
  if (!st.ok()) diags.Extend(detail::unsuitable(expr, st.message()));
  return diags;
}

}  // namespace qcfdecode
