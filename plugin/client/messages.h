// Message texts of the host role: errors returned by Client and the log
// messages it writes, kept together as data.
#pragma once

namespace plugin::client_messages {

// Errors.
inline constexpr const char* kNoCommand = "exactly one of Cmd, or Reattach, or RunnerFunc must be set";
inline constexpr const char* kExitedBeforeConnect = "plugin exited before we could connect";
inline constexpr const char* kStartTimeout = "timeout while waiting for plugin to start";
// Begins with a newline, so it starts a line of its own when appended to another message.
inline constexpr const char* kNoLines = "\nFailed to read any lines from plugin's stdout";
inline constexpr const char* kNoServerCert = "plugin sent no server certificate, but mutual TLS is on";
// The only text here with a placeholder: it needs formatting with one string, while the others can
// be used as they are.
inline constexpr const char* kUnknownProtocol = "unknown server protocol: %s";
// Names a protocol that is known but not spoken, unlike kUnknownProtocol.
inline constexpr const char* kNetRPCUnsupported = "net/rpc plugin protocol not supported";

// Log messages.
inline constexpr const char* kLogConfiguringMTLS = "configuring client automatic mTLS";
inline constexpr const char* kLogCertGenerateFailed = "failed to generate client certificate";
inline constexpr const char* kLogStarting = "starting plugin";
inline constexpr const char* kLogStarted = "plugin started";
// Differs from kLogExited by one word, so a log search for "plugin exited" misses this one but
// also finds kExitedBeforeConnect.
inline constexpr const char* kLogProcessExited = "plugin process exited";
inline constexpr const char* kLogWaitingForAddress = "waiting for RPC address";
inline constexpr const char* kLogUsingPlugin = "using plugin";
inline constexpr const char* kLogClientError = "client";
inline constexpr const char* kLogCloseError = "error closing client during Kill";
inline constexpr const char* kLogExited = "plugin exited";
inline constexpr const char* kLogNotGraceful = "plugin failed to exit gracefully";

}  // namespace plugin::client_messages
