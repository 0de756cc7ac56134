// One trace across the host → plugin → callback boundaries, as a collector
// receives it over OTLP: the host's client span, the plugin's server span,
// the plugin's own work, its client call back into the host, and the host's
// server span for that callback, each the parent of the next.
#include <gtest/gtest.h>

#include <grpcpp/create_channel.h>
#include <grpcpp/security/credentials.h>
#include <grpcpp/security/server_credentials.h>
#include <grpcpp/server_builder.h>

#include "common/propagation.h"
#include "common/tracing.h"
#include "grpctracing/client_interceptor.h"
#include "grpctracing/echo_test.grpc.pb.h"
#include "grpctracing/server_interceptor.h"
#include "otlp/config.h"
#include "otlp/exporter.h"
#include "otlp/test_receiver.h"

namespace {

using namespace std::chrono_literals;
using grpctracing::test::Echo;
using grpctracing::test::EchoMessage;
using opentelemetry::proto::trace::v1::Span;

// Port 0 lets the system pick a free port, which the builder stores in *port when the server
// starts. The server keeps only the raw service pointer, so the service must outlive it.
std::unique_ptr<grpc::Server> startServer(grpc::Service* service, int* port) {
  grpc::ServerBuilder builder;
  builder.AddListeningPort("127.0.0.1:0", grpc::InsecureServerCredentials(), port);
  builder.RegisterService(service);
  std::vector<std::unique_ptr<grpc::experimental::ServerInterceptorFactoryInterface>> creators;
  creators.push_back(grpctracing::NewServerInterceptorFactory());
  builder.experimental().SetInterceptorCreators(std::move(creators));
  return builder.BuildAndStart();
}

// Each call makes a new channel with the tracing interceptor installed, so calls through this stub
// get their client span without any code at the call site.
std::unique_ptr<Echo::Stub> tracedStub(int port) {
  std::vector<std::unique_ptr<grpc::experimental::ClientInterceptorFactoryInterface>> creators;
  creators.push_back(grpctracing::NewClientInterceptorFactory());
  return Echo::NewStub(grpc::experimental::CreateCustomChannelWithInterceptors(
      "127.0.0.1:" + std::to_string(port), grpc::InsecureChannelCredentials(), grpc::ChannelArguments(),
      std::move(creators)));
}

// The host's callback service.
class CallbackService final : public Echo::Service {
  // Starts no span of its own; the server span for this call comes from the interceptor that
  // startServer installs.
  grpc::Status Echo(grpc::ServerContext*, const EchoMessage*, EchoMessage* reply) override {
    reply->set_text("resources");
    return grpc::Status::OK;
  }
};

// The plugin: a Setup-like call that does its own work and calls back.
class PluginService final : public Echo::Service {
 public:
  // The port must already be known, so the callback server has to be started before this service
  // is built.
  explicit PluginService(int callbackPort) : callback_(tracedStub(callbackPort)) {}

  grpc::Status Echo(grpc::ServerContext* context, const EchoMessage*, EchoMessage* reply) override {
    // Carries the server span of the incoming call, which makes that span the parent of setup.
    common::Context ctx = grpctracing::ContextFromServerContext(context);
    tracing::Span setup = tracing::StartSpan(ctx, "policy.plugin.server.setup");
    // Ends setup when the method returns, which is after the callback has finished, so the child
    // call lies within its parent's time.
    tracing::SpanEnder ender(setup);
    grpc::ClientContext cc;
    // The span is put into the context explicitly. With plain ctx the outgoing call would hang off
    // the server span as a sibling of setup, and the single chain the test walks would fork.
    grpctracing::InjectClientContext(ctx.WithSpan(setup), cc);
    EchoMessage req;
    // The callback writes straight into this call's reply, which is how "resources" gets back to
    // the host.
    grpc::Status st = callback_->Echo(&cc, req, reply);
    return st;
  }

 private:
  std::unique_ptr<Echo::Stub> callback_;
};

class TraceChainTest : public ::testing::TestWithParam<otlp::Protocol> {
 protected:
  void SetUp() override {
    // The propagator is global to the process, so TearDown resets it for the tests that follow.
    tracing::SetGlobalPropagator(
        tracing::NewCompositePropagator({tracing::NewTraceContextPropagator(), tracing::NewBaggagePropagator()}));
  }
  // Covers a test that stopped early at a failed assertion with its provider still installed.
  // After a complete run the provider has already been shut down, so the status is ignored.
  void TearDown() override {
    (void)tracing::ShutdownProvider(5s);
    tracing::SetGlobalPropagator(nullptr);
  }
};

TEST_P(TraceChainTest, ParentsLinkAcrossEveryBoundary) {
  otlp::testing::Receiver collector;
  otlp::ExporterConfig config;
  config.protocol = GetParam();
  if (GetParam() == otlp::Protocol::kGrpc) {
    config.endpoint = collector.GrpcEndpoint().substr(std::string("http://").size());
    config.insecure = true;
  } else {
    // The HTTP exporter is given the full URL, including the path for traces.
    config.endpoint = collector.HttpEndpoint() + "/v1/traces";
  }
  auto exporter = otlp::NewExporter(config);
  ASSERT_TRUE(exporter.ok()) << exporter.status().message();
  // Installed before the first call, so the host's own client span is already recorded and
  // exported.
  tracing::InstallProvider(std::move(exporter).value(), tracing::ProviderOptions{});

  int callbackPort = 0, pluginPort = 0;
  CallbackService callbackService;
  auto callbackServer = startServer(&callbackService, &callbackPort);
  PluginService pluginService(callbackPort);
  auto pluginServer = startServer(&pluginService, &pluginPort);

  grpc::ClientContext cc;
  // The background context holds no span, so the client span of this call becomes the root of the
  // trace.
  grpctracing::InjectClientContext(common::Context::Background(), cc);
  EchoMessage req, reply;
  ASSERT_TRUE(tracedStub(pluginPort)->Echo(&cc, req, &reply).ok());
  EXPECT_EQ(reply.text(), "resources");
  // The servers stop before the provider does, so their server spans have ended by the time the
  // provider flushes.
  pluginServer->Shutdown();
  callbackServer->Shutdown();
  // The flush has to finish before the collector is read, or spans could still be on their way.
  ASSERT_TRUE(tracing::ShutdownProvider(5s).ok());

  auto spans = collector.Spans();
  // Two calls give a client and a server span each, and the plugin's own work gives the fifth.
  ASSERT_EQ(spans.size(), 5u);
  // Walk from the root down the parent links.
  std::vector<const otlp::testing::ReceivedSpan*> chain;
  // Empty on the first pass, which selects the span without a parent; afterwards it holds the ID
  // of the span found last.
  std::string parent;
  // Takes one span per depth, as many times as there are spans. A fork would leave one sibling out
  // of the chain, and a later depth would then find no child, so completing the loop proves that
  // all five form one line.
  for (size_t depth = 0; depth < spans.size(); ++depth) {
    const otlp::testing::ReceivedSpan* next = nullptr;
    for (const auto& s : spans) {
      if (s.ParentIdHex() == parent || (parent.empty() && s.span.parent_span_id().empty())) next = &s;
    }
    ASSERT_NE(next, nullptr) << "no child at depth " << depth;
    chain.push_back(next);
    parent = next->SpanIdHex();
  }
  const std::pair<const char*, Span::SpanKind> want[] = {
      {"grpctracing.test.Echo/Echo", Span::SPAN_KIND_CLIENT},   // host calls the plugin
      {"grpctracing.test.Echo/Echo", Span::SPAN_KIND_SERVER},   // the plugin serves it
      {"policy.plugin.server.setup", Span::SPAN_KIND_INTERNAL},  // its own work
      {"grpctracing.test.Echo/Echo", Span::SPAN_KIND_CLIENT},   // it calls back
      {"grpctracing.test.Echo/Echo", Span::SPAN_KIND_SERVER},   // the host serves the callback
  };
  for (size_t i = 0; i < chain.size(); ++i) {
    EXPECT_EQ(chain[i]->span.name(), want[i].first) << i;
    EXPECT_EQ(chain[i]->span.kind(), want[i].second) << i;
    EXPECT_EQ(chain[i]->TraceIdHex(), chain[0]->TraceIdHex()) << i;
  }
  // Entry 1 is the plugin's server span; status code 0 is gRPC's OK.
  EXPECT_EQ(chain[1]->Attribute("rpc.service"), "grpctracing.test.Echo");
  EXPECT_EQ(chain[1]->Attribute("rpc.grpc.status_code"), "0");
}

// The last argument names each instance, so a failure shows "grpc" or "http" rather than an index.
INSTANTIATE_TEST_SUITE_P(Protocols, TraceChainTest,
                         ::testing::Values(otlp::Protocol::kGrpc, otlp::Protocol::kHttpProtobuf),
                         [](const auto& info) { return info.param == otlp::Protocol::kGrpc ? "grpc" : "http"; });

}  // namespace
