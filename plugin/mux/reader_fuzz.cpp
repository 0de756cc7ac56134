// libFuzzer entry: arbitrary bytes from the peer of a multiplexer in the
// server role that has opened one stream and accepts and reads every stream
// the bytes open. Whatever arrives, the session must end cleanly at the end
// of input, without crashing, hanging or holding more than its windows.
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <thread>

#include "plugin/mux/multiplexer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace std::chrono_literals;
  int fds[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return 0;
  plugin::MuxConfig config;
  config.EnableKeepAlive = false;
  config.ConnectionWriteTimeout = 200ms;
  config.StreamOpenTimeout = 2s;
  config.StreamCloseTimeout = 2s;
  auto session = plugin::Multiplexer::Create(fds[0], plugin::MuxRole::kServer, nullptr, config);
  auto opened = session->OpenStream();  // id 2: lets ACK, FIN and RST meet an outgoing stream

  // Whatever the session answers is read and dropped.
  std::thread drain([fd = fds[1]] {
    char buf[4096];
    while (read(fd, buf, sizeof(buf)) > 0) {
    }
  });
  std::thread acceptor([&session] {
    char buf[1024];
    while (true) {
      auto stream = session->AcceptStream();
      if (!stream.ok()) break;
      (*stream)->SetReadDeadline(std::chrono::steady_clock::now());
      (void)(*stream)->Read(buf, sizeof(buf));
      (void)(*stream)->Close();
    }
  });
  for (size_t off = 0; off < size;) {
    const ssize_t n = send(fds[1], data + off, size - off, MSG_NOSIGNAL);
    if (n <= 0) break;
    off += static_cast<size_t>(n);
  }
  ::shutdown(fds[1], SHUT_WR);
  if (!session->WaitClosed(10s)) __builtin_trap();  // a session that outlives its input hangs
  session->Close();
  acceptor.join();
  ::shutdown(fds[1], SHUT_RDWR);
  drain.join();
  opened = common::Status::Error("done");
  session.reset();
  close(fds[1]);
  return 0;
}
