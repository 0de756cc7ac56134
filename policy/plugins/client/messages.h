// Message texts of the function-plugin client: diagnostics for policy
// authors, errors of calls and span statuses, kept together as data.
#pragma once

namespace plugins::messages {

// Diagnostics.
inline constexpr const char* kConnectionErrorSummary = "Plugin connection error";
// Slots are the plugin name, the error and a tail directly after the period. The tail is empty or
// kStderrSuffix filled in, so no space stands before it.
inline constexpr const char* kConnectionErrorDetail = "Error connecting to plugin %q: %s.%s";
inline constexpr const char* kSetupErrorSummary = "Plugin setup error";
inline constexpr const char* kSetupErrorDetail = "Error setting up plugin %q: %s.%s";
// Starts with a blank line because it is appended straight to a finished sentence.
inline constexpr const char* kStderrSuffix =
    "\n\nThe plugin wrote the following to stderr, please include it in any bug reports filed:\n\n%s";
inline constexpr const char* kListFailedSummary = "Failed to list functions";
inline constexpr const char* kInvalidParameterSummary = "Invalid parameter";
// The index counts from zero, as decodeFunction passes its loop counter: the second parameter is
// reported as index 1.
inline constexpr const char* kInvalidParameterDetail = "Invalid parameter at index %d: %s.";
inline constexpr const char* kInvalidVariadicSummary = "Invalid variadic parameter";
inline constexpr const char* kInvalidVariadicDetail = "Invalid variadic parameter: %s.";
inline constexpr const char* kInvalidReturnSummary = "Invalid return type";
inline constexpr const char* kInvalidReturnDetail = "Invalid return type: %s.";

// Errors.
inline constexpr const char* kCreateClient = "failed to create client";
// The text that wraps the underlying error; kSpanDispense below has the same words but goes on the
// span.
inline constexpr const char* kDispense = "failed to dispense plugin";
inline constexpr const char* kTooManyArguments = "too many arguments";
inline constexpr const char* kNotImplemented = "not implemented";
// Takes the name of the code first, then the server's message.
inline constexpr const char* kRPCError = "rpc error: code = %s desc = %s";

// Span statuses.
inline constexpr const char* kSpanCreateClient = "failed to create plugin client";
inline constexpr const char* kSpanDispense = "failed to dispense plugin";
inline constexpr const char* kSpanConnection = "plugin connection error";
inline constexpr const char* kSpanSetup = "plugin setup error";

}  // namespace plugins::messages
