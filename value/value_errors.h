// Error types of the value system: PathError (an error about one element of a
// value, used by conversion and the codecs) and Expected<T, E>.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "common/status.h"
#include "value/path.h"

namespace value {

// An error about the element of a value at `path`.
struct PathError {
  Path path;
  std::string message;

  // The message prefixed by the path when there is one:
  // "attribute \"tags\": element 0: a number is required".
  std::string Error() const;
};

// Either a value or an error of type E. Reading the side it does not hold is
// a contract violation and aborts with common::kValueOfError / kErrorOfValue.
template <typename T, typename E>
class [[nodiscard]] Expected {
 public:
  Expected(T v) : data_(std::in_place_index<0>, std::move(v)) {}  // NOLINT: implicit by design
  Expected(E e) : data_(std::in_place_index<1>, std::move(e)) {}  // NOLINT

  bool ok() const { return data_.index() == 0; }
  const T& value() const& { return *get<0>(this, common::kValueOfError); }
  T& value() & { return *get<0>(this, common::kValueOfError); }
  T&& value() && { return std::move(*get<0>(this, common::kValueOfError)); }
  const T& operator*() const& { return value(); }
  const T* operator->() const { return &value(); }
  const E& error() const { return *get<1>(this, common::kErrorOfValue); }

 private:
  template <std::size_t I, typename Self>
  static auto get(Self* self, std::string_view violation) {
    auto* p = std::get_if<I>(&self->data_);
    if (p == nullptr) common::Abort(violation);
    return p;
  }

  std::variant<T, E> data_;
};

// The error as a Status that keeps the path as context around the message
// ("element 0: a number is required", cause "a number is required").
common::Status ToStatus(const PathError& e);

template <typename T>
using PathResult = Expected<T, PathError>;

}  // namespace value
