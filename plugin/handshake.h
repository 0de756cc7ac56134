// The handshake of the plugin process protocol: version negotiation and the
// one line the plugin prints for the host, with the host's reading of it.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/status.h"

namespace plugin {

// The core protocol version, the first field of the handshake line.
inline constexpr int kCoreProtocolVersion = 1;

// Picks the application protocol version from the host's list (decimal,
// separated by ","): the highest of `pluginVersions` that the host lists,
// else the lowest of `pluginVersions`. Each entry that is no decimal integer
// is passed to `reportInvalid` and skipped.
int NegotiateVersion(std::string_view hostVersions, std::vector<int> pluginVersions,
                     const std::function<void(std::string_view entry)>& reportInvalid);

// "1|<version>|<network>|<address>|<protocol>|<cert>", then "|true" when
// `multiplex`, then "\n". `certBase64` is empty when mutual TLS is off.
std::string FormatHandshakeLine(int version, std::string_view network, std::string_view address,
                                std::string_view protocol, std::string_view certBase64, bool multiplex);

// What a host learns from the handshake line.
struct HandshakeInfo {
  int ProtocolVersion = 0;
  std::string Network;
  std::string Address;
  std::string Protocol;
  // The plugin's certificate as PEM; absent when it sent none.
  std::optional<std::string> ServerCertPEM;
  // Field 7: the plugin supports multiplexing.
  bool Multiplex = false;
};

// Reads and validates a handshake line as the host does: the core version
// must be 1, the version one of `knownVersions`, the protocol one of
// `allowedProtocols`. A certificate is refused when `mutualTLS` is off.
common::Result<HandshakeInfo> ParseHandshakeLine(std::string_view line, const std::vector<int>& knownVersions,
                                                 const std::vector<std::string>& allowedProtocols, bool mutualTLS);

}  // namespace plugin
