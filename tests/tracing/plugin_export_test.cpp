// zvpolicy-plugin with OTEL_TRACES_EXPORTER=otlp: the host's calls reach a
// collector as server spans of the host's trace, flushed when the host stops
// the plugin.
#include <stdlib.h>

#include <filesystem>

#include <grpcpp/client_context.h>
#include <gtest/gtest.h>

#include "common/happens_before.h"
#include "otlp/test_receiver.h"
#include "proto/policy.grpc.pb.h"
#include "rpcapi/version.h"
#include "plugin/client/host.h"

namespace {

using namespace std::chrono_literals;

constexpr auto kWait = 10s;
constexpr const char* kTraceId = "4bf92f3577b34da6a3ce929d0e0e4736";
constexpr const char* kHostSpanId = "00f067aa0ba902b7";

class PluginExportTest : public ::testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    std::string tmpl = (std::filesystem::temp_directory_path() / "zv-trace-XXXXXX").string();
    dir_ = mkdtemp(tmpl.data());
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::string dir_;
};

TEST_P(PluginExportTest, SetupSpanContinuesTheHostsTraceAndCarriesTheResource) {
#if defined(ZV_TSAN)
  // The flush at exit must end within the host's fixed two-second grace
  // period; the thread sanitizer slows gRPC's channel set-up and shut-down
  // past it, so the plugin is killed and the exit code is not 0.
  GTEST_SKIP() << "timing does not hold under the thread sanitizer";
#endif
  otlp::testing::Receiver collector;
  host::Config c;
  c.Path = ZV_POLICY_PLUGIN_PATH;
  c.Handshake = {rpcapi::kProtocolVersion, rpcapi::kCookieKey, rpcapi::kCookieValue};
  c.StartTimeout = kWait;
  const bool grpc = GetParam() == "grpc";
  c.Env = {"PLUGIN_UNIX_SOCKET_DIR=" + dir_,
           "OTEL_TRACES_EXPORTER=otlp",
           "OTEL_EXPORTER_OTLP_PROTOCOL=" + std::string(grpc ? "grpc" : "http/protobuf"),
           "OTEL_EXPORTER_OTLP_ENDPOINT=" + (grpc ? collector.GrpcEndpoint() : collector.HttpEndpoint()),
           "OTEL_RESOURCE_ATTRIBUTES=deployment.environment=e2e"};
  auto h = host::Host::Start(std::move(c));
  ASSERT_TRUE(h.ok()) << h.status().message();
  ASSERT_TRUE((*h)->Connect().ok());

  auto stub = proto::Policy::NewStub((*h)->Conn()->Conn());
  grpc::ClientContext ctx;
  ctx.set_deadline(std::chrono::system_clock::now() + kWait);
  ctx.AddMetadata("traceparent", std::string("00-") + kTraceId + "-" + kHostSpanId + "-01");
  proto::PolicySetupResponse r;
  (void)stub->Setup(&ctx, {}, &r);
  EXPECT_EQ((*h)->Kill(), 0);

  const otlp::testing::ReceivedSpan* setup = nullptr;
  auto spans = collector.Spans();
  for (const auto& s : spans) {
    if (s.span.name() == "proto.Policy/Setup") setup = &s;
  }
  ASSERT_NE(setup, nullptr) << spans.size() << " spans arrived";
  EXPECT_EQ(setup->TraceIdHex(), kTraceId);
  EXPECT_EQ(setup->ParentIdHex(), kHostSpanId);
  EXPECT_EQ(setup->span.kind(), opentelemetry::proto::trace::v1::Span::SPAN_KIND_SERVER);
  EXPECT_EQ(setup->resource.at("service.name"), "zvpolicy-plugin");
  EXPECT_EQ(setup->resource.at("service.version"), rpcapi::kVersion);
  EXPECT_EQ(setup->resource.at("deployment.environment"), "e2e");
}

INSTANTIATE_TEST_SUITE_P(Protocols, PluginExportTest, ::testing::Values("grpc", "http"),
                         [](const auto& info) { return info.param; });

}  // namespace
