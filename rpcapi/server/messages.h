// The texts of the policy service: errors, diagnostics, log messages and the
// statistics' limits, kept together as one table.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace server::msg {

// Run statistics.
inline constexpr std::string_view kEvaluateComplete = "evaluate rpc complete";
inline constexpr std::string_view kEvaluateFailed = "evaluate rpc failed";
inline constexpr std::string_view kEvalErrored = "policy evaluation errored";
inline constexpr std::string_view kEvalErroredNote = "further identical errors suppressed; totals in shutdown summary";
inline constexpr std::string_view kUnknownEvalError = "unknown evaluation error";
inline constexpr std::string_view kCallbackFailed = "callback failed";
inline constexpr std::string_view kCallbackFailedNote = "further identical failures suppressed";
inline constexpr std::string_view kPluginStopped = "plugin stopped";
inline constexpr std::string_view kRPCErrorResult = "rpc_error";
inline constexpr std::string_view kPhaseSetupDone = "setup_done";
inline constexpr std::string_view kPhaseCheckpoint = "eval_checkpoint";
inline constexpr std::string_view kPhaseShutdown = "shutdown";
inline constexpr int64_t kMemCheckpointEvery = 100;
inline constexpr size_t kMaxEvalErrorsReported = 5;
inline constexpr size_t kMaxCallbackErrorsReported = 3;

}  // namespace server::msg
