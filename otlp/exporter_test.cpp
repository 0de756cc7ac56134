/*
 * Runs the exporter against a local receiver, once for each pairing of protocol and compression.
 * The settings pass through EnvReader and ReadExporterConfig, so the tests cover the path from
 * variables to the request that arrives. Some tests install a tracing provider and create spans;
 * others call ExportSpans directly to see the returned status. The provider is shared by the
 * process, so the fixture shuts it down after each test.
 */
#include "otlp/exporter.h"

#include <gtest/gtest.h>

#include <map>
#include <thread>

#include "common/context.h"
#include "otlp/test_receiver.h"

namespace otlp {
namespace {

using namespace std::chrono_literals;
using testing::Receiver;

// An upper limit for slow machines; a passing test does not wait this long.
constexpr auto kWait = 60s;

ExporterConfig configFor(Protocol protocol, const std::string& base, std::map<std::string, std::string> env = {}) {
  // Protocol and endpoint are set last, so they replace entries of the same name in `env`.
  env["OTEL_EXPORTER_OTLP_PROTOCOL"] = protocol == Protocol::kGrpc ? "grpc" : "http/protobuf";
  env["OTEL_EXPORTER_OTLP_ENDPOINT"] = base;
  EnvReader reader(
      [env](const char* name) {
        auto it = env.find(name);
        return it == env.end() ? std::string() : it->second;
      },
      [](const std::string& w) { ADD_FAILURE() << w; });
  return ReadExporterConfig(reader);
}

std::unique_ptr<tracing::SpanExporter> mustExporter(const ExporterConfig& config) {
  auto e = NewExporter(config);
  // ASSERT_TRUE needs a function that returns void, so a failure is recorded here and the caller
  // gets null.
  EXPECT_TRUE(e.ok()) << e.status().message();
  return e.ok() ? std::move(e).value() : nullptr;
}

tracing::ProviderOptions options(tracing::BatchOptions batch = {}) {
  tracing::ProviderOptions o;
  o.resource.attributes = {{"service.name", std::string("zvpolicy-plugin")}, {"deployment.environment", std::string("ci")}};
  o.resource.schemaUrl = "https://opentelemetry.io/schemas/1.37.0";
  o.batch = batch;
  return o;
}

struct Transport {
  Protocol protocol;
  const char* compression;
  std::string name;
};
// GoogleTest finds this by its name and prints the short label for a parameter instead of its raw
// bytes.
void PrintTo(const Transport& t, std::ostream* os) { *os << t.name; }

class ExportTest : public ::testing::TestWithParam<Transport> {
 protected:
  // Covers a test that stopped early at a failed ASSERT. It runs while receiver_ still exists, so
  // spans left over have somewhere to go; the status is dropped because the test has already made
  // its checks.
  void TearDown() override { (void)tracing::ShutdownProvider(5s); }
  std::string base() const {
    return GetParam().protocol == Protocol::kGrpc ? receiver_.GrpcEndpoint() : receiver_.HttpEndpoint();
  }
  Receiver receiver_;
};

TEST_P(ExportTest, SpansArriveWithParentsKindsAttributesStatusAndResource) {
  tracing::InstallProvider(mustExporter(configFor(GetParam().protocol, base(),
                                                  {{"OTEL_EXPORTER_OTLP_HEADERS", "x-api-key=k%201"},
                                                   {"OTEL_EXPORTER_OTLP_COMPRESSION", GetParam().compression}})),
                           options());
  tracing::SpanContext remote;
  // The same bytes are expected below as hex text: the trace id on the inner span and the span id
  // as the parent of the server span.
  remote.traceId = {0x4b, 0xf9, 0x2f, 0x35, 0x77, 0xb3, 0x4d, 0xa6, 0xa3, 0xce, 0x92, 0x9d, 0x0e, 0x0e, 0x47, 0x36};
  remote.spanId = {0x00, 0xf0, 0x67, 0xaa, 0x0b, 0xa9, 0x02, 0xb7};
  remote.remote = true;
  auto ctx = common::Context::Background().WithSpan(tracing::Span::FromContext(remote));
  tracing::Span server = tracing::StartSpan(ctx, "proto.Policy/Setup", {{"rpc.system", std::string("grpc")}},
                                            "grpctracing", tracing::SpanKind::kServer);
  // No scope is passed here, so the check for "zvpolicy" further down covers the default one.
  tracing::Span setup = tracing::StartSpan(ctx.WithSpan(server), "policy.plugin.server.setup",
                                           {{"policy.source_locations.count", int64_t{2}}, {"policy.ok", false}});
  setup.RecordError("zorvane policy already setup");
  setup.SetStatus(tracing::StatusCode::kError, "zorvane policy already setup");
  setup.End();
  server.End();
  // Shutdown flushes the queue, so everything has arrived once it returns and the checks need no
  // waiting.
  ASSERT_TRUE(tracing::ShutdownProvider(5s).ok());

  auto spans = receiver_.Spans();
  ASSERT_EQ(spans.size(), 2u);
  // The inner span ends first and therefore arrives first, although it was started second.
  const auto& s = spans[0];
  const auto& srv = spans[1];
  EXPECT_EQ(s.span.name(), "policy.plugin.server.setup");
  EXPECT_EQ(s.TraceIdHex(), "4bf92f3577b34da6a3ce929d0e0e4736");
  EXPECT_EQ(s.ParentIdHex(), srv.SpanIdHex());
  EXPECT_EQ(s.span.kind(), opentelemetry::proto::trace::v1::Span::SPAN_KIND_INTERNAL);
  EXPECT_EQ(s.Attribute("policy.source_locations.count"), "2");
  EXPECT_EQ(s.Attribute("policy.ok"), "false");
  EXPECT_EQ(s.span.status().code(), opentelemetry::proto::trace::v1::Status::STATUS_CODE_ERROR);
  EXPECT_EQ(s.span.status().message(), "zorvane policy already setup");
  ASSERT_EQ(s.span.events_size(), 1);
  EXPECT_EQ(s.span.events(0).name(), "exception");
  EXPECT_EQ(s.scope, "zvpolicy");

  EXPECT_EQ(srv.span.name(), "proto.Policy/Setup");
  EXPECT_EQ(srv.ParentIdHex(), "00f067aa0ba902b7");
  EXPECT_EQ(srv.span.kind(), opentelemetry::proto::trace::v1::Span::SPAN_KIND_SERVER);
  EXPECT_EQ(srv.scope, "grpctracing");
  EXPECT_EQ(srv.resource.at("service.name"), "zvpolicy-plugin");
  EXPECT_EQ(srv.resource.at("deployment.environment"), "ci");
  EXPECT_EQ(srv.schemaUrl, "https://opentelemetry.io/schemas/1.37.0");

  auto requests = receiver_.Requests();
  // Two spans with different scopes still travel in one request, since grouping happens inside the
  // message.
  ASSERT_EQ(requests.size(), 1u);
  // The header was configured as "k%201"; %20 decodes to a space, which leaves "k 1".
  EXPECT_EQ(requests[0].headers["x-api-key"], "k 1");
  if (GetParam().protocol == Protocol::kHttpProtobuf) {
    EXPECT_EQ(requests[0].path, "/v1/traces");
    EXPECT_EQ(requests[0].headers["content-type"], "application/x-protobuf");
    // The header must be absent without compression, not merely empty.
    EXPECT_EQ(requests[0].headers.count("content-encoding"), std::string(GetParam().compression) == "gzip" ? 1u : 0u);
  }
}

TEST_P(ExportTest, FullBatchesGoAtOnceAndTheRestAtShutdown) {
  tracing::BatchOptions batch;
  batch.maxExportBatchSize = 2;
  batch.scheduleDelay = 10min;  // only full batches move before shutdown
  tracing::InstallProvider(mustExporter(configFor(GetParam().protocol, base())), options(batch));
  // Five spans with a batch size of 2 make two full batches, 2 + 2, and leave one span for
  // shutdown. That gives two requests before it and three after.
  for (int i = 0; i < 5; ++i) tracing::StartSpan(common::Context::Background(), "policy.node.execute").End();
  ASSERT_TRUE(receiver_.WaitForSpans(4, kWait)) << receiver_.Spans().size() << " spans arrived";
  EXPECT_EQ(receiver_.Requests().size(), 2u);
  ASSERT_TRUE(tracing::ShutdownProvider(5s).ok());
  auto requests = receiver_.Requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[2].request.resource_spans(0).scope_spans(0).spans_size(), 1);
}

TEST_P(ExportTest, CollectorErrorsAreReported) {
  receiver_.SetHttpStatus(503);
  // The temporary Blackhole is destroyed at the end of this statement, so its port has closed by
  // the time of the export. The HTTP runs use the live receiver, which answers 503.
  auto exporter = mustExporter(configFor(GetParam().protocol, GetParam().protocol == Protocol::kGrpc
                                                                  ? testing::Blackhole().Endpoint()  // closed port
                                                                  : receiver_.HttpEndpoint()));
  tracing::SpanRecord r;
  r.name = "policy.graph.walk";
  common::Status st = exporter->ExportSpans(common::Context::Background().WithTimeout(kWait), {r});
  EXPECT_FALSE(st.ok());
  if (GetParam().protocol == Protocol::kHttpProtobuf) {
    // The transport would append the text of an answer after a colon, so this exact match also
    // relies on an empty answer body.
    EXPECT_EQ(st.message(), "HTTP status 503");
  }
}

// A collector that accepts connections and never answers holds an export only
// until its context ends: the deadline, or the cancellation shutdown uses.
TEST_P(ExportTest, DeadCollectorHoldsAnExportOnlyUntilItsContextEnds) {
  testing::Blackhole dead;
  // 3600000 ms is one hour, far beyond the test's own limits, so the exporter's timeout cannot be
  // what ends these calls.
  auto exporter = mustExporter(configFor(GetParam().protocol, dead.Endpoint(),
                                         {{"OTEL_EXPORTER_OTLP_TIMEOUT", "3600000"}}));
  tracing::SpanRecord r;
  r.name = "policy.graph.walk";
  common::Status late = exporter->ExportSpans(common::Context::Background().WithTimeout(200ms), {r});
  EXPECT_FALSE(late.ok());

  auto [ctx, cancel] = common::Context::Background().WithCancel();
  // The init-capture makes a copy under the same name, because C++17 does not let a lambda capture
  // a structured binding directly.
  std::thread canceller([cancel = cancel]() {
    std::this_thread::sleep_for(100ms);
    cancel();
  });
  common::Status cancelled = exporter->ExportSpans(ctx, {r});
  canceller.join();
  // The exact text shows that the caller gets the context's own error, not one from gRPC or curl.
  EXPECT_EQ(cancelled.message(), "context canceled");
}

// The last argument makes each label part of the test name, so labels must be unique and hold only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Transports, ExportTest,
                         ::testing::Values(Transport{Protocol::kGrpc, "none", "grpc"},
                                           Transport{Protocol::kGrpc, "gzip", "grpc_gzip"},
                                           Transport{Protocol::kHttpProtobuf, "none", "http"},
                                           Transport{Protocol::kHttpProtobuf, "gzip", "http_gzip"}),
                         [](const auto& info) { return info.param.name; });

TEST(NewExporter, UnreadableTLSFilesFail) {
  ExporterConfig c;
  c.certificateFile = "/nonexistent/ca.pem";
  auto e = NewExporter(c);
  ASSERT_FALSE(e.ok());
  // rfind with position 0 tests for a prefix. The rest of the message is the system's error text,
  // which differs between platforms.
  EXPECT_EQ(e.status().message().rfind("read certificate /nonexistent/ca.pem", 0), 0u) << e.status().message();
}

}  // namespace
}  // namespace otlp
