// An in-process OTLP collector for tests: it accepts exports over gRPC and
// HTTP/protobuf on 127.0.0.1 and records every request as it arrived.
#pragma once

#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <grpcpp/server.h>

#include "otlp/encode.h"

namespace otlp::testing {

struct ReceivedRequest {
  std::string transport;                       // "grpc" or "http"
  std::string path;                            // HTTP only
  std::map<std::string, std::string> headers;  // lower-case names
  ExportRequest request;
};

// One span with the resource and scope it arrived under.
struct ReceivedSpan {
  opentelemetry::proto::trace::v1::Span span;
  std::string scope;
  std::map<std::string, std::string> resource;  // string attributes
  std::string schemaUrl;

  std::string SpanIdHex() const;
  std::string ParentIdHex() const;
  std::string TraceIdHex() const;
  // The attribute's value as text ("" when absent).
  std::string Attribute(const std::string& key) const;
};

class Receiver {
 public:
  // Port 0: one the kernel picks.
  explicit Receiver(int grpcPort = 0, int httpPort = 0);
  ~Receiver();
  Receiver(const Receiver&) = delete;
  Receiver& operator=(const Receiver&) = delete;

  std::string GrpcEndpoint() const;  // "http://127.0.0.1:<port>"
  std::string HttpEndpoint() const;  // "http://127.0.0.1:<port>", the base URL

  // HTTP answers with this status from now on (200 by default).
  void SetHttpStatus(int status);

  std::vector<ReceivedRequest> Requests() const;
  std::vector<ReceivedSpan> Spans() const;
  // Waits until at least `n` spans arrived; false when `timeout` passed first.
  bool WaitForSpans(size_t n, std::chrono::milliseconds timeout) const;

 private:
  class GrpcService;
  void record(ReceivedRequest r);
  void acceptLoop();
  void handleHttp(int fd);

  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  std::vector<ReceivedRequest> requests_;  // GUARDED_BY(mu_)
  int httpStatus_ = 200;                   // GUARDED_BY(mu_)
  bool stopping_ = false;                  // GUARDED_BY(mu_)
  std::vector<std::thread> handlers_;      // GUARDED_BY(mu_)

  std::unique_ptr<GrpcService> service_;
  std::unique_ptr<grpc::Server> grpcServer_;
  int grpcPort_ = 0;
  int listenFd_ = -1;
  int httpPort_ = 0;
  std::thread acceptor_;
};

// A TCP port that accepts connections into its backlog and never answers:
// a collector that is there but dead.
class Blackhole {
 public:
  Blackhole();
  ~Blackhole();
  std::string Endpoint() const;  // "http://127.0.0.1:<port>"

 private:
  int fd_ = -1;
  int port_ = 0;
};

}  // namespace otlp::testing
