#include "plugin/unix_socket.h"

#include <fcntl.h>
#include <grp.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string_view>
#include <vector>

#include "common/quote.h"

namespace plugin {
namespace {

std::string envOr(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

std::string tempDir() {
  std::string dir = envOr("TMPDIR");
  return dir.empty() ? "/tmp" : dir;
}

common::Status errnoStatus(const std::string& op, const std::string& path, int err) {
  return common::Status::Error(op + " " + path + ": " + std::strerror(err));
}

// The gid of a decimal id, else of a name in the group database.
common::Result<gid_t> lookupGroup(const std::string& group) {
  unsigned long id = 0;
  const char* end = group.data() + group.size();
  if (auto [p, ec] = std::from_chars(group.data(), end, id); ec == std::errc() && p == end) {
    return static_cast<gid_t>(id);
  }
  struct group entry;
  struct group* found = nullptr;
  std::vector<char> buf(16384);
  int rc = 0;
  while ((rc = getgrnam_r(group.c_str(), &entry, buf.data(), buf.size(), &found)) == ERANGE &&
         buf.size() < (1u << 24)) {
    buf.resize(buf.size() * 2);
  }
  if (rc != 0 || found == nullptr) {
    const std::string cause = rc != 0 ? std::strerror(rc) : "group: unknown group " + group;
    return common::Status::Error("failed to find gid from " + common::Quote(group) + ": " + cause);
  }
  return found->gr_gid;
}

}  // namespace

UnixSocketConfig UnixSocketConfigFromEnv() {
  return UnixSocketConfig{envOr("PLUGIN_UNIX_SOCKET_GROUP"), envOr("PLUGIN_UNIX_SOCKET_DIR")};
}

common::Result<std::string> ReserveSocketPath(const std::string& dir) {
  const std::string base = dir.empty() ? tempDir() : dir;
  // The longest path a socket address holds, less the digits to come.
  constexpr size_t kMaxPath = sizeof(sockaddr_un::sun_path) - 1;
  if (base.size() + std::string_view("/plugin").size() + 10 > kMaxPath) {
    return common::Status::Error("listen unix " + base + "/plugin*: bind: invalid argument (path too long)");
  }
  std::random_device seed;
  std::mt19937_64 rng(seed());
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string path = base + "/plugin" + std::to_string(rng() % 10000000000ULL);
    const int fd = open(path.c_str(), O_CREAT | O_EXCL | O_RDWR | O_CLOEXEC, 0600);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      return errnoStatus("open", path, errno);
    }
    close(fd);
    if (unlink(path.c_str()) != 0) return errnoStatus("remove", path, errno);
    return path;
  }
  return common::Status::Error("open " + base + "/plugin*: too many attempts");
}

common::Status SetSocketGroup(const std::string& path, const std::string& group) {
  if (group.empty()) return common::OkStatus();
  ASSIGN_OR_RETURN(gid_t gid, lookupGroup(group));
  if (chown(path.c_str(), static_cast<uid_t>(-1), gid) != 0) return errnoStatus("chown", path, errno);
  if (chmod(path.c_str(), 0660) != 0) return errnoStatus("chmod", path, errno);
  return common::OkStatus();
}

namespace {

common::Result<sockaddr_un> unixAddr(const std::string& op, const std::string& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (path.size() >= sizeof(addr.sun_path)) {
    return common::Status::Error(op + " unix " + path + ": invalid argument (path too long)");
  }
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  return addr;
}

}  // namespace

common::Result<int> ListenUnix(const std::string& path) {
  ASSIGN_OR_RETURN(sockaddr_un addr, unixAddr("listen", path));
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return errnoStatus("listen unix", path, errno);
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 || listen(fd, SOMAXCONN) != 0) {
    const int err = errno;
    close(fd);
    return errnoStatus("listen unix", path, err);
  }
  return fd;
}

common::Result<int> DialUnix(const std::string& path) {
  ASSIGN_OR_RETURN(sockaddr_un addr, unixAddr("dial", path));
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return errnoStatus("dial unix", path, errno);
  while (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
    if (errno == EINTR) continue;
    const int err = errno;
    close(fd);
    return errnoStatus("dial unix", path, err);
  }
  return fd;
}

common::Result<std::unique_ptr<PrivateSocketDir>> PrivateSocketDir::Create() {
  std::string tmpl = tempDir() + "/zvrelay-XXXXXX";
  if (mkdtemp(tmpl.data()) == nullptr) return errnoStatus("mkdtemp", tmpl, errno);  // mode 0700
  return std::unique_ptr<PrivateSocketDir>(new PrivateSocketDir(tmpl));
}

PrivateSocketDir::~PrivateSocketDir() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

std::string PrivateSocketDir::NewPath() { return path_ + "/s" + std::to_string(next_++); }

}  // namespace plugin
