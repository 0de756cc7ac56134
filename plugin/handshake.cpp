/*
 * Agrees on a protocol version between a host and its plugin and carries the outcome in one text
 * line of fields separated by "|". The plugin side picks a version with NegotiateVersion and puts
 * it, with its address, into the line built by FormatHandshakeLine. The host side gives that line
 * to ParseHandshakeLine, which checks the fields from left to right and returns at the first bad
 * one. The two functions that read text share the helpers below, which work on views into the
 * caller's text and keep no state.
 */
#include "plugin/handshake.h"

#include <algorithm>
#include <charconv>

#include "common/quote.h"
#include "plugin/tls.h"

namespace plugin {
namespace {

// The number must fill the whole text: " 2", "3x", an empty text, a lone "+" and a value too large
// for int all give nullopt, while "+5" gives 5.
std::optional<int> parseDecimal(std::string_view text) {
  int v = 0;
  const char* begin = text.data();
  const char* end = begin + text.size();
  if (!text.empty() && *begin == '+') ++begin;  // strconv.Atoi accepts a leading sign
  auto [p, ec] = std::from_chars(begin, end, v);
  if (ec != std::errc() || p != end || begin == end) return std::nullopt;
  return v;
}

// n separators give n + 1 entries, so "5,,x" becomes "5", "" and "x", and an empty text gives one
// empty entry. The entries point into `text`, which must outlive them.
std::vector<std::string_view> split(std::string_view text, char sep) {
  std::vector<std::string_view> out;
  size_t start = 0;
  while (true) {
    const size_t pos = text.find(sep, start);
    out.push_back(text.substr(start, pos == std::string_view::npos ? std::string_view::npos : pos - start));
    if (pos == std::string_view::npos) return out;
    start = pos + 1;
  }
}

std::string_view trimSpace(std::string_view s) {
  const auto isSpace = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; };
  while (!s.empty() && isSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && isSpace(s.back())) s.remove_suffix(1);
  return s;
}

// Shorter certificate fields cannot hold a certificate and are ignored.
constexpr size_t kMinCertField = 50;

}  // namespace

// With host "1,2,3" and plugin versions {1, 2, 5}, the loop tries 5, then 2, and returns 2.
// `pluginVersions` is taken by value because it is sorted here.
int NegotiateVersion(std::string_view hostVersions, std::vector<int> pluginVersions,
                     const std::function<void(std::string_view entry)>& reportInvalid) {
  std::vector<int> host;
  // split would turn an empty list into one empty entry, which would then be reported as invalid.
  if (!hostVersions.empty()) {
    for (std::string_view entry : split(hostVersions, ',')) {
      if (auto v = parseDecimal(entry)) {
        host.push_back(*v);
      } else if (reportInvalid) {
        reportInvalid(entry);
      }
    }
  }
  std::sort(host.rbegin(), host.rend());
  std::sort(pluginVersions.rbegin(), pluginVersions.rend());
  for (int v : pluginVersions) {
    if (std::find(host.begin(), host.end(), v) != host.end()) return v;
  }
  // After the descending sort the last element is the lowest. 0 stands for a plugin that has no
  // versions.
  return pluginVersions.empty() ? 0 : pluginVersions.back();
}

// The values are joined without escaping, so a "|" inside one would shift the fields after it. The
// separator before the certificate is written even when that is empty, which keeps "true" in the
// seventh field: "1|3|unix|/s|grpc||true".
std::string FormatHandshakeLine(int version, std::string_view network, std::string_view address,
                                std::string_view protocol, std::string_view certBase64, bool multiplex) {
  std::string line = std::to_string(kCoreProtocolVersion) + "|" + std::to_string(version) + "|";
  line.append(network).append("|").append(address).append("|").append(protocol).append("|").append(certBase64);
  if (multiplex) line += "|true";
  line += "\n";
  return line;
}

common::Result<HandshakeInfo> ParseHandshakeLine(std::string_view rawLine, const std::vector<int>& knownVersions,
                                                 const std::vector<std::string>& allowedProtocols, bool mutualTLS) {
  // Without this the final newline would stick to the last field, and "true\n" would not match
  // "true".
  const std::string_view line = trimSpace(rawLine);
  const std::vector<std::string_view> parts = split(line, '|');
  // Core version, protocol version, network and address are required; the fields after them are
  // optional.
  if (parts.size() < 4) {
    return common::Status::Error("Unrecognized remote plugin message: " + std::string(line));
  }
  const auto core = parseDecimal(parts[0]);
  if (!core) {
    return common::Status::Error("error parsing core protocol version: strconv.Atoi: parsing " +
                                 common::Quote(parts[0]) + ": invalid syntax");
  }
  // Checked before the other fields, whose meaning depends on this version.
  if (*core != kCoreProtocolVersion) {
    return common::Status::Error("incompatible core API version with plugin. Plugin version: " + std::string(parts[0]) +
                                 ", Core version: " + std::to_string(kCoreProtocolVersion) +
                                 "\n\nTo fix this, the plugin usually only needs to be recompiled.\n"
                                 "Please report this to the plugin author");
  }
  HandshakeInfo info;
  const auto version = parseDecimal(parts[1]);
  if (!version) {
    return common::Status::Error("Error parsing protocol version " + common::Quote(parts[1]) +
                                 ": strconv.Atoi: parsing " + common::Quote(parts[1]) + ": invalid syntax");
  }
  if (std::find(knownVersions.begin(), knownVersions.end(), *version) == knownVersions.end()) {
    std::string known = "[";
    for (size_t i = 0; i < knownVersions.size(); ++i) known += (i ? " " : "") + std::to_string(knownVersions[i]);
    return common::Status::Error("incompatible API version with plugin. Plugin version: " + std::to_string(*version) +
                                 ", Client versions: " + known + "]");
  }
  info.ProtocolVersion = *version;
  info.Network = std::string(parts[2]);
  info.Address = std::string(parts[3]);
  if (info.Network != "unix" && info.Network != "tcp") {
    return common::Status::Error("unknown address type: " + info.Address);
  }
  // A line of only four fields means "netrpc", which must still be in `allowedProtocols`.
  info.Protocol = parts.size() >= 5 ? std::string(parts[4]) : "netrpc";
  if (std::find(allowedProtocols.begin(), allowedProtocols.end(), info.Protocol) == allowedProtocols.end()) {
    std::string allowed = "[";
    for (size_t i = 0; i < allowedProtocols.size(); ++i) allowed += (i ? " " : "") + allowedProtocols[i];
    return common::Status::Error("unsupported plugin protocol " + common::Quote(info.Protocol) +
                                 ". Supported: " + allowed + "]");
  }
  // The length test comes first, so an empty or short certificate field passes even when mutual
  // TLS is off.
  if (parts.size() >= 6 && parts[5].size() > kMinCertField) {
    if (!mutualTLS) {
      return common::Status::Error("plugin sent a server certificate, but mutual TLS is off");
    }
    // Bad base64 and bytes that are no certificate fail at different steps but get the same error
    // prefix.
    auto der = DecodeBase64NoPad(parts[5]);
    if (!der.ok()) return der.status().Wrap("error parsing server cert");
    auto pem = CertDERToPEM(*der);
    if (!pem.ok()) return pem.status().Wrap("error parsing server cert");
    info.ServerCertPEM = std::move(*pem);
  }
  // A missing seventh field, or one with other text than "true", leaves multiplexing off.
  info.Multiplex = parts.size() >= 7 && parts[6] == "true";
  return info;
}

}  // namespace plugin
