// The message texts of provider addresses, service host names, versions and
// constraints, kept together as one table; common::Sprintf fills them in.
#pragma once

#include "common/quote.h"

#include <string>
#include <string_view>

namespace configs::messages {

// Templates use %s (text as is), %q (text in double quotes with backslash
// escapes) and %% (a percent sign), as common::Sprintf reads them.

// Provider source addresses. Each error is a summary and a detail.
inline constexpr std::string_view kSourceStringSummary = "Invalid provider source string";
inline constexpr std::string_view kSourceStringDetail =
    "The \"source\" attribute must be in the format \"[hostname/][namespace/]name\"";
inline constexpr std::string_view kTypeSummary = "Invalid provider type";
// The trailing quote is part of the established text; tools match on it.
inline constexpr std::string_view kTypeDetail = "Invalid provider type %q in source %q: %s\"";
inline constexpr std::string_view kNamespaceSummary = "Invalid provider namespace";
inline constexpr std::string_view kNamespaceDetail = "Invalid provider namespace %q in source %q: %s\"";
inline constexpr std::string_view kHostnameSummary = "Invalid provider source hostname";
inline constexpr std::string_view kHostnameDetail =
    "Invalid provider source hostname namespace %q in source %q: %s\"";
inline constexpr std::string_view kLegacyNamespaceDetail =
    "The legacy provider namespace \"-\" can be used only with hostname %s.";
inline constexpr std::string_view kRepoPrefixDetail =
    "Provider source %q has a type with the prefix %q, which isn't valid. Although that prefix is "
    "often used in the names of version control repositories for Zorvane providers, provider source "
    "strings should not include it.\n\nDid you mean %q?";
inline constexpr std::string_view kRedundantPrefixDetail =
    "Provider source %q has a type with the prefix %q, which isn't allowed because it would be "
    "redundant to name a Zorvane provider with that prefix. If you are the author of this provider, "
    "rename it to not include the prefix.";
inline constexpr std::string_view kZeroProviderString = "called String on zero-value addrs.Provider";

// One part (namespace or type) of a provider address.
inline constexpr std::string_view kPartEmpty = "must have at least one character";
inline constexpr std::string_view kPartDots = "dots are not allowed";
inline constexpr std::string_view kPartDoubleDash = "cannot use multiple consecutive dashes";
inline constexpr std::string_view kPartInvalid =
    "must contain only letters, digits, and dashes, and may not use leading or trailing dashes";

// Service host names.
inline constexpr std::string_view kPortMissingColon = "port portion is missing its initial colon";
inline constexpr std::string_view kPortNonDigit = "port portion contains non-digit characters";
inline constexpr std::string_view kPortTooLarge = "port number is greater than 65535";
inline constexpr std::string_view kHostIsURL = "need just a hostname and optional port number, not a full URL";
inline constexpr std::string_view kHostEmpty = "empty string is not a valid hostname";
inline constexpr std::string_view kHostEmptyLabel = "hostname contains empty label (two consecutive periods)";
inline constexpr std::string_view kHostPunycodeLabel =
    "hostname label %q specified in punycode format; service hostnames must be given in unicode";
// The IDNA processing reports bits, not texts: the first problem found names the reason.
inline constexpr std::string_view kHostIDNA = "invalid hostname %q: %s";
inline constexpr std::string_view kForDisplayInvalid = "ForDisplay called on invalid Hostname: %s";

// Reasons for kHostIDNA, in the order they are checked.
inline constexpr std::string_view kIDNAEmptyLabel = "a label is empty";
inline constexpr std::string_view kIDNALabelTooLong = "a label is longer than 63 bytes";
inline constexpr std::string_view kIDNANameTooLong = "the name is longer than 255 bytes";
inline constexpr std::string_view kIDNALeadingHyphen = "a label begins with a hyphen";
inline constexpr std::string_view kIDNATrailingHyphen = "a label ends with a hyphen";
inline constexpr std::string_view kIDNAHyphen34 = "a label has hyphens in its third and fourth positions";
inline constexpr std::string_view kIDNALeadingMark = "a label begins with a combining mark";
inline constexpr std::string_view kIDNADisallowed = "a label contains a character that is not allowed";
inline constexpr std::string_view kIDNAPunycode = "a label is not valid punycode";
inline constexpr std::string_view kIDNALabelHasDot = "a label contains a full stop after mapping";
inline constexpr std::string_view kIDNAInvalidACE = "a label has an invalid ACE form";
inline constexpr std::string_view kIDNABidi = "a label breaks the rules for bidirectional text";
inline constexpr std::string_view kIDNAJoiner = "a label uses a joiner outside its allowed context";
inline constexpr std::string_view kIDNAOther = "the name is not a valid internationalized domain name";

// Versions and constraints.
inline constexpr std::string_view kMalformedVersion = "malformed version: %s";
inline constexpr std::string_view kVersionSegment = "error parsing version: %s";
inline constexpr std::string_view kSegmentOutOfRange = "parsing %q: value out of range";
inline constexpr std::string_view kMalformedConstraint = "malformed constraint: %s";

using common::Quote;

}  // namespace configs::messages
