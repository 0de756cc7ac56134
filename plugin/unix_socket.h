// Unix socket paths of the plugin process protocol: where sockets are made,
// and the group and mode a host may ask for (both roles).
#pragma once

#include <atomic>
#include <memory>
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

// A listening Unix stream socket bound at `path` (close-on-exec).
common::Result<int> ListenUnix(const std::string& path);
// A connected Unix stream socket to `path` (close-on-exec).
common::Result<int> DialUnix(const std::string& path);

// A directory only this user may enter, for sockets that only this process
// dials: the relays between gRPC and multiplexed streams. Removed with
// everything in it when destroyed.
class PrivateSocketDir {
 public:
  static common::Result<std::unique_ptr<PrivateSocketDir>> Create();
  ~PrivateSocketDir();
  // A fresh socket path inside the directory.
  std::string NewPath();

 private:
  explicit PrivateSocketDir(std::string path) : path_(std::move(path)) {}
  std::string path_;
  std::atomic<int> next_{0};
};

}  // namespace plugin
