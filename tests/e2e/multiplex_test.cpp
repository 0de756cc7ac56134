// End-to-end runs of plugin processes whose host asks for multiplexing: one
// connection to the plugin's socket carries the main gRPC connection, the
// broker's dials in both directions and the stdio stream.
#include <grpcpp/client_context.h>
#include <grpcpp/server_builder.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "plugin/broker.h"
#include "plugin/broker_stream.h"
#include "plugin/client/health.grpc.pb.h"
#include "plugin/client/host.h"
#include "plugin/grpc_controller.grpc.pb.h"
#include "plugin/grpc_stdio.grpc.pb.h"
#include "plugin/handshake.h"
#include "plugin/server_reflection.grpc.pb.h"
#include "plugin/tls.h"
#include "proto/callback.grpc.pb.h"
#include "proto/policy.grpc.pb.h"
#include "rpcapi/version.h"
#include "tests/e2e/host_callbacks.h"
#include "tests/e2e/temp_dir.h"
#include "tools/zvpolicy-host/policy_report.h"

namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;

constexpr auto kWait = 10s;

// Computed anew for each call, so a slow call does not eat into the time of the next one.
std::chrono::system_clock::time_point deadline() { return std::chrono::system_clock::now() + kWait; }

// A host that multiplexes: starts the plugin with PLUGIN_MULTIPLEX_GRPC=true
// and mutual TLS, and talks to it over one connection.
class MuxHost {
 public:
  static std::unique_ptr<MuxHost> Start(const std::string& path, const std::string& socketDir) {
    auto h = std::unique_ptr<MuxHost>(new MuxHost());
    auto cert = plugin::GenerateCert();
    // ASSERT macros need a function that returns void, so the steps here use EXPECT and then check
    // the value themselves.
    EXPECT_TRUE(cert.ok()) << cert.status().message();
    if (!cert.ok()) return nullptr;
    host::Config c;
    c.Path = path;
    c.Handshake = {rpcapi::kProtocolVersion, rpcapi::kCookieKey, rpcapi::kCookieValue};
    c.Multiplex = true;
    c.Env = {"PLUGIN_UNIX_SOCKET_DIR=" + socketDir, "ZV_POLICY_LOG_LEVEL=trace"};
    // The child gets the host's certificate through its environment. The private key is not passed
    // to ChildEnv; it is used on this side, in tls_.
    auto child = host::ChildProcess::Start(c.Path, c.Args, host::Host::ChildEnv(c, cert->CertPEM));
    EXPECT_TRUE(child.ok()) << child.status().message();
    if (!child.ok()) return nullptr;
    h->process_ = std::move(*child);
    // The first stdout line is the handshake. It carries the socket address and the server
    // certificate, so dialing has to wait for it.
    auto line = h->process_->FirstStdoutLine(kWait);
    EXPECT_TRUE(line.has_value()) << h->process_->Stderr();
    if (!line) return nullptr;
    auto info = plugin::ParseHandshakeLine(*line, {1}, {"grpc"}, true);
    EXPECT_TRUE(info.ok()) << info.status().message();
    if (!info.ok()) return nullptr;
    EXPECT_TRUE(info->Multiplex);
    EXPECT_TRUE(info->ServerCertPEM.has_value()) << *line;
    if (!info->ServerCertPEM) return nullptr;
    h->handshake_ = *info;
    // Mutual TLS needs both halves: the pair generated above and the certificate the plugin
    // printed in its handshake.
    h->tls_ = plugin::TLSConfig{cert->CertPEM, cert->KeyPEM, *info->ServerCertPEM, "localhost"};
    auto conn = plugin::DialGRPCMultiplexed(info->Address, h->tls_, logging::Logger());
    EXPECT_TRUE(conn.ok()) << conn.status().message();
    if (!conn.ok()) return nullptr;
    h->mux_ = *conn;
    // The broker's stream runs over the same channel as the other calls, and the broker also gets
    // the muxer, so its dials can share the one connection.
    h->brokerStream_ = std::make_shared<plugin::BrokerClient>(h->mux_.Conn);
    h->broker_ = std::make_shared<plugin::Broker>(h->brokerStream_, h->tls_, plugin::UnixSocketConfig{},
                                                  logging::Logger(), h->mux_.Muxer);
    // The lambda holds its own shared_ptr, so the broker outlives Run whatever happens to broker_.
    h->brokerThread_ = std::thread([b = h->broker_] { b->Run(); });
    return h;
  }

  ~MuxHost() {
    broker_->Close();
    // The thread must be joined before its member is destroyed, because destroying a joinable
    // std::thread calls std::terminate.
    brokerThread_.join();
    brokerStream_.reset();
    broker_.reset();
    // The broker objects built on the channel go first, then the channel, and last the muxer that
    // carries it.
    mux_.Conn.reset();
    mux_.Muxer->Close();
    if (!process_->Wait(100ms)) process_->Kill();
  }

  // Gives the name of the serving status, such as "SERVING", or an error with the gRPC message
  // when the call itself fails.
  common::Result<std::string> Health(const std::string& service) {
    grpc::ClientContext ctx;
    ctx.set_deadline(deadline());
    grpc::health::v1::HealthCheckRequest request;
    request.set_service(service);
    grpc::health::v1::HealthCheckResponse response;
    grpc::Status st = grpc::health::v1::Health::NewStub(mux_.Conn)->Check(&ctx, request, &response);
    if (!st.ok()) return common::Status::Error(st.error_message());
    return grpc::health::v1::HealthCheckResponse::ServingStatus_Name(response.status());
  }

  // The tests here discard the returned status and judge the shutdown by the exit code of the
  // process.
  grpc::Status Shutdown() {
    grpc::ClientContext ctx;
    ctx.set_deadline(deadline());
    plugin::Empty response;
    return plugin::GRPCController::NewStub(mux_.Conn)->Shutdown(&ctx, plugin::Empty(), &response);
  }

  host::ChildProcess& Process() { return *process_; }
  const plugin::HandshakeInfo& Handshake() const { return handshake_; }
  const std::shared_ptr<grpc::Channel>& Conn() const { return mux_.Conn; }
  const std::shared_ptr<plugin::Broker>& Broker() const { return broker_; }
  const std::shared_ptr<plugin::MuxListener>& Muxer() const { return mux_.Muxer; }

 private:
  MuxHost() = default;
  std::unique_ptr<host::ChildProcess> process_;
  plugin::HandshakeInfo handshake_;
  std::optional<plugin::TLSConfig> tls_;
  plugin::MultiplexedConn mux_;
  std::shared_ptr<plugin::BrokerClient> brokerStream_;
  std::shared_ptr<plugin::Broker> broker_;
  std::thread brokerThread_;
};

using e2e::TempDir;

// The name becomes part of the test's name, so it must be unique and made of letters, digits or
// underscores, as GoogleTest requires.
struct PluginUnderTest {
  std::string name;
  std::string path;
};
// GoogleTest finds this by argument lookup and prints the name instead of the bytes of the struct.
void PrintTo(const PluginUnderTest& p, std::ostream* os) { *os << p.name; }

// Gives one entry, or two when the build defines the path of the policy plugin, so the suite still
// runs without it.
std::vector<PluginUnderTest> plugins() {
  std::vector<PluginUnderTest> out = {{"TestPlugin", ZV_TEST_PLUGIN_PATH}};
#ifdef ZV_POLICY_PLUGIN_PATH
  out.push_back({"ZvPolicyPlugin", ZV_POLICY_PLUGIN_PATH});
#endif
  return out;
}

class MultiplexTest : public ::testing::TestWithParam<PluginUnderTest> {
 protected:
  // The plugin puts its socket in dir_. The tests keep the host in a local variable, so it is
  // destroyed before the fixture and its directory.
  std::unique_ptr<MuxHost> start() { return MuxHost::Start(GetParam().path, dir_.path()); }
  TempDir dir_;
};

TEST_P(MultiplexTest, ServesHealthStdioAndShutdownOverOneConnection) {
  auto h = start();
  ASSERT_TRUE(h);
  // The empty name asks for the health of the server as a whole, the other for the named service.
  for (const char* service : {"", "plugin"}) {
    auto health = h->Health(service);
    ASSERT_TRUE(health.ok()) << service << ": " << health.status().message();
    EXPECT_EQ(*health, "SERVING") << service;
  }
  EXPECT_TRUE(h->Process().WaitForStderr("initial server connection accepted", kWait)) << h->Process().Stderr();

  // Reflection: repeated questions on one stream get the same answer.
  {
    namespace refl = grpc::reflection::v1alpha;
    grpc::ClientContext ctx;
    ctx.set_deadline(deadline());
    auto stream = refl::ServerReflection::NewStub(h->Conn())->ServerReflectionInfo(&ctx);
    refl::ServerReflectionRequest list;
    list.set_list_services("*");
    std::vector<std::string> answers;
    // Each round writes one question and reads its answer before the next, so the three answers
    // line up with the three questions.
    for (int i = 0; i < 3; ++i) {
      ASSERT_TRUE(stream->Write(list));
      refl::ServerReflectionResponse response;
      ASSERT_TRUE(stream->Read(&response));
      answers.push_back(response.SerializeAsString());
      EXPECT_THAT(response.DebugString(), HasSubstr("plugin.GRPCBroker"));
    }
    EXPECT_EQ(answers[0], answers[1]);
    EXPECT_EQ(answers[0], answers[2]);
    // Ends the client's half of the stream, which lets the server finish it and Finish return a
    // status.
    stream->WritesDone();
    EXPECT_TRUE(stream->Finish().ok());
  }

  // The stdio stream stays open until the plugin stops.
  grpc::ClientContext stdioCtx;
  // This context has no deadline, unlike those of the other calls, because the stream has to last
  // until the shutdown below.
  auto stdio = plugin::GRPCStdio::NewStub(h->Conn())->StreamStdio(&stdioCtx, google::protobuf::Empty());
  ASSERT_TRUE(h->Process().WaitForStderr("sending conn to default listener", kWait));

  (void)h->Shutdown();
  plugin::StdioData data;
  // Read gives false once the stream has ended, so leaving this loop means that the plugin has let
  // go of it.
  while (stdio->Read(&data)) {
  }
  EXPECT_EQ(h->Process().Wait(kWait), 0);
  // The socket file has to be gone too, not just the process.
  EXPECT_FALSE(std::filesystem::exists(h->Handshake().Address));
}

TEST_P(MultiplexTest, HostThatVanishesEndsThePlugin) {
  auto h = start();
  ASSERT_TRUE(h);
  auto health = h->Health("plugin");
  ASSERT_TRUE(health.ok()) << health.status().message();
  ASSERT_EQ(*health, "SERVING");
  // Drops the connection without a Shutdown call, and the plugin must still exit with 0. The
  // destructor of MuxHost closes the muxer again, so Close has to bear a second call.
  h->Muxer()->Close();
  EXPECT_EQ(h->Process().Wait(kWait), 0);
  EXPECT_THAT(h->Process().Stderr(), HasSubstr("\"@message\":\"grpc server\""));
}

INSTANTIATE_TEST_SUITE_P(Plugins, MultiplexTest, ::testing::ValuesIn(plugins()),
                         [](const auto& info) { return info.param.name; });

// ---- the test plugin's calls ----

class MultiplexTestPluginTest : public ::testing::Test {
 protected:
  // The request fields serve as commands to the test plugin: type picks the action, and id names
  // the broker id to dial. The "print" action makes it write the attributes to its standard
  // streams.
  grpc::Status call(MuxHost& h, const std::string& type, uint32_t id, proto::GetResourcesResponse* response) {
    grpc::ClientContext ctx;
    ctx.set_deadline(deadline());
    proto::GetResourcesRequest request;
    request.set_type(type);
    request.set_attributes("hello mux");
    request.set_evaluation_request_id(id);
    return proto::CallbackService::NewStub(h.Conn())->GetResources(&ctx, request, response);
  }
  TempDir dir_;
};

TEST_F(MultiplexTestPluginTest, PluginDialsTheHostThroughAKnock) {
  auto h = MuxHost::Start(ZV_TEST_PLUGIN_PATH, dir_.path());
  ASSERT_TRUE(h);
  // The gRPC server keeps a bare pointer to the service, so callbacks is declared before served
  // and is destroyed after it.
  e2e::EchoCallbacks callbacks;
  const uint32_t id = h->Broker()->NextId();
  auto served = h->Broker()->AcceptAndServe(id, [&](grpc::ServerBuilder& b) { b.RegisterService(&callbacks); });
  ASSERT_TRUE(served.ok()) << served.status().message();

  // Twice: each dial knocks and gets a stream of its own.
  for (int i = 0; i < 2; ++i) {
    proto::GetResourcesResponse response;
    grpc::Status status = call(*h, "dial", id, &response);
    ASSERT_TRUE(status.ok()) << status.error_message();
    ASSERT_EQ(response.results_size(), 1);
    // EchoCallbacks puts "host saw " before the type it receives, so the plugin must have sent the
    // type "from-plugin".
    EXPECT_EQ(response.results(0), "host saw from-plugin");
  }
  EXPECT_TRUE(h->Process().WaitForStderr("sending conn to default listener", kWait));

  // A knock for an id the host serves nothing under is refused at once.
  proto::GetResourcesResponse response;
  // The number 7 must differ from the id served above, or the knock would find a listener.
  grpc::Status status = call(*h, "dial", 7, &response);
  EXPECT_EQ(status.error_message(),
            "failed to knock before dialling client: failed to knock for id 7: "
            "received knock on ID 7 that doesn't have a listener");
  (*served)->Stop();
}

TEST_F(MultiplexTestPluginTest, StandardStreamsTravelOverStdio) {
  auto h = MuxHost::Start(ZV_TEST_PLUGIN_PATH, dir_.path());
  ASSERT_TRUE(h);
  grpc::ClientContext stdioCtx;
  // Opened before the print call so that the stream is in place when the output comes.
  auto stdio = plugin::GRPCStdio::NewStub(h->Conn())->StreamStdio(&stdioCtx, google::protobuf::Empty());
  proto::GetResourcesResponse response;
  ASSERT_TRUE(call(*h, "print", 0, &response).ok());
  std::string out, err;
  plugin::StdioData data;
  // Output may come in pieces and the two channels in either order, so the loop gathers both until
  // each has its full line. It also ends if the stream does.
  while ((out.find("hello mux\n") == std::string::npos || err.find("err:hello mux\n") == std::string::npos) &&
         stdio->Read(&data)) {
    (data.channel() == plugin::StdioData::STDOUT ? out : err) += data.data();
  }
  // Equality, rather than a search, also catches text that came twice or landed on the wrong
  // channel.
  EXPECT_EQ(out, "hello mux\n");
  EXPECT_EQ(err, "err:hello mux\n");
  // The stream is still open and has no deadline, so it is cancelled instead of being read to its
  // end.
  stdioCtx.TryCancel();
}

#ifdef ZV_POLICY_PLUGIN_PATH
// Setup dials the host's callback service through the broker (a knock and a
// stream of the one connection), and evaluations run over the same connection.
TEST(MultiplexPolicyPluginTest, SetupAndEvaluateOverOneConnection) {
  TempDir dir;
  const std::string set = dir.path() + "/set";
  std::filesystem::create_directory(set);
  // The temporary stream closes at the end of this statement, so the policy is on disk before the
  // plugin starts.
  std::ofstream(set + "/region.policy.qcf") << R"(
resource_policy "bucket" "region" {
  enforce {
    condition     = attrs.region == "eu"
    error_message = "bucket in ${attrs.region}"
  }
}
)";
  auto h = MuxHost::Start(ZV_POLICY_PLUGIN_PATH, dir.path());
  ASSERT_TRUE(h);
  e2e::EchoCallbacks callbacks;
  const uint32_t id = h->Broker()->NextId();
  // The service must be up before Setup, since the plugin dials this id while it handles that
  // call.
  auto served = h->Broker()->AcceptAndServe(id, [&](grpc::ServerBuilder& b) { b.RegisterService(&callbacks); });
  ASSERT_TRUE(served.ok()) << served.status().message();

  auto stub = proto::Policy::NewStub(h->Conn());
  {
    grpc::ClientContext ctx;
    ctx.set_deadline(deadline());
    proto::PolicySetupRequest request;
    request.add_source_locations(set);
    // Tells the plugin which broker id to dial; it must be the id given to AcceptAndServe.
    request.set_callback_service(id);
    proto::PolicySetupResponse response;
    const grpc::Status st = stub->Setup(&ctx, request, &response);
    ASSERT_TRUE(st.ok()) << st.error_message() << "\n" << h->Process().Stderr();
    EXPECT_EQ(response.diagnostics_size(), 0) << response.DebugString();
  }
  // The policy wants the region "eu", so the first request is allowed and "us" is denied, both
  // over the connection that Setup used.
  for (const auto& [region, want] : {std::pair{"eu", proto::ALLOW_EVALUATE_RESULT},
                                     std::pair{"us", proto::DENY_EVALUATE_RESULT}}) {
    grpc::ClientContext ctx;
    ctx.set_deadline(deadline());
    proto::PolicyEvaluateResourceRequest request;
    request.set_evaluation_id(1);
    request.set_resource("bucket");
    *request.mutable_attrs() = *host::AttributesFromJSON(std::string(R"({"region":")") + region + "\"}");
    request.mutable_metadata()->set_operation(proto::CREATE);
    proto::PolicyEvaluateResourceResponse response;
    const grpc::Status st = stub->EvaluateResource(&ctx, request, &response);
    ASSERT_TRUE(st.ok()) << st.error_message();
    EXPECT_EQ(response.result(), want) << region;
  }
  (void)h->Shutdown();
  EXPECT_EQ(h->Process().Wait(kWait), 0);
  (*served)->Stop();
}
#endif

}  // namespace
