// Status and Result<T>: the error values of operational failures (I/O,
// decoding, gRPC), as opposed to Diagnostics, which report problems in input.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

namespace common {

// An error text with an optional wrapped cause. Wrap("context") gives
// "context: cause" and keeps the inner error reachable through Cause().
// A default-constructed Status is OK.
class [[nodiscard]] Status {
 public:
  Status() = default;

  static Status Error(std::string message);
  // A new error "context: <this message>" whose cause is this error.
  Status Wrap(std::string_view context) const;

  bool ok() const { return rep_ == nullptr; }
  explicit operator bool() const { return ok(); }

  // The full text ("" when OK).
  const std::string& message() const;
  // The wrapped error, or an OK status when there is none.
  Status Cause() const;
  // True when this error or any error it wraps has exactly this text at its own level.
  bool Is(std::string_view ownMessage) const;

 private:
  struct Rep {
    std::string message;      // full text
    std::string ownMessage;   // text at this level, without the cause
    std::shared_ptr<const Rep> cause;
  };
  explicit Status(std::shared_ptr<const Rep> rep) : rep_(std::move(rep)) {}

  std::shared_ptr<const Rep> rep_;
};

inline Status OkStatus() { return Status(); }

// Aborts the process with a fixed message: for contract violations only,
// never for anything that input can cause.
[[noreturn]] void Abort(std::string_view message);

// The fixed messages of reading the wrong side of a result.
inline constexpr std::string_view kValueOfError = "value() called on a result that holds an error";
inline constexpr std::string_view kErrorOfValue = "error() called on a result that holds a value";

// Either a value or an error. Reading value() of an error is a contract
// violation and aborts with kValueOfError.
template <typename T>
class [[nodiscard]] Result {
 public:
  Result(T value) : data_(std::in_place_index<0>, std::move(value)) {}  // NOLINT: implicit by design
  Result(Status error) : data_(std::in_place_index<1>, std::move(error)) {}  // NOLINT

  bool ok() const { return data_.index() == 0; }
  const T& value() const& { return *checked(this); }
  T& value() & { return *checked(this); }
  T&& value() && { return std::move(*checked(this)); }
  const T& operator*() const& { return value(); }
  T& operator*() & { return value(); }
  const T* operator->() const { return &value(); }
  T* operator->() { return &value(); }

  Status status() const { return ok() ? Status() : std::get<1>(data_); }

 private:
  template <typename Self>
  static auto checked(Self* self) {
    auto* v = std::get_if<0>(&self->data_);
    if (v == nullptr) Abort(kValueOfError);
    return v;
  }

  std::variant<T, Status> data_;
};

namespace detail {

// The error of any result shape: status() of a Result, error() of an
// Expected, the object itself for Status and error-or-OK types.
template <typename R>
auto ErrorOf(const R& r) {
  if constexpr (requires { r.status(); }) {
    return r.status();
  } else if constexpr (requires { r.error(); }) {
    return r.error();
  } else {
    return r;
  }
}

// The error on its way out of a function, converted to the function's result
// type: as it is when that type takes it, else through its Status bridge (a
// member ToStatus() or a ToStatus(e) found next to the error type).
template <typename E>
class ErrorReturn {
 public:
  explicit ErrorReturn(E error) : error_(std::move(error)) {}

  template <typename R>
  operator R() && {  // NOLINT: implicit by design
    static_assert(!std::is_same_v<R, bool>, "an error is not a bool");
    if constexpr (std::is_constructible_v<R, E>) {
      return R(std::move(error_));
    } else if constexpr (requires { error_.ToStatus(); }) {
      return R(error_.ToStatus());
    } else {
      return R(ToStatus(error_));
    }
  }

 private:
  E error_;
};

template <typename R>
auto ReturnErrorOf(const R& r) {
  return ErrorReturn(ErrorOf(r));
}

}  // namespace detail

}  // namespace common

#define ZV_STATUS_CONCAT_INNER(a, b) a##b
#define ZV_STATUS_CONCAT(a, b) ZV_STATUS_CONCAT_INNER(a, b)

// Both macros take any result with ok() and an error accessor (Status,
// Result<T>, value::Expected<T, E>, graph::GraphError) and return its error
// from a function whose result type takes that error or its Status bridge.
#define RETURN_IF_ERROR(expr)                                                     \
  do {                                                                            \
    auto&& zv_result_ = (expr);                                                   \
    if (!zv_result_.ok()) return ::common::detail::ReturnErrorOf(zv_result_);     \
  } while (0)

// `lhs` is a declaration (`auto x`), which cannot be parenthesized.
// NOLINTBEGIN(bugprone-macro-parentheses)
#define ASSIGN_OR_RETURN(lhs, expr) \
  ZV_ASSIGN_OR_RETURN_IMPL(ZV_STATUS_CONCAT(zv_result_, __LINE__), lhs, expr)

#define ZV_ASSIGN_OR_RETURN_IMPL(tmp, lhs, expr)                      \
  auto tmp = (expr);                                                  \
  if (!tmp.ok()) return ::common::detail::ReturnErrorOf(tmp);         \
  lhs = std::move(tmp).value()
// NOLINTEND(bugprone-macro-parentheses)
