// The three errors of graph construction (missing node, duplicate key, cycle)
// with their codes and friendly forms; the preparation framework turns them into diagnostics.
#pragma once

#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "common/status.h"

namespace graph {

// A node key with everything up to and including its first colon removed
// ("sets/a.policy.qcf:local.x" -> "local.x"); a key without a colon is returned whole.
std::string ExtractReferenceName(std::string_view key);

struct NodeNotFoundError {
  std::string NodeKey;

  std::string Error() const;
  std::string ErrorCode() const;
  std::string FriendlyName() const { return ExtractReferenceName(NodeKey); }
};

struct NodeAlreadyExistsError {
  std::string NodeKey;

  std::string Error() const;
  std::string ErrorCode() const;
  std::string FriendlyName() const { return ExtractReferenceName(NodeKey); }
};

struct CyclicDependencyError {
  // Starts and ends with the key of the edge's parent.
  std::vector<std::string> Path;

  std::string Error() const;
  std::string ErrorCode() const;
  std::vector<std::string> FriendlyPath() const;
};

// The outcome of a graph operation: OK, or one of the three errors.
// A default-constructed GraphError is OK.
class [[nodiscard]] GraphError {
 public:
  GraphError() = default;
  GraphError(NodeNotFoundError e) : error_(std::move(e)) {}        // NOLINT: implicit by design
  GraphError(NodeAlreadyExistsError e) : error_(std::move(e)) {}   // NOLINT
  GraphError(CyclicDependencyError e) : error_(std::move(e)) {}    // NOLINT

  bool ok() const { return std::holds_alternative<std::monostate>(error_); }
  // The error of that kind, or null.
  template <typename E>
  const E* As() const {
    return std::get_if<E>(&error_);
  }

  // The error text and code ("" when OK).
  std::string Error() const;
  std::string ErrorCode() const;
  // The same error as an operational Status (OK when OK).
  common::Status ToStatus() const;

 private:
  std::variant<std::monostate, NodeNotFoundError, NodeAlreadyExistsError, CyclicDependencyError> error_;
};

}  // namespace graph
