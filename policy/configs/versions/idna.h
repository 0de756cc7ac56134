// UTS #46 lookup processing (ICU), shared by service host names and the parts
// of provider addresses so that both normalise text the same way.
#pragma once

#include <string>
#include <string_view>

#include "common/status.h"

namespace configs::detail {

// A whole dotted name to its ASCII (punycode) form, as looked up in DNS.
// The error text is the reason only; callers add the name.
common::Result<std::string> NameToASCII(std::string_view name);

// A whole dotted name to its Unicode form, for display.
common::Result<std::string> NameToUnicode(std::string_view name);

// A single label (no dots) to its Unicode form: lower-cased, mapped and
// NFC-normalised. A mapping that yields a dot is an error.
common::Result<std::string> LabelToUnicode(std::string_view label);

}  // namespace configs::detail
