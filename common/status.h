// Status and Result<T>: the error values of operational failures (I/O,
// decoding, gRPC), as opposed to Diagnostics, which report problems in input.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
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

// Either a value or an error.
template <typename T>
class [[nodiscard]] Result {
 public:
  Result(T value) : data_(std::in_place_index<0>, std::move(value)) {}  // NOLINT: implicit by design
  Result(Status error) : data_(std::in_place_index<1>, std::move(error)) {}  // NOLINT

  bool ok() const { return data_.index() == 0; }
  const T& value() const& { return std::get<0>(data_); }
  T& value() & { return std::get<0>(data_); }
  T&& value() && { return std::get<0>(std::move(data_)); }
  const T& operator*() const& { return value(); }
  T& operator*() & { return value(); }
  const T* operator->() const { return &value(); }
  T* operator->() { return &value(); }

  Status status() const { return ok() ? Status() : std::get<1>(data_); }

 private:
  std::variant<T, Status> data_;
};

// Aborts the process with a fixed message: for contract violations only,
// never for anything that input can cause.
[[noreturn]] void Abort(std::string_view message);

}  // namespace common

#define ZV_STATUS_CONCAT_INNER(a, b) a##b
#define ZV_STATUS_CONCAT(a, b) ZV_STATUS_CONCAT_INNER(a, b)

#define RETURN_IF_ERROR(expr)                      \
  do {                                             \
    ::common::Status zv_status_ = (expr);          \
    if (!zv_status_.ok()) return zv_status_;       \
  } while (0)

#define ASSIGN_OR_RETURN(lhs, expr) \
  ZV_ASSIGN_OR_RETURN_IMPL(ZV_STATUS_CONCAT(zv_result_, __LINE__), lhs, expr)

#define ZV_ASSIGN_OR_RETURN_IMPL(tmp, lhs, expr) \
  auto tmp = (expr);                             \
  if (!tmp.ok()) return tmp.status();            \
  lhs = std::move(tmp).value()
