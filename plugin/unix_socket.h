// Unix socket paths of the plugin process protocol: where sockets are made,
// and the group and mode a host may ask for (both roles).
#pragma once

#include <string>

#include "common/status.h"

namespace plugin {

struct UnixSocketConfig {
  std::string Group;      // PLUGIN_UNIX_SOCKET_GROUP: numeric id or group name; empty: unchanged
  std::string SocketDir;  // PLUGIN_UNIX_SOCKET_DIR; empty: the system temporary directory
};

UnixSocketConfig UnixSocketConfigFromEnv();

// A fresh path "plugin<random digits>" in `dir` (the system temporary
// directory when empty): the file is created and deleted again, so that the
// socket can be bound there.
common::Result<std::string> ReserveSocketPath(const std::string& dir);

// Gives the socket at `path` to `group` (a decimal id, else a name in the
// group database) with permission bits 0660. Does nothing for an empty group.
common::Status SetSocketGroup(const std::string& path, const std::string& group);

}  // namespace plugin
