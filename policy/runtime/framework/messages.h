// The texts of the preparation framework: graph-error diagnostics and span
// names, kept together as one table.
#pragma once

#include <string_view>

namespace framework::msg {

// The verb %q puts its argument in double quotes, so the caller passes the bare name; an argument
// that is quoted already would be quoted twice.
inline constexpr std::string_view kDuplicateDefinition = "Duplicate Definition";
inline constexpr std::string_view kDuplicateDefinitionDetail =
    "The resource %q is already defined. Please ensure each resource has a unique name.";
inline constexpr std::string_view kCircularDependency = "Circular Dependency";
// Takes one argument, the whole cycle as a single string; %s adds no quotes or separators.
inline constexpr std::string_view kCircularDependencyDetail =
    "Circular dependency detected: %s. Please review your policy dependencies.";
inline constexpr std::string_view kUndefinedReference = "Undefined Reference";
inline constexpr std::string_view kUndefinedReferenceDetail =
    "The reference %q is not defined. Please check your policy configuration.";
inline constexpr std::string_view kGraphError = "Graph Error";
inline constexpr std::string_view kGraphErrorDetail = "Graph operation failed: %s";
inline constexpr std::string_view kDependencyError = "Dependency Error";
// Takes three arguments in the order of the verbs: the two ends of the dependency, then the reason
// as plain text.
inline constexpr std::string_view kDependencyErrorDetail = "Could not establish dependency between %q and %q: %s";

// The span names are matched as exact text by anyone who searches traces, so a change here breaks
// such searches.
inline constexpr std::string_view kPrepareSpan = "policy.framework.prepare";
inline constexpr std::string_view kParseSpan = "policy.framework.parse";
inline constexpr std::string_view kParserErrors = "parser produced errors";
inline constexpr std::string_view kPrepareErrors = "framework preparation produced errors";
inline constexpr std::string_view kGraphErrors = "framework graph construction produced errors";

}  // namespace framework::msg
