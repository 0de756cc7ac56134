// The one way the block parsers report a problem: an error with the policy
// set's information attached. Internal to the configs module.
#pragma once

#include <string>

#include "policy/configs/messages.h"
#include "policy/diagnostics/builder.h"

namespace configs::detail {

inline void addError(qcf::Diagnostics& diags, const msg::Text& text, std::string detail, const qcf::Range& subject,
                     const framework::File& file) {
  diagnostics::NewError(std::string(text.summary), std::move(detail), subject).WithPolicySetInfo(file).Append(diags);
}

}  // namespace configs::detail
