// The path of a connected or listening Unix socket, for log lines and the
// session's address accessors.
#pragma once

#include <string>

namespace plugin {

// This end's path (`peer` false) or the other end's; empty when the socket is
// not a Unix socket or has no path.
std::string SocketPath(int fd, bool peer = false);

}  // namespace plugin
