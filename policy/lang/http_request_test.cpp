/*
 * Exercises core::gethttprequest, HttpGet and CanonicalHeaderKey, with an HTTP server inside the
 * test process, so requests cross a real socket but stay on the loopback interface. The fixture
 * starts a fresh TestServer for each of its tests, and the request path picks the reply. Tests
 * compare the returned value or error text with the expected one, and read LastRequest to see what
 * was really sent. The server's threads share a stop flag, the handler list and the last request
 * under one mutex, and its destructor stops and joins them.
 */
#include "policy/lang/http_request.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

#include "policy/lang/functions.h"
#include "policy/lang/marks.h"

namespace lang {
namespace {

using namespace std::chrono_literals;
using value::Type;
using value::Value;

// A tiny HTTP/1.1 server on 127.0.0.1 with a few fixed routes, one thread per
// connection. It answers each connection once and closes it.
class TestServer {
 public:
  TestServer() {
    listenFd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the system choose a free port, which getsockname reports below, so test runs in
    // parallel do not collide.
    addr.sin_port = 0;
    if (::bind(listenFd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listenFd_, 16) != 0) {
      ADD_FAILURE() << "cannot listen on 127.0.0.1";
      return;
    }
    socklen_t len = sizeof addr;
    ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    acceptor_ = std::thread([this] { acceptLoop(); });
  }

  ~TestServer() {
    {
      std::lock_guard lock(mu_);
      // Set under the lock before the wake-up, so a /slow handler either sees the flag when it
      // tests its predicate or is already waiting and gets the notification.
      stopping_ = true;
    }
    cv_.notify_all();
    ::shutdown(listenFd_, SHUT_RDWR);
    ::close(listenFd_);
    // The acceptor is joined first; after that nothing adds to handlers_, so the loop may read it
    // without mu_. Holding mu_ here would deadlock with a handler that still needs it.
    acceptor_.join();
    for (auto& t : handlers_) t.join();
  }

  std::string URL(std::string_view path) const { return "http://127.0.0.1:" + std::to_string(port_) + std::string(path); }

  // The raw header block of the last request.
  std::string LastRequest() {
    std::lock_guard lock(mu_);
    return lastRequest_;
  }

 private:
  void acceptLoop() {
    for (;;) {
      const int fd = ::accept(listenFd_, nullptr, nullptr);
      if (fd < 0) return;
      // The new thread may start at once and then waits for mu_ until this iteration lets go of
      // it.
      std::lock_guard lock(mu_);
      if (stopping_) {
        ::close(fd);
        return;
      }
      handlers_.emplace_back([this, fd] { handle(fd); });
    }
  }

  void handle(int fd) {
    std::string req;
    char buf[4096];
    // A GET carries no body here, so the blank line ends the request. It can arrive in pieces,
    // hence the search over everything read so far; a recv result of 0 or less means a closed or
    // failed connection.
    while (req.find("\r\n\r\n") == std::string::npos) {
      const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n <= 0) break;
      req.append(buf, static_cast<size_t>(n));
    }
    {
      // Stored before the reply is sent, so a client that has its response finds its own request
      // in LastRequest.
      std::lock_guard lock(mu_);
      lastRequest_ = req;
    }
    const size_t sp1 = req.find(' ');
    const size_t sp2 = req.find(' ', sp1 + 1);
    // "GET /ok HTTP/1.1" has spaces at 3 and 7, which gives substr(4, 3), "/ok". Without a space
    // the path is empty and the answer is 400.
    const std::string path = sp1 == std::string::npos ? "" : req.substr(sp1 + 1, sp2 - sp1 - 1);
    std::string status = "200 OK", body, extra;
    if (path == "/ok") {
      body = "hello";
    } else if (path == "/notfound") {
      status = "404 Not Found";
      body = "nope";
    } else if (path == "/teapot") {
      status = "500 Internal Server Error";
      body = "{\"error\": true}";
    } else if (path == "/noreason") {
      status = "422";  // a status line without reason phrase, as HTTP/2 answers have
    } else if (path == "/decomposed") {
      // An 'e' followed by the combining acute accent U+0301 in UTF-8.
      body = "cafe\xCC\x81";
    } else if (path == "/big") {
      body.assign(4096, 'x');
    } else if (path == "/redirect") {
      status = "302 Found";
      extra = "Location: /ok\r\n";
    } else if (path == "/redirect-file") {
      status = "302 Found";
      extra = "Location: file:///etc/passwd\r\n";
    } else if (path == "/loop") {
      status = "302 Found";
      extra = "Location: /loop\r\n";
    } else if (path == "/slow") {
      std::unique_lock lock(mu_);
      // Waiting releases mu_, so other connections are served meanwhile. The 5 s outlast the 300
      // ms time-out and the 100 ms cancellation used by the tests, and stopping_ cuts them short
      // at tear-down.
      cv_.wait_for(lock, 5s, [this] { return stopping_; });
      body = "late";
    } else {
      status = "400 Bad Request";
    }
    // "Connection: close" makes the client open a new connection for each redirect hop, as a
    // handler answers once. MSG_NOSIGNAL matters when the client has timed out and closed its end:
    // the write must not raise SIGPIPE and end the test process.
    const std::string resp = "HTTP/1.1 " + status + "\r\nContent-Length: " + std::to_string(body.size()) +
                             "\r\nConnection: close\r\n" + extra + "\r\n" + body;
    ::send(fd, resp.data(), resp.size(), MSG_NOSIGNAL);
    ::close(fd);
  }

  int listenFd_ = -1;
  int port_ = 0;
  std::thread acceptor_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool stopping_ = false;               // guarded by mu_
  std::vector<std::thread> handlers_;   // guarded by mu_
  std::string lastRequest_;             // guarded by mu_
};

class HttpRequestTest : public ::testing::Test {
 protected:
  TestServer server_;

  FunctionMap functions(HttpOptions http = {}) {
    return GetFunctions(common::Context::Background(), Callbacks{}, FunctionOptions{http});
  }
  // A typed null map is how these tests say "no headers".
  static Value noHeaders() { return value::NullVal(Type::Map(Type::String())); }
};

// The /redirect row expects the response found at the target, not the 302, and /noreason expects
// the phrase that HttpGet adds itself.
TEST_F(HttpRequestTest, AnyStatusIsAResult) {
  auto fns = functions();
  struct Case {
    std::string path, status;
    int code;
    std::string body;
  } cases[] = {
      {"/ok", "200 OK", 200, "hello"},
      {"/notfound", "404 Not Found", 404, "nope"},
      {"/teapot", "500 Internal Server Error", 500, "{\"error\": true}"},
      {"/redirect", "200 OK", 200, "hello"},
      {"/decomposed", "200 OK", 200, "caf\xC3\xA9"},  // body normalised to NFC
      {"/noreason", "422 Unprocessable Entity", 422, ""},
  };
  for (const Case& c : cases) {
    auto got = fns.at("core::gethttprequest").Call({value::StringVal(server_.URL(c.path)), noHeaders()});
    ASSERT_TRUE(got.ok()) << c.path << ": " << got.error().Error();
    const Value want = value::ObjectVal({{"status", value::StringVal(c.status)},
                                         {"statusCode", value::NumberIntVal(c.code)},
                                         {"body", value::StringVal(c.body)}});
    EXPECT_TRUE(got->RawEquals(want)) << c.path << ": " << got->GoString();
  }
}

TEST_F(HttpRequestTest, HeadersAreSentInCanonicalForm) {
  auto fns = functions();
  const Value headers = value::MapVal({{"x-api-key", value::StringVal("k1")},
                                       {"accept", value::StringVal("application/json")},
                                       {"X-EMPTY", value::StringVal("")}});
  auto got = fns.at("core::gethttprequest").Call({value::StringVal(server_.URL("/ok")), headers});
  ASSERT_TRUE(got.ok()) << got.error().Error();
  const std::string req = server_.LastRequest();
  EXPECT_NE(req.find("\r\nX-Api-Key: k1\r\n"), std::string::npos) << req;
  // Nothing is matched after the colon, so the test does not depend on whether a space follows it.
  EXPECT_NE(req.find("\r\nX-Empty:"), std::string::npos) << req;
  // A given header replaces the client's default of the same name.
  EXPECT_NE(req.find("\r\nAccept: application/json\r\n"), std::string::npos) << req;
  EXPECT_EQ(req.find("*/*"), std::string::npos) << req;

  // A second call on the same function table shows that headers do not carry over from one request
  // to the next.
  ASSERT_TRUE(fns.at("core::gethttprequest").Call({value::StringVal(server_.URL("/ok")), noHeaders()}).ok());
  EXPECT_EQ(server_.LastRequest().find("X-Api-Key"), std::string::npos);

  // Keys that differ only in case name one header: each entry sets it in turn
  // (keys in ascending order), so the last one's value is the only one sent.
  const Value twice = value::MapVal({{"X-Token", value::StringVal("upper")}, {"x-token", value::StringVal("lower")}});
  ASSERT_TRUE(fns.at("core::gethttprequest").Call({value::StringVal(server_.URL("/ok")), twice}).ok());
  const std::string req2 = server_.LastRequest();
  EXPECT_NE(req2.find("\r\nX-Token: lower\r\n"), std::string::npos) << req2;
  EXPECT_EQ(req2.find("upper"), std::string::npos) << req2;
}

TEST_F(HttpRequestTest, Failures) {
  HttpOptions opts;
  // Both limits are small enough for /slow (up to 5 s) and /big (4096 bytes) to exceed them.
  opts.timeout = 300ms;
  opts.maxBodyBytes = 1024;
  auto fns = functions(opts);
  const std::string slow = server_.URL("/slow");
  struct Case {
    std::string url;
    Value headers;
    // Just a prefix, since libcurl's messages can go on with details that vary, such as elapsed
    // milliseconds.
    std::string wantPrefix;
  } cases[] = {
      {"file:///etc/passwd", noHeaders(), "Get \"file:///etc/passwd\": unsupported protocol scheme \"file\""},
      {"example.com/x", noHeaders(), "Get \"example.com/x\": unsupported protocol scheme \"\""},
      {"", noHeaders(), "Get \"\": unsupported protocol scheme \"\""},
      {"http://[::1", noHeaders(), "parse \"http://[::1\": "},
      {server_.URL("/redirect-file"), noHeaders(),
       "Get \"" + server_.URL("/redirect-file") + "\": Protocol \"file\" not supported"},
      {server_.URL("/loop"), noHeaders(), "Get \"" + server_.URL("/loop") + "\": Maximum (10) redirects"},
      {slow, noHeaders(), "Get \"" + slow + "\": Operation timed out"},
      {server_.URL("/big"), noHeaders(),
       "Get \"" + server_.URL("/big") + "\": response body is larger than the limit of 1024 bytes"},
      {server_.URL("/ok"), value::MapVal({{"x-a", value::StringVal("v\r\nInjected: yes")}}),
       "Get \"" + server_.URL("/ok") + "\": invalid header field value for \"X-A\""},
      {server_.URL("/ok"), value::MapVal({{"bad name", value::StringVal("v")}}),
       "Get \"" + server_.URL("/ok") + "\": invalid header field name \"bad name\""},
      {server_.URL("/ok"), value::MapVal({{"x-a", value::UnknownVal(Type::String())}}),
       "header \"x-a\" has no known value"},
      {server_.URL("/ok"), value::MapVal({{"x-a", value::NullVal(Type::String())}}), "header \"x-a\" is null"},
      // The URL is checked before the header values.
      {"ftp://host/x", value::MapVal({{"x-a", value::NullVal(Type::String())}}),
       "Get \"ftp://host/x\": unsupported protocol scheme \"ftp\""},
  };
  for (const Case& c : cases) {
    auto got = fns.at("core::gethttprequest").Call({value::StringVal(c.url), c.headers});
    // The streamed text is evaluated only when the assertion fails, that is when got holds a
    // value, so got-> is valid there.
    ASSERT_FALSE(got.ok()) << c.url << ": " << got->GoString();
    EXPECT_EQ(got.error().Error().rfind(c.wantPrefix, 0), 0u) << got.error().Error();
  }
}

// A mark on the URL must show up on the result, and an unknown URL must give an unknown result
// instead of an error.
TEST_F(HttpRequestTest, MarksAndUnknownArguments) {
  auto fns = functions();
  auto marked = fns.at("core::gethttprequest")
                    .Call({value::StringVal(server_.URL("/ok")).Mark(SensitiveMark()), noHeaders()});
  ASSERT_TRUE(marked.ok()) << marked.error().Error();
  EXPECT_TRUE(marked->HasMark(SensitiveMark()));
  auto unknown = fns.at("core::gethttprequest").Call({value::UnknownVal(Type::String()), noHeaders()});
  ASSERT_TRUE(unknown.ok());
  EXPECT_FALSE(unknown->IsKnown());
}

TEST(HttpGetTest, CancelledContextStopsTheRequest) {
  TestServer server;
  auto [ctx, cancel] = common::Context::Background().WithCancel();
  std::thread canceller([&cancel] {
    std::this_thread::sleep_for(100ms);
    cancel();
  });
  // Blocks this thread until the other one cancels. Were the cancellation ignored, /slow would
  // answer after 5 s, within the default 30 s, and the call would succeed.
  auto got = HttpGet(ctx, server.URL("/slow"), {});
  // Joined before the assertion: a failing ASSERT_ returns at once, and destroying a joinable
  // thread ends the process.
  canceller.join();
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.status().message(), "Get \"" + server.URL("/slow") + "\": context canceled");
}

// "a b" holds a space, which is not a token character, and "" is no valid name; both must come
// back unchanged.
TEST(CanonicalHeaderKeyTest, Table) {
  struct Case {
    std::string_view in, want;
  } cases[] = {
      {"content-type", "Content-Type"}, {"X-API-KEY", "X-Api-Key"}, {"accept", "Accept"},
      {"x--y", "X--Y"},                 {"a b", "a b"},             {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(CanonicalHeaderKey(c.in), c.want) << c.in;
}

}  // namespace
}  // namespace lang
