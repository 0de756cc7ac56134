// The texts of the policy service: errors, diagnostics, log messages and the
// statistics' limits, kept together as one table.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace server::msg {

// Run statistics.
inline constexpr std::string_view kEvaluateComplete = "evaluate rpc complete";
// Logged at Error level, so a failed call shows up in a log where the completed ones, written at
// Debug, do not.
inline constexpr std::string_view kEvaluateFailed = "evaluate rpc failed";
inline constexpr std::string_view kEvalErrored = "policy evaluation errored";
// Goes out as the note field of each reported summary. It holds because later repeats are still
// counted under their result, which the shutdown line prints.
inline constexpr std::string_view kEvalErroredNote = "further identical errors suppressed; totals in shutdown summary";
// Stands in when a call ends in kError but none of its diagnostics is an error. It is treated as a
// summary like any other, so it uses up one of the reported slots.
inline constexpr std::string_view kUnknownEvalError = "unknown evaluation error";
inline constexpr std::string_view kCallbackFailed = "callback failed";
inline constexpr std::string_view kCallbackFailedNote = "further identical failures suppressed";
inline constexpr std::string_view kPluginStopped = "plugin stopped";
// Used as a key in the same map as the names from types::String. It has to differ from all of
// those, or failed calls and evaluated ones would be added together.
inline constexpr std::string_view kRPCErrorResult = "rpc_error";
inline constexpr std::string_view kPhaseSetupDone = "setup_done";
inline constexpr std::string_view kPhaseCheckpoint = "eval_checkpoint";
inline constexpr std::string_view kPhaseShutdown = "shutdown";
// Divisor of the running count, so it must not be zero. With 100, the calls numbered 100, 200 and
// so on take a memory measurement.
inline constexpr int64_t kMemCheckpointEvery = 100;
// Limits distinct summaries, not log lines per summary, and so also the size of the set that
// remembers them.
inline constexpr size_t kMaxEvalErrorsReported = 5;
// Limits distinct pairs of callback and error text: "unavailable" from two callbacks takes two of
// the three places.
inline constexpr size_t kMaxCallbackErrorsReported = 3;

}  // namespace server::msg

namespace server::msg {

// Setup.
inline constexpr std::string_view kSpanSetup = "policy.plugin.server.setup";
inline constexpr std::string_view kAttrSourceLocations = "policy.source_locations.count";
inline constexpr std::string_view kSetupStarted = "setup started";
// SetupTest compares the whole error message with this text, so a change here needs the same
// change there.
inline constexpr std::string_view kAlreadySetup = "zorvane policy already setup";
inline constexpr std::string_view kSetupRejected = "setup rejected";
inline constexpr std::string_view kTagsSummary =
    "Failed to load ZVH tags from environment variable, Unable to parse the json";
// Has one %s. The placeholders in these detail texts must match in number and order the arguments
// they are formatted with.
inline constexpr std::string_view kTagsDetail = "Could not parse ZV_POLICY_TAGS: %s";
inline constexpr std::string_view kPathSummary = "Unable to resolve path";
inline constexpr std::string_view kPathDetail =
    "Unable to resolve path: %s. This is a bug in `zvpolicy`; please report it.";
inline constexpr std::string_view kMetadataSummary = "Failed to load policy set metadata";
// Has two %s, in the order the sentence reads: first the place the metadata was loaded from, then
// the reason it failed.
inline constexpr std::string_view kMetadataDetail = "Could not load metadata from %s: %s";
inline constexpr std::string_view kPolicyKind = "policy";
inline constexpr std::string_view kCoreLogger = "core";
inline constexpr std::string_view kDialFailedLog = "failed to dial callback service";
// Start of the error returned to the host. SetupTest expects a colon, a space and then the cause
// after it, so the text itself ends without punctuation.
inline constexpr std::string_view kDialFailed = "failed to dial callback service";
inline constexpr std::string_view kSetupErrors = "setup completed with error diagnostics";
inline constexpr std::string_view kSerializeDiagnostics = "failed to serialize diagnostics";
inline constexpr std::string_view kSetupComplete = "setup complete";

// Evaluate calls.
inline constexpr std::string_view kSpanEvaluateResource = "policy.plugin.server.evaluate_resource";
inline constexpr std::string_view kSpanEvaluateProvider = "policy.plugin.server.evaluate_provider";
inline constexpr std::string_view kSpanEvaluateModule = "policy.plugin.server.evaluate_module";
inline constexpr std::string_view kAttrResourceType = "policy.resource.type";
inline constexpr std::string_view kAttrEvaluationId = "policy.evaluation.id";
inline constexpr std::string_view kAttrProviderType = "policy.provider.type";
inline constexpr std::string_view kAttrModuleSource = "policy.module.source";
inline constexpr std::string_view kEvaluateReceived = "evaluate rpc received";
inline constexpr std::string_view kKindResource = "resource";
inline constexpr std::string_view kKindProvider = "provider";
inline constexpr std::string_view kKindModule = "module";
inline constexpr std::string_view kNotSetup = "zorvane policy not setup";
inline constexpr std::string_view kNoCallbackService =
    "callback service not initialized: Setup must be called before EvaluateResource";
inline constexpr std::string_view kProviderAttributes = "failed to unserialize provider attributes";
inline constexpr std::string_view kModuleAttributes = "failed to unserialize module attributes";
inline constexpr std::string_view kEnhanceMetadata = "failed to enhance metadata";
inline constexpr std::string_view kConvertDetails = "failed to convert policy details";

// Host callbacks.
inline constexpr std::string_view kCallbackGetResources = "get_resources";
inline constexpr std::string_view kCallbackGetDataSource = "get_datasource";
inline constexpr std::string_view kSerializeAttributes = "failed to serialize attributes";
inline constexpr std::string_view kGetResourcesFailed = "failed to get resources";
inline constexpr std::string_view kUnserializeAttributes = "failed to unserialize attributes";
inline constexpr std::string_view kSerializeData = "failed to serialize data";
inline constexpr std::string_view kFetchDataFailed = "failed to fetch data";

}  // namespace server::msg
