// The texts of the engine: diagnostics, span names and keys, log messages and
// keys. Kept together as one table.
#pragma once

#include <string_view>

namespace policy::msg {

// Setup.
inline constexpr std::string_view kDuplicatePlugin = "Duplicate plugin definition";
// Five slots in this order: the plugin name, then place and source of the first definition, then
// place and source of the second.
inline constexpr std::string_view kDuplicatePluginDetail =
    "Plugin %q is already defined in %s with source %q. Cannot redefine in %s with source %q. Each plugin must be "
    "defined only once within a policy set.";
// A declared plugin the engine cannot start, reported the way a failed start is.
inline constexpr std::string_view kPluginConnection = "Plugin connection error";
// Takes the plugin name and the cause. The closing period is part of the format, so the cause
// should come without one.
inline constexpr std::string_view kPluginConnectionDetail = "Error connecting to plugin %q: %s.";
// Worded as a bare cause with no period, so it fits the last slot above: Error connecting to
// plugin "p": no plugin launcher is configured.
inline constexpr std::string_view kNoLauncher = "no plugin launcher is configured";

// Evaluation.
inline constexpr std::string_view kTargetFailed = "Failed to target %s policies";
// The one slot is the error text; the summary above has its own slot for the kind of policy.
inline constexpr std::string_view kTargetFailedDetail = "A bug occurred within Zorvane Policy, please report it: %s.";
inline constexpr std::string_view kValidateFailed = "Failed to validate %s policies";
// Two slots, in this order: what was being executed, then the error text.
inline constexpr std::string_view kValidateFailedDetail =
    "A bug occurred within Zorvane Policy while executing %s, please report it: %s.";
inline constexpr std::string_view kInvalidTarget = "Invalid policy target";
// One slot, the target as given, printed in quotes by %q.
inline constexpr std::string_view kInvalidTargetDetail =
    "The target %q does not match any policy file. Verify the path points to an existing policy file or a directory "
    "that contains one.";
inline constexpr std::string_view kSystemError = "system.error";
// An engine whose preparation failed has no graph to walk.
inline constexpr std::string_view kNoGraph = "the policy graph was not built";

// Spans.
inline constexpr std::string_view kSpanNew = "policy.engine.new";
// The dotted lower-case texts in this group are keys or names, which tools may match exactly; the
// plain phrases among them are messages without slots.
inline constexpr std::string_view kAttrFilesCount = "policy.files.count";
inline constexpr std::string_view kSetupErrors = "policy engine setup produced errors";
// This count and the next two split the policies by kind: resource, provider and module.
inline constexpr std::string_view kAttrResourceCount = "policy.resource_policies.count";
inline constexpr std::string_view kAttrProviderCount = "policy.provider_policies.count";
inline constexpr std::string_view kAttrModuleCount = "policy.module_policies.count";
inline constexpr std::string_view kAttrSkippedOperation = "policy.evaluation.skipped_unsupported_operation";
inline constexpr std::string_view kSubgraphFailed = "subgraph construction failed";
inline constexpr std::string_view kWalkFailed = "policy graph walk produced errors";
inline constexpr std::string_view kAttrTargetsCount = "policy.targets.count";
inline constexpr std::string_view kAttrEvaluationsCount = "policy.evaluations.count";

// Logs.
inline constexpr std::string_view kLogBuilt = "policy engine built";
inline constexpr std::string_view kLogEvaluated = "policy evaluation complete";

}  // namespace policy::msg
