// Context: the request-scoped state passed down every call chain
// (cancellation, deadline, the current tracing span and baggage).
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <typeindex>
#include <typeinfo>
#include <utility>

#include "common/status.h"
#include "common/tracing.h"

namespace common {

using Clock = std::chrono::steady_clock;

// Immutable and cheap to copy; derived contexts share their parent's
// cancellation state, so cancelling a parent cancels every child.
class Context {
 public:
  // The root: never cancelled, no deadline, no span.
  static Context Background();

  // A child that can be cancelled by calling the returned function (idempotent,
  // thread-safe). Functions registered with OnCancel run once, on cancellation.
  std::pair<Context, std::function<void()>> WithCancel() const;
  // A child that counts as cancelled once `deadline` has passed (or earlier,
  // when this context is cancelled or has an earlier deadline).
  Context WithDeadline(Clock::time_point deadline) const;
  Context WithTimeout(Clock::duration timeout) const { return WithDeadline(Clock::now() + timeout); }
  Context WithSpan(tracing::Span span) const;
  Context WithBaggage(std::map<std::string, std::string> baggage) const;
  // A child carrying `value` for readers of type T: request-scoped state of
  // modules this one must not know (the gRPC call being served). One value
  // per type; a later one hides an earlier one.
  template <typename T>
  Context WithValue(std::shared_ptr<const T> value) const {
    return withValue(std::type_index(typeid(T)), std::move(value));
  }

  bool Cancelled() const;
  // OK while live; "context canceled" or "context deadline exceeded" afterwards.
  Status Err() const;
  std::optional<Clock::time_point> Deadline() const;
  // Blocks until cancelled or until `timeout` passes; true when cancelled.
  bool WaitCancelled(Clock::duration timeout) const;
  // Runs `fn` when this context is cancelled (at once if it already is).
  // Deadlines do not trigger it; callers that need that poll Cancelled().
  void OnCancel(std::function<void()> fn) const;

  // The current span (a non-recording span without context at the root).
  const tracing::Span& Span() const { return span_; }
  const std::map<std::string, std::string>& Baggage() const;
  // The nearest value of type T given to WithValue, or null.
  template <typename T>
  const T* Value() const {
    return static_cast<const T*>(value(std::type_index(typeid(T))));
  }

  struct CancelState;
  struct ValueEntry;

 private:
  Context withValue(std::type_index key, std::shared_ptr<const void> value) const;
  const void* value(std::type_index key) const;

  std::shared_ptr<CancelState> cancel_;
  std::optional<Clock::time_point> deadline_;
  tracing::Span span_;
  std::shared_ptr<const std::map<std::string, std::string>> baggage_;
  std::shared_ptr<const ValueEntry> values_;  // newest first
};

}  // namespace common
