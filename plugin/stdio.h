// StdioServer: the plugin.GRPCStdio service, which carries what the plugin
// writes to its standard output and error after the handshake to the host.
#pragma once

#include <memory>
#include <string>

#include <google/protobuf/empty.pb.h>

#include "logging/logger.h"
#include "plugin/chan.h"
#include "plugin/grpc_stdio.grpc.pb.h"

namespace plugin {

class StdioServer final : public GRPCStdio::Service {
 public:
  explicit StdioServer(logging::Logger logger);
  ~StdioServer() override;

  // Starts a thread copying what can be read from `fd` (a pipe's read end,
  // owned by the thread from now on) into the stream as `channel`.
  void StartCopy(int fd, StdioData::Channel channel);

  grpc::Status StreamStdio(grpc::ServerContext* context, const google::protobuf::Empty* request,
                           grpc::ServerWriter<StdioData>* writer) override;

  // Ends every StreamStdio call; from now on the copy threads drop what they read.
  void Close();

  struct Chunk {
    StdioData::Channel channel = StdioData::INVALID;
    std::string data;
  };

 private:
  logging::Logger logger_;
  // Shared with the copy threads, which may outlive this object.
  std::shared_ptr<Chan<Chunk>> chunks_;
};

}  // namespace plugin
