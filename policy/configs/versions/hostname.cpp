/*
 * Converts a host name with an optional port between the form used for comparison and the form
 * shown to people. ForComparison cuts the text at the first colon, normalises the port, checks the
 * dot-separated labels, converts the host to ASCII and puts the port back on. It reports bad input
 * as a status with a reason, while ForDisplay treats a host that cannot be converted as a broken
 * contract and aborts.
 */
#include "policy/configs/versions/hostname.h"

#include <cstdint>

#include "common/textfmt.h"
#include "policy/configs/versions/idna.h"
#include "policy/configs/versions/versions_messages.h"

namespace configs {
namespace {

namespace msg = configs::messages;

common::Status error(std::string_view text) { return common::Status::Error(std::string(text)); }

constexpr uint64_t kMaxPort = 65535;
constexpr uint64_t kDefaultPort = 443;

// port := "" | ":" digit+
common::Result<std::string> normalizePort(std::string_view port) {
  if (port.empty()) return std::string();
  if (port.front() != ':') return error(msg::kPortMissingColon);
  const std::string_view digits = port.substr(1);
  if (digits.empty()) return error(msg::kPortNonDigit);
  uint64_t number = 0;
  // The largest value this can reach is 65535 * 10 + 9 = 655359, so a port of any length cannot
  // overflow: 99999999 stops growing at 99999.
  for (char c : digits) {
    if (c < '0' || c > '9') return error(msg::kPortNonDigit);
    // Saturate: every further digit keeps a large number large.
    if (number <= kMaxPort) number = number * 10 + static_cast<uint64_t>(c - '0');
  }
  // Tests the value, not the text, so ":443" and ":0443" both vanish, and ":08080" comes out below
  // as ":8080".
  if (number == kDefaultPort) return std::string();
  if (number > kMaxPort) return error(msg::kPortTooLarge);
  return ":" + std::to_string(number);
}

bool equalsLowerASCII(std::string_view text, std::string_view lower) {
  if (text.size() != lower.size()) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != lower[i]) return false;
  }
  return true;
}

// Labels between dots; one final dot (the DNS root) is allowed.
common::Status checkLabels(std::string_view host) {
  // The caller must rule out an empty host, since back() needs a character. Only one dot goes:
  // "example.com.." still ends in an empty label and fails, as does "." alone.
  if (host.back() == '.') host.remove_suffix(1);
  size_t start = 0;
  while (true) {
    const size_t dot = host.find('.', start);
    const std::string_view label = host.substr(start, dot == std::string_view::npos ? host.npos : dot - start);
    if (label.empty()) return error(msg::kHostEmptyLabel);
    if (label.starts_with("xn--")) return common::Status::Error(common::Sprintf(msg::kHostPunycodeLabel, label));
    if (dot == std::string_view::npos) return common::OkStatus();
    start = dot + 1;
  }
}

}  // namespace

// host-with-port := host [ ":" port ]   (split at the first colon)
common::Result<std::string> ForComparison(std::string_view text) {
  const size_t colon = text.find(':');
  const std::string_view host = text.substr(0, colon);
  // The colon stays in the port part, so "example.com:" is an error while "example.com" simply has
  // no port.
  const std::string_view portPart = colon == std::string_view::npos ? std::string_view() : text.substr(colon);

  auto port = normalizePort(portPart);
  if (!port.ok()) {
    if (equalsLowerASCII(host, "http") || equalsLowerASCII(host, "https")) return error(msg::kHostIsURL);
    return port.status();
  }
  if (host.empty()) return error(msg::kHostEmpty);
  RETURN_IF_ERROR(checkLabels(host));

  auto ascii = detail::NameToASCII(host);
  if (!ascii.ok()) {
    return common::Status::Error(common::Sprintf(msg::kHostIDNA, host, ascii.status().message()));
  }
  std::string result = std::move(ascii).value();
  result += *port;
  return result;
}

std::string ForDisplay(std::string_view host) {
  const size_t colon = host.find(':');
  const std::string_view name = host.substr(0, colon);
  auto unicode = detail::NameToUnicode(name);
  if (!unicode.ok()) common::Abort(common::Sprintf(msg::kForDisplayInvalid, host));
  std::string result = std::move(unicode).value();
  if (colon != std::string_view::npos) result += host.substr(colon);
  return result;
}

}  // namespace configs
