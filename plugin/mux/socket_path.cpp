/*
 * Asks the kernel for the address of one end and takes the path out of it; a failed lookup and a
 * non-Unix address both give an empty string.
 */
#include "plugin/mux/socket_path.h"

#include <sys/socket.h>
#include <sys/un.h>

#include <cstddef>
#include <cstring>

namespace plugin {

std::string SocketPath(int fd, bool peer) {
  sockaddr_storage storage{};
  socklen_t len = sizeof(storage);
  auto* addr = reinterpret_cast<sockaddr*>(&storage);
  if ((peer ? getpeername(fd, addr, &len) : getsockname(fd, addr, &len)) != 0) return "";
  if (storage.ss_family != AF_UNIX) return "";
  const auto* un = reinterpret_cast<const sockaddr_un*>(&storage);
  // The returned length bounds the scan, since sun_path need not end in NUL; an unnamed socket has
  // no path bytes and gives 0.
  const size_t pathLen = len > offsetof(sockaddr_un, sun_path) ? len - offsetof(sockaddr_un, sun_path) : 0;
  return std::string(un->sun_path, strnlen(un->sun_path, pathLen));
}

}  // namespace plugin
