/*
 * Runs two loopback servers for tests, a gRPC trace service and a small hand-written HTTP/1.1 one,
 * and collects the decoded export requests of both in one list. A gRPC call or an HTTP connection
 * is turned into a ReceivedRequest and passed to record, which appends it under mu_ and wakes
 * WaitForSpans. Requests copies that list and Spans flattens the copy. The accept thread starts
 * last in the constructor, and the destructor joins it before the handler threads it made.
 */
#include "otlp/test_receiver.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>

#include <optional>

#include <grpcpp/security/server_credentials.h>
#include <grpcpp/server_builder.h>

#include "opentelemetry/proto/collector/trace/v1/trace_service.grpc.pb.h"

namespace otlp::testing {
namespace {

using opentelemetry::proto::collector::trace::v1::ExportTraceServiceResponse;
using opentelemetry::proto::collector::trace::v1::TraceService;

std::string hex(const std::string& bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  // Unsigned, so that bytes from 0x80 up don't turn into negative indexes: 0xaf gives 'a' (10),
  // then 'f' (15).
  for (unsigned char c : bytes) {
    out.push_back(kDigits[c >> 4]);
    out.push_back(kDigits[c & 0xf]);
  }
  return out;
}

std::string lower(std::string s) {
  for (char& c : s) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return s;
}

// A socket listening on 127.0.0.1 at *port (0: the kernel's choice, written back).
int listenLoopback(int* port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(*port));
  // The fd test comes first, so bind and listen are skipped when socket failed; the caller gets -1
  // and *port stays unchanged.
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 64) != 0) {
    if (fd >= 0) ::close(fd);
    return -1;
  }
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  *port = ntohs(addr.sin_port);
  return fd;
}

std::optional<std::string> gunzip(const std::string& in) {
  z_stream zs{};
  // 15 is the largest window; adding 32 makes zlib detect a gzip or zlib header by itself.
  if (inflateInit2(&zs, 15 + 32) != Z_OK) return std::nullopt;
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  zs.avail_in = static_cast<uInt>(in.size());
  std::string out;
  char buf[16384];
  int rc;
  // inflate returns Z_OK while it makes progress. Truncated or empty input ends in another code
  // once nothing more can be read, so the loop stops and the result is nullopt instead of partial
  // output.
  do {
    zs.next_out = reinterpret_cast<Bytef*>(buf);
    zs.avail_out = sizeof buf;
    rc = inflate(&zs, Z_NO_FLUSH);
    out.append(buf, sizeof buf - zs.avail_out);
  } while (rc == Z_OK);
  inflateEnd(&zs);
  if (rc != Z_STREAM_END) return std::nullopt;
  return out;
}

}  // namespace

std::string ReceivedSpan::SpanIdHex() const { return hex(span.span_id()); }
std::string ReceivedSpan::ParentIdHex() const { return hex(span.parent_span_id()); }
std::string ReceivedSpan::TraceIdHex() const { return hex(span.trace_id()); }

std::string ReceivedSpan::Attribute(const std::string& key) const {
  for (const auto& kv : span.attributes()) {
    // The first attribute with this key that holds a string, int or bool decides. Other value
    // kinds yield no text and the search goes on, so they can end in "" just like a missing key.
    if (kv.key() != key) continue;
    const auto& v = kv.value();
    if (v.has_string_value()) return v.string_value();
    if (v.has_int_value()) return std::to_string(v.int_value());
    if (v.has_bool_value()) return v.bool_value() ? "true" : "false";
  }
  return "";
}

// The gRPC half: it copies the call's metadata and message into a ReceivedRequest and hands it to
// the owner. The status set with SetHttpStatus plays no part here.
class Receiver::GrpcService final : public TraceService::Service {
 public:
  explicit GrpcService(Receiver* owner) : owner_(owner) {}
  grpc::Status Export(grpc::ServerContext* context, const ExportRequest* request,
                      ExportTraceServiceResponse*) override {
    ReceivedRequest r;
    r.transport = "grpc";
    for (const auto& [k, v] : context->client_metadata()) {
      // The metadata strings are views without a terminating zero, hence the explicit sizes. For a
      // repeated key the last value seen stays.
      r.headers[lower(std::string(k.data(), k.size()))] = std::string(v.data(), v.size());
    }
    r.request = *request;
    owner_->record(std::move(r));
    return grpc::Status::OK;
  }

 private:
  Receiver* owner_;  // borrowed; owns this service
};

Receiver::Receiver(int grpcPort, int httpPort) : service_(std::make_unique<GrpcService>(this)), httpPort_(httpPort) {
  grpc::ServerBuilder builder;
  // With port 0 the bound port is written to grpcPort_ during BuildAndStart, so GrpcEndpoint is
  // meaningful only after that.
  builder.AddListeningPort("127.0.0.1:" + std::to_string(grpcPort), grpc::InsecureServerCredentials(), &grpcPort_);
  builder.RegisterService(service_.get());
  grpcServer_ = builder.BuildAndStart();
  listenFd_ = listenLoopback(&httpPort_);
  // Started last because the loop reads listenFd_. If listening failed, the descriptor is -1,
  // accept4 fails and the thread ends at once.
  acceptor_ = std::thread([this] { acceptLoop(); });
}

Receiver::~Receiver() {
  {
    std::lock_guard lock(mu_);
    // Set under mu_, so a connection accepted at this moment is either already in handlers_ or
    // gets closed by acceptLoop.
    stopping_ = true;
  }
  ::shutdown(listenFd_, SHUT_RDWR);
  ::close(listenFd_);
  // Only the acceptor appends to handlers_, so once it is joined the vector can be walked without
  // mu_. Holding mu_ here would deadlock, since the handlers lock it themselves.
  acceptor_.join();
  for (auto& t : handlers_) t.join();
  if (grpcServer_) grpcServer_->Shutdown(std::chrono::system_clock::now());
}

std::string Receiver::GrpcEndpoint() const { return "http://127.0.0.1:" + std::to_string(grpcPort_); }
std::string Receiver::HttpEndpoint() const { return "http://127.0.0.1:" + std::to_string(httpPort_); }

void Receiver::SetHttpStatus(int status) {
  std::lock_guard lock(mu_);
  httpStatus_ = status;
}

void Receiver::record(ReceivedRequest r) {
  std::lock_guard lock(mu_);
  requests_.push_back(std::move(r));
  cv_.notify_all();
}

std::vector<ReceivedRequest> Receiver::Requests() const {
  std::lock_guard lock(mu_);
  return requests_;
}

std::vector<ReceivedSpan> Receiver::Spans() const {
  std::vector<ReceivedSpan> out;
  // Works on the copy Requests returns, so mu_ is free while the messages are flattened.
  for (const auto& r : Requests()) {
    for (const auto& rs : r.request.resource_spans()) {
      std::map<std::string, std::string> resource;
      // A value that isn't a string is stored as "" under its key; a repeated key keeps its last
      // value.
      for (const auto& kv : rs.resource().attributes()) resource[kv.key()] = kv.value().string_value();
      for (const auto& ss : rs.scope_spans()) {
        for (const auto& s : ss.spans()) out.push_back({s, ss.scope().name(), resource, rs.schema_url()});
      }
    }
  }
  return out;
}

bool Receiver::WaitForSpans(size_t n, std::chrono::milliseconds timeout) const {
  // Counted under the lock the wait holds: a request recorded between a count
  // and the wait would otherwise notify nobody and the wait would sleep on.
  std::unique_lock lock(mu_);
  // The predicate runs before the first sleep and counts all spans recorded since construction,
  // not since this call. Spans that came earlier count, and n = 0 returns true at once.
  return cv_.wait_for(lock, timeout, [&] {
    size_t count = 0;
    for (const auto& r : requests_) {
      for (const auto& rs : r.request.resource_spans()) {
        for (const auto& ss : rs.scope_spans()) count += static_cast<size_t>(ss.spans_size());
      }
    }
    return count >= n;
  });
}

void Receiver::acceptLoop() {
  for (;;) {
    const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    // A failed accept ends the loop; the destructor's shutdown of the listening socket relies on
    // this.
    if (fd < 0) return;
    std::lock_guard lock(mu_);
    if (stopping_) {
      ::close(fd);
      return;
    }
    // Finished threads stay in the vector until the destructor joins them.
    handlers_.emplace_back([this, fd] { handleHttp(fd); });
  }
}

// One request per connection: headers, a Content-Length body, one answer.
void Receiver::handleHttp(int fd) {
  std::string data;
  char buf[16384];
  size_t headerEnd;
  // The whole buffer is searched again after each read, because the blank line may be split
  // between two of them. Bytes of the body may already follow it in data.
  while ((headerEnd = data.find("\r\n\r\n")) == std::string::npos) {
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) {
      ::close(fd);
      return;
    }
    data.append(buf, static_cast<size_t>(n));
  }
  ReceivedRequest r;
  r.transport = "http";
  const std::string head = data.substr(0, headerEnd);
  size_t lineEnd = head.find("\r\n");
  const std::string requestLine = head.substr(0, lineEnd);
  const size_t sp1 = requestLine.find(' ');
  // For "POST /v1/traces HTTP/1.1" the spaces are at 4 and 15, so this takes 10 characters from
  // index 5: "/v1/traces".
  r.path = requestLine.substr(sp1 + 1, requestLine.find(' ', sp1 + 1) - sp1 - 1);
  // lineEnd is the CRLF before the header to read, so each line starts 2 after it. The last header
  // has no CRLF in head and runs to its end.
  while (lineEnd != std::string::npos) {
    const size_t next = head.find("\r\n", lineEnd + 2);
    const std::string line = head.substr(lineEnd + 2, next == std::string::npos ? std::string::npos : next - lineEnd - 2);
    const size_t colon = line.find(':');
    if (colon != std::string::npos) {
      std::string value = line.substr(colon + 1);
      while (!value.empty() && value.front() == ' ') value.erase(0, 1);
      // Lower-case names make the lookups below independent of the client's spelling. A repeated
      // header keeps its last value.
      r.headers[lower(line.substr(0, colon))] = value;
    }
    lineEnd = next;
  }
  auto lengthHeader = r.headers.find("content-length");
  const size_t length = lengthHeader == r.headers.end() ? 0 : std::stoul(lengthHeader->second);
  // Skips the 4 bytes of the blank line; what arrived with the headers counts towards the length.
  std::string body = data.substr(headerEnd + 4);
  while (body.size() < length) {
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    body.append(buf, static_cast<size_t>(n));
  }
  if (auto it = r.headers.find("content-encoding"); it != r.headers.end() && it->second == "gzip") {
    auto plain = gunzip(body);
    body = plain ? *plain : std::string();
  }
  int status;
  {
    std::lock_guard lock(mu_);
    // Read once, so the decision to record and the answer agree even if SetHttpStatus is called
    // meanwhile.
    status = httpStatus_;
  }
  // With a status other than 200 nothing is recorded, so a refused export doesn't show up in
  // Requests or Spans. Recording precedes the answer: a client that has read its 200 can already
  // find a request that parsed.
  if (status == 200 && r.request.ParseFromString(body)) record(std::move(r));
  const std::string answer = "HTTP/1.1 " + std::to_string(status) +
                             " X\r\nContent-Type: application/x-protobuf\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
  ::send(fd, answer.data(), answer.size(), MSG_NOSIGNAL);
  ::close(fd);
}

Blackhole::Blackhole() { fd_ = listenLoopback(&port_); }  // port_ starts at 0
// Closes the listening socket, which is -1 and skipped when listening failed.
Blackhole::~Blackhole() {
  if (fd_ >= 0) ::close(fd_);
}
std::string Blackhole::Endpoint() const { return "http://127.0.0.1:" + std::to_string(port_); }

}  // namespace otlp::testing
