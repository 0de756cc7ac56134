#include "plugin/stdio.h"

#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

namespace plugin {
namespace {

constexpr size_t kReadSize = 1024;
// How often an idle StreamStdio call looks whether it was cancelled.
constexpr auto kPollInterval = std::chrono::milliseconds(100);

void copyLoop(int fd, StdioData::Channel channel, std::shared_ptr<Chan<StdioServer::Chunk>> chunks,
              logging::Logger logger) {
  char buf[kReadSize];
  // Once the service has closed, output is read and dropped: writers must
  // neither block on a full pipe nor meet a closed one.
  bool discard = false;
  while (true) {
    const ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      logger.Warn("error copying stdio data, stopping copy", "err", std::string(std::strerror(errno)));
      break;
    }
    if (n == 0) {
      logger.Debug("stdio EOF, exiting copy loop");
      break;
    }
    // Unbuffered: waits until a StreamStdio call takes the chunk.
    if (!discard) discard = !chunks->Send(StdioServer::Chunk{channel, std::string(buf, static_cast<size_t>(n))});
  }
  close(fd);
}

}  // namespace

StdioServer::StdioServer(logging::Logger logger)
    : logger_(std::move(logger)), chunks_(std::make_shared<Chan<Chunk>>()) {}

StdioServer::~StdioServer() { Close(); }

void StdioServer::StartCopy(int fd, StdioData::Channel channel) {
  // Detached: a blocked read of the process's own standard streams cannot be
  // interrupted, and the thread holds only shared state.
  std::thread(copyLoop, fd, channel, chunks_, logger_).detach();
}

grpc::Status StdioServer::StreamStdio(grpc::ServerContext* context, const google::protobuf::Empty*,
                                      grpc::ServerWriter<StdioData>* writer) {
  Chunk chunk;
  while (true) {
    const auto status = chunks_->RecvFor(chunk, kPollInterval);
    if (status == Chan<Chunk>::RecvStatus::kClosed) return grpc::Status::OK;
    if (status == Chan<Chunk>::RecvStatus::kTimeout) {
      if (context->IsCancelled()) return grpc::Status::OK;
      continue;
    }
    StdioData data;
    data.set_channel(chunk.channel);
    data.set_data(std::move(chunk.data));
    if (!writer->Write(data)) {
      return grpc::Status(grpc::StatusCode::UNAVAILABLE, "stdio stream: send failed");
    }
  }
}

void StdioServer::Close() { chunks_->Close(); }

}  // namespace plugin
