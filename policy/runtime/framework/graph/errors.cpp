/*
 * Renders graph errors as text, as codes and as names without their file part. GraphError passes
 * Error and ErrorCode on to whichever alternative it holds, and ToStatus reuses that text. Error
 * keeps the full node keys, while the friendly forms go through ExtractReferenceName.
 */
#include "policy/runtime/framework/graph/errors.h"

#include <cstddef>

namespace graph {
namespace {

// Error texts and codes; the texts are matched by users' tooling, keep them exact.
constexpr std::string_view kNodeNotFoundPrefix = "node ";
constexpr std::string_view kNodeNotFoundSuffix = " does not exist";
constexpr std::string_view kNodeNotFoundCode = "NODE_NOT_FOUND";
constexpr std::string_view kAlreadyExistsPrefix = "key ";
constexpr std::string_view kAlreadyExistsSuffix = " already exists";
constexpr std::string_view kAlreadyExistsCode = "NODE_ALREADY_EXISTS";
constexpr std::string_view kCyclePrefix = "cycle would be introduced: ";
constexpr std::string_view kCycleSeparator = " -> ";
constexpr std::string_view kCycleCode = "CYCLIC_DEPENDENCY";

std::string concat(std::string_view a, std::string_view b, std::string_view c) {
  std::string out;
  out.reserve(a.size() + b.size() + c.size());
  out.append(a).append(b).append(c);
  return out;
}

}  // namespace

std::string ExtractReferenceName(std::string_view key) {
  // Only the first colon splits: "f:local.x:y" gives "local.x:y". With a trailing colon, as in
  // "f:", colon + 1 equals the size, which substr accepts, and the result is empty.
  std::size_t colon = key.find(':');
  if (colon == std::string_view::npos) return std::string(key);
  return std::string(key.substr(colon + 1));
}

std::string NodeNotFoundError::Error() const {
  return concat(kNodeNotFoundPrefix, NodeKey, kNodeNotFoundSuffix);
}
std::string NodeNotFoundError::ErrorCode() const { return std::string(kNodeNotFoundCode); }

std::string NodeAlreadyExistsError::Error() const {
  return concat(kAlreadyExistsPrefix, NodeKey, kAlreadyExistsSuffix);
}
std::string NodeAlreadyExistsError::ErrorCode() const { return std::string(kAlreadyExistsCode); }

// A node connected to itself has its key twice in Path, so key f:a reads "cycle would be
// introduced: f:a -> f:a".
std::string CyclicDependencyError::Error() const {
  std::string out(kCyclePrefix);
  for (std::size_t i = 0; i < Path.size(); ++i) {
    if (i > 0) out.append(kCycleSeparator);
    out.append(Path[i]);
  }
  return out;
}
std::string CyclicDependencyError::ErrorCode() const { return std::string(kCycleCode); }

std::vector<std::string> CyclicDependencyError::FriendlyPath() const {
  std::vector<std::string> out;
  out.reserve(Path.size());
  for (const auto& key : Path) out.push_back(ExtractReferenceName(key));
  return out;
}

std::string GraphError::Error() const {
  return std::visit(
      [](const auto& e) -> std::string {
        // std::monostate has no Error(), so the branch must be discarded at compile time; a plain
        // if would not build. decay_t strips the const reference from e's type, without which the
        // comparison would never match.
        if constexpr (std::is_same_v<std::decay_t<decltype(e)>, std::monostate>) {
          return {};
        } else {
          return e.Error();
        }
      },
      error_);
}

std::string GraphError::ErrorCode() const {
  return std::visit(
      [](const auto& e) -> std::string {
        // A new alternative in the variant needs its own ErrorCode() for this to compile.
        if constexpr (std::is_same_v<std::decay_t<decltype(e)>, std::monostate>) {
          return {};
        } else {
          return e.ErrorCode();
        }
      },
      error_);
}

common::Status GraphError::ToStatus() const {
  // An OK value has empty text, so without this test success would become an error Status with no
  // message. The Status receives the text but not the code.
  if (ok()) return common::OkStatus();
  return common::Status::Error(Error());
}

}  // namespace graph
