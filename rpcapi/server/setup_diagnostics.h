// The two passes Setup runs over its diagnostics before they go on the wire:
// attaching the policy set a diagnostic's file belongs to, and marking errors
// as setup errors; and the absolute form of paths both work with.
#pragma once

#include <string>

#include "common/status.h"
#include "policy/runtime/framework/framework.h"
#include "qcf/diagnostic.h"

namespace server {

// Gives each diagnostic without policy-set information the set of the file
// its subject lies in. Subjects name files as the parser read them (from the
// location as the host gave it), the file set holds absolute paths: both are
// compared in absolute, normal form. Same order and length.
qcf::Diagnostics enrichDiagsWithPolicySetInfo(const qcf::Diagnostics& diags, const framework::Files& files);

// The absolute, lexically normal form of `path`, as Setup names policy files;
// the empty path is the working directory. Fails only when that cannot be read.
common::Result<std::string> absolutePath(const std::string& path);

// Every error gets the result setup_error; warnings stay as they are.
qcf::Diagnostics markErrorDiagsAsSetupErrors(const qcf::Diagnostics& diags);

}  // namespace server
