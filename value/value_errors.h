// Error types of the value system: PathError (an error about one element of a
// value, used by conversion and the codecs) and Expected<T, E>.
#pragma once

#include <string>
#include <utility>
#include <variant>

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

// Either a value or an error of type E.
template <typename T, typename E>
class [[nodiscard]] Expected {
 public:
  Expected(T v) : data_(std::in_place_index<0>, std::move(v)) {}  // NOLINT: implicit by design
  Expected(E e) : data_(std::in_place_index<1>, std::move(e)) {}  // NOLINT

  bool ok() const { return data_.index() == 0; }
  const T& value() const& { return std::get<0>(data_); }
  T& value() & { return std::get<0>(data_); }
  T&& value() && { return std::get<0>(std::move(data_)); }
  const T& operator*() const& { return value(); }
  const T* operator->() const { return &value(); }
  const E& error() const { return std::get<1>(data_); }

 private:
  std::variant<T, E> data_;
};

template <typename T>
using PathResult = Expected<T, PathError>;

}  // namespace value
