/*
 * Parses a provider source of one to three slash-separated parts into a normalised Provider, and
 * prints one back for messages. The parts are read from the right, type first, so that missing
 * ones on the left can take defaults. The rules that span fields, on the legacy namespace and on
 * reserved type prefixes, run last because they need all three fields in normalised form.
 */
#include "policy/configs/versions/provider_source.h"

#include <vector>

#include "common/textfmt.h"
#include "policy/configs/versions/hostname.h"
#include "policy/configs/versions/idna.h"
#include "policy/configs/versions/versions_messages.h"

namespace configs {
namespace {

namespace msg = configs::messages;

constexpr std::string_view kReservedTypePrefix = "zorvane-";
constexpr std::string_view kRepoTypePrefix = "zorvane-provider-";
constexpr size_t kMaxSourceParts = 3;

common::Status sourceError(std::string_view summary, std::string detail) {
  return common::Status::Error(std::move(detail)).Wrap(summary);
}

}  // namespace

// Only the address with all three fields empty is caught here. ForDisplay aborts as well if
// Hostname is not a valid comparison form.
std::string Provider::String() const {
  if (IsZero()) common::Abort(msg::kZeroProviderString);
  std::string out = configs::ForDisplay(Hostname);
  out += '/';
  out += Namespace;
  out += '/';
  out += Type;
  return out;
}

common::Result<std::string> ParseProviderPart(std::string_view text) {
  if (text.empty()) return common::Status::Error(std::string(msg::kPartEmpty));
  if (text.find('.') != std::string_view::npos) return common::Status::Error(std::string(msg::kPartDots));
  // This also stops punycode labels such as "xn--bcher-kva" before ICU would decode them.
  if (text.find("--") != std::string_view::npos) {
    return common::Status::Error(std::string(msg::kPartDoubleDash));
  }
  auto processed = detail::LabelToUnicode(text);
  // ICU's own reason is replaced by one general rule, which also covers a character that maps to a
  // dot during processing.
  if (!processed.ok()) return common::Status::Error(std::string(msg::kPartInvalid));
  return processed;
}

common::Result<Provider> ParseProviderSource(std::string_view text) {
  std::vector<std::string_view> parts;
  for (size_t start = 0;;) {
    const size_t slash = text.find('/', start);
    parts.push_back(text.substr(start, slash == std::string_view::npos ? text.npos : slash - start));
    // Stopping at the fourth part is enough to know there are too many, however long the text is.
    if (slash == std::string_view::npos || parts.size() > kMaxSourceParts) break;
    start = slash + 1;
  }
  bool anyEmpty = false;
  for (std::string_view p : parts) anyEmpty = anyEmpty || p.empty();
  if (parts.size() > kMaxSourceParts || anyEmpty) {
    return sourceError(msg::kSourceStringSummary, std::string(msg::kSourceStringDetail));
  }

  Provider addr;
  const std::string_view typePart = parts.back();
  auto type = ParseProviderPart(typePart);
  if (!type.ok()) {
    return sourceError(msg::kTypeSummary, common::Sprintf(msg::kTypeDetail, typePart, text, type.status().message()));
  }
  addr.Type = std::move(type).value();

  if (parts.size() == 1) {
    // "?" is assigned directly and cannot be written by a user, because ParseProviderPart rejects
    // it.
    addr.Namespace = kUnknownProviderNamespace;
  } else if (const std::string_view nsPart = parts[parts.size() - 2]; nsPart == kLegacyProviderNamespace) {
    // Matched on the raw text, since ParseProviderPart would refuse a lone "-" for its leading
    // hyphen.
    addr.Namespace = kLegacyProviderNamespace;
  } else {
    auto ns = ParseProviderPart(nsPart);
    if (!ns.ok()) {
      return sourceError(msg::kNamespaceSummary,
                         common::Sprintf(msg::kNamespaceDetail, nsPart, text, ns.status().message()));
    }
    addr.Namespace = std::move(ns).value();
  }

  if (parts.size() == kMaxSourceParts) {
    auto host = ForComparison(parts[0]);
    if (!host.ok()) {
      return sourceError(msg::kHostnameSummary,
                         common::Sprintf(msg::kHostnameDetail, parts[0], text, host.status().message()));
    }
    addr.Hostname = std::move(host).value();
  } else {
    addr.Hostname = kDefaultProviderRegistryHost;
  }

  // Hostname is normalised by now, so "Registry.Zorvane.IO:443/-/aws" counts as the default host.
  if (addr.Namespace == kLegacyProviderNamespace && addr.Hostname != kDefaultProviderRegistryHost) {
    return sourceError(msg::kNamespaceSummary,
                       common::Sprintf(msg::kLegacyNamespaceDetail, configs::ForDisplay(kDefaultProviderRegistryHost)));
  }

  // Repository names often carry the prefix; a source that copies one gets a
  // suggestion without it.
  const std::string_view typeName = addr.Type;
  // Testing the processed type catches other spellings too, such as "Zorvane-Provider-AWS".
  if (typeName.starts_with(kReservedTypePrefix)) {
    if (typeName.starts_with(kRepoTypePrefix)) {
      // "zorvane-provider-aws" leaves "aws" to suggest. If the rest is not a valid part by itself,
      // control falls through to the general prefix error.
      if (auto suggested = ParseProviderPart(typeName.substr(kRepoTypePrefix.size())); suggested.ok()) {
        // A copy, because the message shows both addresses and typeName still points into
        // addr.Type.
        Provider fixed = addr;
        fixed.Type = std::move(suggested).value();
        return sourceError(msg::kTypeSummary,
                           common::Sprintf(msg::kRepoPrefixDetail, addr.String(), kRepoTypePrefix, fixed.String()));
      }
    }
    return sourceError(msg::kTypeSummary,
                       common::Sprintf(msg::kRedundantPrefixDetail, addr.String(), kReservedTypePrefix));
  }
  return addr;
}

}  // namespace configs
