// Provider source addresses ("[hostname/][namespace/]type"): parsing with
// normalisation, equality and display. Used by required_providers handling.
#pragma once

#include <string>
#include <string_view>

#include "common/status.h"

namespace configs {

// The public provider registry that a source without a host name refers to.
inline constexpr std::string_view kDefaultProviderRegistryHost = "registry.zorvane.io";
// Namespace of a bare type whose namespace was not written.
inline constexpr std::string_view kUnknownProviderNamespace = "?";
// Namespace of legacy providers, allowed only on the default host.
inline constexpr std::string_view kLegacyProviderNamespace = "-";

struct Provider {
  std::string Type;
  std::string Namespace;
  std::string Hostname;  // comparison form (see ForComparison)

  bool IsZero() const { return Type.empty() && Namespace.empty() && Hostname.empty(); }
  // Display form: host in Unicode, "/", namespace, "/", type. Aborts on the
  // zero address.
  std::string String() const;
  std::string ForDisplay() const { return String(); }

  friend bool operator==(const Provider&, const Provider&) = default;
};

// source := [ hostname "/" ] [ namespace "/" ] type
// An error's message is "summary: detail"; Cause() holds the detail alone and
// Is(summary) tells the summaries apart, for callers that build diagnostics.
common::Result<Provider> ParseProviderSource(std::string_view text);

// One namespace or type: the text after UTS #46 processing (so AWS gives
// aws). The error text is the reason only.
common::Result<std::string> ParseProviderPart(std::string_view text);

}  // namespace configs
