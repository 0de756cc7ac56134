// DiagnoseExecutable: why a plugin executable may have failed to speak the
// protocol (permissions, owner, architecture). Appended by Client to an
// unrecognised handshake.
#pragma once

#include <string>

namespace plugin {

// "This usually means ..." followed, when `path` can be examined, by notes
// on its mode, owner, group and machine architecture.
std::string DiagnoseExecutable(const std::string& path);

}  // namespace plugin
