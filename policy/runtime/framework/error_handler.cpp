/*
 * Turns a failed graph operation into the text a user reads. graphErrorDiagnostic asks
 * HandleGraphError for a summary and detail pair, then attaches the given source range. Neither
 * function keeps state or tests for an OK error, so callers check ok() first, as Prepare does.
 */
#include "policy/runtime/framework/error_handler.h"

#include "common/textfmt.h"
#include "policy/runtime/framework/messages.h"

namespace framework {

std::pair<std::string, std::string> ErrorHandler::HandleGraphError(const graph::GraphError& err,
                                                                   const std::vector<std::string>& keys) {
  if (auto e = err.As<graph::NodeAlreadyExistsError>()) {
    return {std::string(msg::kDuplicateDefinition), common::Sprintf(msg::kDuplicateDefinitionDetail, e->FriendlyName())};
  }
  // The closing key is repeated, so a path of f:local.a, f:local.b, f:local.a reads "local.a ->
  // local.b -> local.a".
  if (auto e = err.As<graph::CyclicDependencyError>()) {
    std::string path;
    for (const auto& step : e->FriendlyPath()) {
      if (!path.empty()) path += " -> ";
      path += step;
    }
    return {std::string(msg::kCircularDependency), common::Sprintf(msg::kCircularDependencyDetail, path)};
  }
  if (auto e = err.As<graph::NodeNotFoundError>()) {
    return {std::string(msg::kUndefinedReference), common::Sprintf(msg::kUndefinedReferenceDetail, e->FriendlyName())};
  }
  // keys[0] and keys[1] are read below, so shorter lists must leave here. The branches above cover
  // all three error kinds, which leaves this tail for a kind added later.
  if (keys.size() < 2) return {std::string(msg::kGraphError), common::Sprintf(msg::kGraphErrorDetail, err.Error())};
  return {std::string(msg::kDependencyError),
          common::Sprintf(msg::kDependencyErrorDetail, graph::ExtractReferenceName(keys[0]),
                          graph::ExtractReferenceName(keys[1]), err.Error())};
}

}  // namespace framework

#include "policy/runtime/framework/framework.h"

namespace framework::detail {

qcf::DiagnosticPtr graphErrorDiagnostic(const graph::GraphError& err, const std::vector<std::string>& keys,
                                        const std::optional<qcf::Range>& source) {
  auto [summary, detail] = ErrorHandler::HandleGraphError(err, keys);
  return qcf::NewError(std::move(summary), std::move(detail), source);
}

}  // namespace framework::detail
