// Service host names with an optional port: the comparison form that provider
// addresses store and the display form that messages show.
#pragma once

#include <string>
#include <string_view>

#include "common/status.h"

namespace configs {

// Normalises a host name with optional ":port" written by a user: the host
// in lower-case ASCII (punycode for Unicode labels), port 443 dropped, other
// ports in plain decimal. Errors carry the reason text only.
common::Result<std::string> ForComparison(std::string_view text);

// The comparison form back in Unicode, port unchanged. Only for results of
// ForComparison: anything else aborts.
std::string ForDisplay(std::string_view host);

}  // namespace configs
