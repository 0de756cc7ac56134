/*
 * Sends real calls over the loopback interface to a server with the tracing interceptor and checks
 * which trace context the handler sees and which spans are exported. The handler answers with its
 * context as text, so the client side can compare it. The propagator and the provider are
 * process-wide: the fixture sets the propagator before each test and clears both afterwards. Tests
 * that inspect spans first stop the server and then the provider, and only then read the collected
 * records.
 */
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include <grpcpp/create_channel.h>
#include <grpcpp/security/credentials.h>
#include <grpcpp/security/server_credentials.h>
#include <grpcpp/server_builder.h>

#include "common/propagation.h"
#include "common/tracing.h"
#include "grpctracing/client_interceptor.h"
#include "grpctracing/echo_test.grpc.pb.h"
#include "grpctracing/server_interceptor.h"

namespace grpctracing {
namespace {

using test::Echo;
using test::EchoMessage;

// The fields are version, trace id, parent span id and flags, 2 + 32 + 16 + 2 digits and three
// dashes, 55 characters in all. The tests cut replies at 55 and compare with the two ids written
// out, so those literals must change along with this one.
constexpr const char* kParent = "00-4bf92f3577b34da6a3ce929d0e0e4736-00f067aa0ba902b7-01";

// Answers with "<traceparent seen by the handler>|<baggage k>".
class EchoService final : public Echo::Service {
 public:
  grpc::Status Echo(grpc::ServerContext* context, const EchoMessage*, EchoMessage* reply) override {
    common::Context ctx = ContextFromServerContext(context);
    std::string baggage;
    if (auto it = ctx.Baggage().find("k"); it != ctx.Baggage().end()) baggage = it->second;
    // A call without a valid trace gives "none|", with nothing after the bar when there is no
    // baggage either.
    reply->set_text(ctx.Span().Context().IsValid() ? tracing::FormatTraceparent(ctx.Span().Context()) + "|" + baggage
                                                  : "none|" + baggage);
    return grpc::Status::OK;
  }
  grpc::Status Fail(grpc::ServerContext*, const EchoMessage*, EchoMessage*) override {
    return grpc::Status(grpc::StatusCode::NOT_FOUND, "no such thing");
  }
};

class Collector : public tracing::SpanExporter {
 public:
  // The sink is shared with the test, so the records stay readable after the provider has let go
  // of the exporter.
  explicit Collector(std::shared_ptr<std::vector<tracing::SpanRecord>> sink) : sink_(std::move(sink)) {}
  // Takes no lock, so the test must not read the sink until ShutdownProvider has returned.
  void Export(const std::vector<tracing::SpanRecord>& batch) override {
    sink_->insert(sink_->end(), batch.begin(), batch.end());
  }

 private:
  std::shared_ptr<std::vector<tracing::SpanRecord>> sink_;
};

class InterceptorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tracing::SetGlobalPropagator(
        tracing::NewCompositePropagator({tracing::NewTraceContextPropagator(), tracing::NewBaggagePropagator()}));
    grpc::ServerBuilder builder;
    int port = 0;
    // Port 0 lets the system choose a free port. The number is written to port when the server
    // starts, so the target can only be built after BuildAndStart.
    builder.AddListeningPort("127.0.0.1:0", grpc::InsecureServerCredentials(), &port);
    builder.RegisterService(&service_);
    std::vector<std::unique_ptr<grpc::experimental::ServerInterceptorFactoryInterface>> creators;
    creators.push_back(NewServerInterceptorFactory());
    builder.experimental().SetInterceptorCreators(std::move(creators));
    server_ = builder.BuildAndStart();
    ASSERT_TRUE(server_);
    target_ = "127.0.0.1:" + std::to_string(port);
  }

  void TearDown() override {
    // The server goes first, so that calls still finishing can end their spans while the provider
    // is there.
    server_->Shutdown();
    // The result is not asserted, as a test may have installed no provider or have shut it down
    // already.
    tracing::ShutdownProvider(std::chrono::seconds(5)).message();
    tracing::SetGlobalPropagator(nullptr);
  }

  std::unique_ptr<Echo::Stub> stub(bool withClientInterceptor) {
    std::shared_ptr<grpc::Channel> channel;
    if (withClientInterceptor) {
      std::vector<std::unique_ptr<grpc::experimental::ClientInterceptorFactoryInterface>> creators;
      creators.push_back(NewClientInterceptorFactory());
      channel = grpc::experimental::CreateCustomChannelWithInterceptors(
          target_, grpc::InsecureChannelCredentials(), grpc::ChannelArguments(), std::move(creators));
    } else {
      channel = grpc::CreateChannel(target_, grpc::InsecureChannelCredentials());
    }
    return Echo::NewStub(channel);
  }

  // Call it before the calls under test; spans started without a provider are not recorded.
  std::shared_ptr<std::vector<tracing::SpanRecord>> installCollector() {
    auto sink = std::make_shared<std::vector<tracing::SpanRecord>>();
    tracing::InstallProvider(std::make_unique<Collector>(sink));
    return sink;
  }

  // The server only borrows the service. Declared before server_, it is destroyed after it.
  EchoService service_;
  std::unique_ptr<grpc::Server> server_;
  std::string target_;
};

// The parsed parent is dereferenced unchecked, so kParent must stay valid. The space in the
// baggage value tests that it survives being sent in a header.
common::Context callerContext() {
  return common::Context::Background()
      .WithSpan(tracing::Span::FromContext(*tracing::ParseTraceparent(kParent)))
      .WithBaggage({{"k", "v 1"}});
}

TEST_F(InterceptorTest, WithoutExporterHandlerSeesCallersContext) {
  grpc::ClientContext cc;
  InjectClientContext(callerContext(), cc);
  EchoMessage req, reply;
  ASSERT_TRUE(stub(false)->Echo(&cc, req, &reply).ok());
  // With no provider the server span is a no-op that keeps its parent's ids, so the handler sees
  // exactly the caller's header.
  EXPECT_EQ(reply.text(), std::string(kParent) + "|v 1");

  // A ClientContext can be used for one call only, hence a new one.
  grpc::ClientContext plain;
  ASSERT_TRUE(stub(false)->Echo(&plain, req, &reply).ok());
  EXPECT_EQ(reply.text(), "none|");
}

TEST_F(InterceptorTest, ServerSpanContinuesTheCallersTrace) {
  auto sink = installCollector();
  grpc::ClientContext cc;
  InjectClientContext(callerContext(), cc);
  EchoMessage req, reply;
  ASSERT_TRUE(stub(false)->Echo(&cc, req, &reply).ok());

  // The handler's span is the server span: same trace, new span id, baggage kept.
  auto seen = tracing::ParseTraceparent(reply.text().substr(0, 55));
  ASSERT_TRUE(seen);
  EXPECT_EQ(seen->TraceIdHex(), "4bf92f3577b34da6a3ce929d0e0e4736");
  EXPECT_NE(seen->SpanIdHex(), "00f067aa0ba902b7");
  EXPECT_EQ(reply.text().substr(55), "|v 1");

  // Nothing is injected here, so this span starts a trace of its own.
  grpc::ClientContext failing;
  EXPECT_EQ(stub(false)->Fail(&failing, req, &reply).error_code(), grpc::StatusCode::NOT_FOUND);

  // The client can have its reply before the server's interceptor is destroyed, and it is the
  // destructor that ends the span. Stopping the server first waits for that.
  server_->Shutdown();
  ASSERT_TRUE(tracing::ShutdownProvider(std::chrono::seconds(5)).ok());
  ASSERT_EQ(sink->size(), 2u);
  // The records are told apart by name, so the test does not depend on the order in which the two
  // spans ended.
  const auto& echo = (*sink)[0].name == "grpctracing.test.Echo/Echo" ? (*sink)[0] : (*sink)[1];
  const auto& fail = &echo == &(*sink)[0] ? (*sink)[1] : (*sink)[0];
  EXPECT_EQ(echo.name, "grpctracing.test.Echo/Echo");
  EXPECT_EQ(echo.parent.SpanIdHex(), "00f067aa0ba902b7");
  EXPECT_TRUE(echo.parent.remote);
  EXPECT_EQ(echo.context.SpanIdHex(), seen->SpanIdHex());
  EXPECT_EQ(echo.status, tracing::StatusCode::kUnset);
  EXPECT_EQ(fail.name, "grpctracing.test.Echo/Fail");
  EXPECT_EQ(fail.status, tracing::StatusCode::kError);
  EXPECT_EQ(fail.statusDescription, "no such thing");
  bool sawCode = false;
  for (const auto& a : fail.attributes) {
    if (a.key == "rpc.grpc.status_code") {
      sawCode = true;
      // 5 is the numeric value of NOT_FOUND.
      EXPECT_EQ(std::get<int64_t>(a.value), 5);
    }
  }
  // Without the flag the loop would also pass when the attribute is absent.
  EXPECT_TRUE(sawCode);
}

TEST_F(InterceptorTest, ClientInterceptorAddsClientSpanBetweenCallerAndServer) {
  auto sink = installCollector();
  grpc::ClientContext cc;
  InjectClientContext(callerContext(), cc);
  EchoMessage req, reply;
  ASSERT_TRUE(stub(true)->Echo(&cc, req, &reply).ok());
  server_->Shutdown();
  ASSERT_TRUE(tracing::ShutdownProvider(std::chrono::seconds(5)).ok());

  ASSERT_EQ(sink->size(), 2u);
  const tracing::SpanRecord* client = nullptr;
  const tracing::SpanRecord* server = nullptr;
  // The client span is the one whose parent is the caller; any other record is taken as the
  // server's. If both fell on the same side, one pointer would stay null and the next assertion
  // would fail.
  for (const auto& r : *sink) (r.parent.SpanIdHex() == "00f067aa0ba902b7" ? client : server) = &r;
  ASSERT_TRUE(client && server);
  // caller -> client span -> server span, all in the caller's trace
  EXPECT_EQ(server->parent.SpanIdHex(), client->context.SpanIdHex());
  EXPECT_EQ(server->context.TraceIdHex(), "4bf92f3577b34da6a3ce929d0e0e4736");
}

}  // namespace
}  // namespace grpctracing
