/*
 * Connects a client to a listener over a real Unix socket in a temporary directory, then checks in
 * the captured JSON log that both accept messages carry the socket's path.
 */
#include "plugin/mux_listener.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "plugin/unix_socket.h"

namespace plugin {
namespace {

using ::testing::HasSubstr;

TEST(MuxListener, AcceptLinesNameTheListenerAddress) {
  char dir[] = "/tmp/zv-mux-listener-XXXXXX";
  ASSERT_NE(::mkdtemp(dir), nullptr);
  const std::string path = std::string(dir) + "/plugin.sock";
  auto out = std::make_shared<logging::StringWriter>();
  {
    const logging::Logger logger(
        logging::LoggerOptions{.Level = logging::Level::Debug, .Output = out, .JSONFormat = true});
    auto listenFd = ListenUnix(path);
    ASSERT_TRUE(listenFd.ok()) << listenFd.status().message();
    auto listener = MuxListener::AcceptFirst(*listenFd, logger);
    auto conn = DialUnix(path);
    ASSERT_TRUE(conn.ok()) << conn.status().message();
    auto client = MuxListener::Connect(*conn, logging::Logger());
    // Established means both accept lines have been written.
    ASSERT_TRUE(listener->Session().ok());
    listener->Close();
    client->Close();
  }
  // Both listeners are destroyed by now and their threads joined, so neither can still be writing
  // to the output.
  const std::string lines = out->Take();
  const std::string addr = "\"addr\":\"" + path + "\"";
  // An accepted Unix socket has the listener's own path as its local address, so the same text is
  // expected for both messages.
  for (const char* message : {"accepting initial connection", "initial server connection accepted"}) {
    const size_t at = lines.find(std::string("\"@message\":\"") + message + "\"");
    ASSERT_NE(at, std::string::npos) << lines;
    // Cuts out the one line that holds the message, so an address elsewhere in the log does not
    // count; the first line has no newline before it and starts at 0.
    const size_t begin = lines.rfind('\n', at) == std::string::npos ? 0 : lines.rfind('\n', at) + 1;
    EXPECT_THAT(lines.substr(begin, lines.find('\n', at) - begin), HasSubstr(addr)) << message;
  }
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace plugin
