// Fixed identity of the program: name, version and the handshake constants
// that the host and the plugin must share. Used by cmd, rpcapi and the host tool.
#pragma once

namespace rpcapi {

inline constexpr const char* kProgramName = "zvpolicy-plugin";
inline constexpr const char* kVersion = "0.2.0";
// The application protocol version of proto.Policy.
inline constexpr unsigned kProtocolVersion = 1;
// The host sets the variable kCookieKey to kCookieValue when it starts the plugin.
inline constexpr const char* kCookieKey = "ZV_POLICY_PLUGIN";
inline constexpr const char* kCookieValue = "7A3F9C2E5B1D";

}  // namespace rpcapi
