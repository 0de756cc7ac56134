// The handshake constants of function plugins, shared by the host side that
// starts them and the plugin side that serves them (the example plugin).
#pragma once

namespace plugins {

// The application protocol version of protocol.Plugin.
inline constexpr unsigned kProtocolVersion = 1;
// The cookie variable is the policy plugin's own; its value tells a function
// plugin apart from the policy plugin.
inline constexpr const char* kCookieKey = "ZV_POLICY_PLUGIN";
inline constexpr const char* kCookieValue = "C4E8B2A6D0F1";
// The one plugin kind a function plugin serves.
inline constexpr const char* kDispenseName = "plugin";
// Prefix of the variable that sets a plugin's client log level ("ZV_POLICY_LOG_LEVEL_<name>").
inline constexpr const char* kLogLevelEnvPrefix = "ZV_POLICY_LOG_LEVEL_";

}  // namespace plugins
