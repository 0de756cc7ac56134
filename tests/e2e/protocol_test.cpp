// End-to-end tests of the plugin process protocol: real plugin processes
// driven by the reference host's code.
#include <grp.h>
#include <openssl/x509.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <grpcpp/client_context.h>
#include <gtest/gtest.h>

#include "common/text_tail.h"
#include "plugin/broker.h"
#include "plugin/client/host.h"
#include "plugin/tls.h"
#include "proto/callback.grpc.pb.h"
#include "proto/policy.grpc.pb.h"
#include "rpcapi/version.h"
#include "tests/e2e/host_callbacks.h"
#include "tests/e2e/temp_dir.h"

namespace {

using namespace std::chrono_literals;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// Runs real plugin processes and checks, from the host's side, their handshake, certificates,
// sockets, signals, shutdown and brokered calls. A test takes a host::Config from the fixture,
// changes it, and either starts a raw child, to read its output and exit code directly, or starts
// a host, connects it and makes calls. Plugin sockets go into the fixture's temporary directory
// unless a test overrides that setting. The instantiations at the end pair each suite with the
// binaries that can answer it. kWait bounds steps that should finish; shorter waits serve mainly
// for outcomes that should not come.
constexpr auto kWait = 10s;

using e2e::TempDir;

// Empty fields are kept, so n separators give n + 1 fields: "a||b|" becomes "a", "", "b", "". The
// handshake checks count fields and need the empty certificate field to show up; empty text gives
// one empty field.
std::vector<std::string> split(const std::string& text, char sep) {
  std::vector<std::string> out;
  size_t start = 0;
  for (size_t pos; (pos = text.find(sep, start)) != std::string::npos; start = pos + 1) {
    out.push_back(text.substr(start, pos - start));
  }
  out.push_back(text.substr(start));
  return out;
}

struct PluginUnderTest {
  std::string name;
  std::string path;
  bool testService;  // offers the test service of test_plugin.cpp
};

// GoogleTest finds this by argument-dependent lookup and prints the name in failure messages
// instead of the struct's raw bytes.
void PrintTo(const PluginUnderTest& p, std::ostream* os) { *os << p.name; }

// The test plugin is present in each build, the policy plugin only where the build defines its
// path.
std::vector<PluginUnderTest> pluginsUnderTest() {
  std::vector<PluginUnderTest> out = {{"TestPlugin", ZV_TEST_PLUGIN_PATH, true}};
#ifdef ZV_POLICY_PLUGIN_PATH
  out.push_back({"ZvPolicyPlugin", ZV_POLICY_PLUGIN_PATH, false});
#endif
  return out;
}

class ProtocolTest : public ::testing::TestWithParam<PluginUnderTest> {
 protected:
  // Tests adjust the returned copy. Entries appended to Env come after the ones set here, and a
  // later entry for the same variable is the one that counts, which several tests use to replace a
  // default.
  host::Config config(bool mtls = true) const {
    host::Config c;
    c.Path = GetParam().path;
    c.Handshake = {rpcapi::kProtocolVersion, rpcapi::kCookieKey, rpcapi::kCookieValue};
    c.AutoMTLS = mtls;
    c.StartTimeout = kWait;
    c.Env = {"PLUGIN_UNIX_SOCKET_DIR=" + dir_.path(), "ZV_POLICY_LOG_LEVEL=trace"};
    // The thread sanitizer's settings (its suppressions) reach the child even
    // where a test skips this process's environment.
    if (const char* tsan = getenv("TSAN_OPTIONS")) c.Env.push_back(std::string("TSAN_OPTIONS=") + tsan);
    return c;
  }

  // Records a failure and returns null if the start fails. GoogleTest's ASSERT macros need a
  // function returning void, so callers must assert on the pointer before using it.
  std::unique_ptr<host::Host> start(host::Config c) {
    auto h = host::Host::Start(std::move(c));
    EXPECT_TRUE(h.ok()) << h.status().message();
    return h.ok() ? std::move(*h) : nullptr;
  }

  // Starts, connects and checks that the plugin serves.
  std::unique_ptr<host::Host> startConnected(host::Config c) {
    auto h = start(std::move(c));
    if (!h) return nullptr;
    const common::Status connected = h->Connect();
    EXPECT_TRUE(connected.ok()) << connected.message();
    if (!connected.ok()) return nullptr;
    // A successful Connect does not prove that the plugin accepts this client: with mutual TLS a
    // refusal shows only on the first call, so a health check completes the proof.
    auto health = h->Conn()->CheckHealth("plugin", kWait);
    EXPECT_TRUE(health.ok()) << health.status().message();
    return health.ok() ? std::move(h) : nullptr;
  }

  // Checks that `service` is served on the host's connection; a failed health
  // check fails the test with its error.
  static void expectServing(host::Host& h, const std::string& service) {
    auto health = h.Conn()->CheckHealth(service, kWait);
    // ASSERT leaves only this helper, not the calling test; it is here to guard the dereference of
    // the result below.
    ASSERT_TRUE(health.ok()) << health.status().message();
    EXPECT_EQ(*health, "SERVING");
  }

  // Starts the plugin as a raw child with exactly the protocol environment of `c`.
  std::unique_ptr<host::ChildProcess> startRaw(const host::Config& c, const std::string& clientCert = "") {
    // No Host object takes part, so nothing else consumes the handshake line and the test can also
    // watch a plugin that never prints one.
    auto child = host::ChildProcess::Start(c.Path, c.Args, host::Host::ChildEnv(c, clientCert));
    EXPECT_TRUE(child.ok()) << child.status().message();
    return child.ok() ? std::move(*child) : nullptr;
  }

  // GoogleTest builds a new fixture for each test, so tests do not share sockets. As a member it
  // outlives the hosts and children local to a test body, and the directory is removed only after
  // those are gone.
  TempDir dir_;
};

// A missing or wrong cookie must give exit code 1, a hint on standard error and no handshake line.
TEST_P(ProtocolTest, CookieRefusal) {
  struct Case {
    const char* name;
    const char* key;
    const char* value;
  };
  for (const Case& tc : {Case{"missing", "", ""}, Case{"wrong", rpcapi::kCookieKey, "7A3F9C2E5B1E"},
                         Case{"prefix", rpcapi::kCookieKey, "7A3F9C2E5B1"}}) {
    SCOPED_TRACE(tc.name);
    host::Config c = config();
    c.Handshake.MagicCookieKey = tc.key;
    c.Handshake.MagicCookieValue = tc.value;
    // Keeps this process's environment out of the child, where a cookie variable set for the test
    // run could satisfy the check.
    c.SkipHostEnv = true;
    auto child = startRaw(c);
    ASSERT_TRUE(child);
    EXPECT_EQ(child->Wait(kWait), 1);
    // The process has already exited here, so a short wait is enough to show that no line was
    // printed.
    EXPECT_FALSE(child->FirstStdoutLine(1s).has_value());
    // Standard error is read on a thread of its own: wait for the text rather than race it.
    EXPECT_TRUE(child->WaitForStderr("This binary is a plugin. These are not meant to be executed directly.\n"
                                     "Please execute the program that consumes these plugins, which will\n"
                                     "load any plugins automatically\n",
                                     kWait))
        << child->Stderr();
  }
}

// The host offers "2,abc". The plugin logs the entry that is not a number, finds no common version
// and answers with its own version 1 rather than exiting; refusing that answer is left to the
// host.
TEST_P(ProtocolTest, VersionFallsBackToTheLowestOwnVersion) {
  host::Config c = config(false);
  c.Versions = {2};
  c.Env.push_back("PLUGIN_PROTOCOL_VERSIONS=2,abc");  // replaces the host's own list
  auto child = startRaw(c);
  ASSERT_TRUE(child);
  auto line = child->FirstStdoutLine(kWait);
  ASSERT_TRUE(line.has_value()) << child->Stderr();
  EXPECT_EQ(split(*line, '|')[1], "1");
  // Standard error is read on a thread of its own: wait for it rather than race it.
  EXPECT_TRUE(child->WaitForStderr("server sent invalid plugin version \"abc\"", kWait)) << child->Stderr();
  // The host speaking only version 2 refuses the answer.
  auto parsed = plugin::ParseHandshakeLine(*line, {2}, {"grpc"}, false);
  EXPECT_EQ(parsed.status().message(), "incompatible API version with plugin. Plugin version: 1, Client versions: [2]");
}

TEST_P(ProtocolTest, HandshakeFields) {
  struct Case {
    bool mtls;
    const char* multiplex;  // PLUGIN_MULTIPLEX_GRPC, nullptr: unset
  };
  // Only the presence of the multiplex variable matters: "false" and "yes" both add a seventh
  // field, and that field reads "true" in both cases.
  for (const Case& tc : {Case{true, nullptr}, Case{false, nullptr}, Case{true, "false"}, Case{false, "yes"}}) {
    SCOPED_TRACE(std::string("mtls=") + (tc.mtls ? "on" : "off") + " multiplex=" + (tc.multiplex ? tc.multiplex : "unset"));
    host::Config c = config(tc.mtls);
    // A multiplex variable inherited from the test run would add a field to the cases that expect
    // it unset.
    c.SkipHostEnv = true;
    if (tc.multiplex) c.Env.push_back(std::string("PLUGIN_MULTIPLEX_GRPC=") + tc.multiplex);
    auto h = startConnected(c);
    ASSERT_TRUE(h);
    const std::vector<std::string> fields = split(h->HandshakeLine(), '|');
    // The certificate field is counted even when empty: without TLS the line ends in "grpc|",
    // which splits into six fields, the last one "".
    ASSERT_EQ(fields.size(), tc.multiplex ? 7u : 6u) << h->HandshakeLine();
    EXPECT_EQ(fields[0], "1");
    EXPECT_EQ(fields[1], "1");
    EXPECT_EQ(fields[2], "unix");
    EXPECT_EQ(std::filesystem::path(fields[3]).parent_path(), dir_.path());
    EXPECT_THAT(std::filesystem::path(fields[3]).filename().string(), ::testing::MatchesRegex("plugin[0-9]+"));
    EXPECT_TRUE(std::filesystem::is_socket(fields[3]));
    EXPECT_EQ(fields[4], "grpc");
    if (tc.mtls) {
      // The certificate travels as base64 without padding, so an equals sign would mean the wrong
      // encoding.
      EXPECT_THAT(fields[5], Not(HasSubstr("=")));
      auto der = plugin::DecodeBase64NoPad(fields[5]);
      ASSERT_TRUE(der.ok());
      EXPECT_TRUE(plugin::CertDERToPEM(*der).ok());
    } else {
      EXPECT_EQ(fields[5], "");
    }
    if (tc.multiplex) {
      EXPECT_EQ(fields[6], "true");
    }
    // In the gRPC health protocol the empty name asks about the server as a whole; "plugin" is a
    // service registered by name.
    expectServing(*h, "");
    expectServing(*h, "plugin");
    // The plugin has to be stopped before the check below, since its socket file exists for as
    // long as it listens.
    EXPECT_EQ(h->Kill(), 0);
    // Closing the listener removes the socket.
    EXPECT_FALSE(std::filesystem::exists(fields[3]));
  }
}

TEST_P(ProtocolTest, ClientsWithoutTheAnnouncedCertificateAreRefused) {
  // Only started, not connected: the refused clients come first, and the real host then shows that
  // they did not disturb the listener.
  auto h = start(config(true));
  ASSERT_TRUE(h);
  auto stranger = plugin::GenerateCert();
  ASSERT_TRUE(stranger.ok());
  const plugin::HandshakeInfo& hs = h->Handshake();
  struct Case {
    const char* name;
    std::optional<plugin::TLSConfig> tls;
  };
  // Both TLS cases are given the plugin's true certificate, so the client side accepts the server
  // and the refusal can only concern the client's own certificate.
  const Case cases[] = {
      {"certificate the plugin never received", plugin::TLSConfig{stranger->CertPEM, stranger->KeyPEM, *hs.ServerCertPEM}},
      {"no client certificate", plugin::TLSConfig{"", "", *hs.ServerCertPEM}},
      {"plain connection", std::nullopt},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    auto conn = host::Connection::Open(hs.Network, hs.Address, tc.tls, logging::Logger());
    // Opening succeeds even for clients that will be refused; the refusal appears in the call that
    // follows.
    ASSERT_TRUE(conn.ok());
    EXPECT_FALSE((*conn)->CheckHealth("plugin", 3s).ok());
  }
  // The host that sent its certificate still gets in.
  ASSERT_TRUE(h->Connect().ok());
  expectServing(*h, "plugin");
  EXPECT_EQ(h->Kill(), 0);
}

// A bad host certificate does not stop the start: the plugin logs it, still completes the
// handshake and then turns away even the host that launched it.
TEST_P(ProtocolTest, UnparsableHostCertificateLetsNoClientIn) {
  host::Config c = config(true);
  c.Env.push_back("PLUGIN_CLIENT_CERT=not a certificate");  // replaces the host's own
  auto h = start(c);
  ASSERT_TRUE(h);
  EXPECT_TRUE(h->Process().WaitForStderr("client cert provided but failed to parse", kWait)) << h->Process().Stderr();
  ASSERT_TRUE(h->Connect().ok());
  EXPECT_FALSE(h->Conn()->CheckHealth("plugin", 3s).ok());
}

TEST_P(ProtocolTest, SocketGroupAndMode) {
  // Giving a file to a group one is not a member of takes root.
  if (geteuid() != 0) GTEST_SKIP() << "needs root";
  const gid_t daemonGid = 1;
  ASSERT_NE(getgrgid(daemonGid), nullptr);
  // Copied into a string because getgrgid returns storage that a later lookup may overwrite.
  const std::string daemonName = getgrgid(daemonGid)->gr_name;
  // The group may be given as a number or as a name; both forms must lead to gid 1.
  for (const std::string& group : {std::string("1"), daemonName}) {
    SCOPED_TRACE(group);
    host::Config c = config(false);
    c.Env.push_back("PLUGIN_UNIX_SOCKET_GROUP=" + group);
    auto h = start(c);
    ASSERT_TRUE(h);
    struct stat st;
    ASSERT_EQ(stat(h->Handshake().Address.c_str(), &st), 0);
    EXPECT_EQ(st.st_gid, daemonGid);
    // The mask drops the file type bits. Mode 0660 lets the owner and the group connect, since
    // connecting to a Unix socket on Linux needs write permission.
    EXPECT_EQ(st.st_mode & 0777, 0660u);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
  }
}

// Unlike a cookie refusal, a listener that cannot be set up ends the process with code 0, so a
// host can tell the failure only from the missing handshake line and the log.
TEST_P(ProtocolTest, ListenerFailuresStopBeforeTheHandshake) {
  struct Case {
    std::string env;
    std::string logged;
  };
  // The log is JSON, so quotes inside a message appear escaped. The last case adds 120 characters
  // to the directory, more than the 108 bytes Linux allows for a socket path.
  const Case cases[] = {
      {"PLUGIN_UNIX_SOCKET_GROUP=no-such-group-zv", "failed to find gid from \\\"no-such-group-zv\\\""},
      {"PLUGIN_UNIX_SOCKET_DIR=" + dir_.path() + "/missing", "No such file or directory"},
      {"PLUGIN_UNIX_SOCKET_DIR=" + dir_.path() + std::string(120, 'd'), "path too long"},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.env);
    host::Config c = config(false);
    c.Env.push_back(tc.env);
    auto child = startRaw(c);
    ASSERT_TRUE(child);
    EXPECT_EQ(child->Wait(kWait), 0);
    EXPECT_FALSE(child->FirstStdoutLine(1s).has_value());
    EXPECT_THAT(child->Stderr(), HasSubstr("\"@message\":\"plugin init error\""));
    EXPECT_THAT(child->Stderr(), HasSubstr(tc.logged));
  }
}

TEST_P(ProtocolTest, InterruptIsLoggedAndIgnored) {
  auto h = startConnected(config());
  ASSERT_TRUE(h);
  // The counter in the log shows that each interrupt was handled separately, and the health check
  // at the end shows that the plugin went on serving.
  h->Process().Signal(SIGINT);
  // Signals sent back to back may merge into one.
  ASSERT_TRUE(h->Process().WaitForStderr("\"count\":1", kWait)) << h->Process().Stderr();
  h->Process().Signal(SIGINT);
  EXPECT_TRUE(h->Process().WaitForStderr("\"count\":2", kWait)) << h->Process().Stderr();
  EXPECT_THAT(h->Process().Stderr(), HasSubstr("plugin received interrupt signal, ignoring"));
  expectServing(*h, "plugin");
  EXPECT_EQ(h->Kill(), 0);
}

TEST_P(ProtocolTest, ShutdownEndsOpenStreamsAndTheProcess) {
  auto h = startConnected(config());
  ASSERT_TRUE(h);
  // The broker and stdio streams are open calls at this point.
  EXPECT_FALSE(h->Conn()->WaitStdioEnd(200ms).has_value());
  (void)h->Conn()->Shutdown(kWait);
  EXPECT_TRUE(h->Conn()->WaitStdioEnd(kWait).has_value());
  // No Kill is needed: the shutdown request alone must bring the process to a normal exit.
  EXPECT_EQ(h->Process().Wait(kWait), 0);
  EXPECT_TRUE(h->Process().WaitForStderr("plugin stopped", kWait));
}

// ---- with the test service ----

class TestServiceTest : public ProtocolTest {
 protected:
  // The type picks the behaviour inside the test plugin, and id is read only by "dial", as the
  // broker service to call. A new context is made each time because gRPC allows one call per
  // ClientContext.
  grpc::Status call(host::Host& h, const std::string& type, const std::string& attributes, uint32_t id,
                    proto::GetResourcesResponse* response, std::chrono::seconds timeout = kWait) {
    grpc::ClientContext ctx;
    ctx.set_deadline(std::chrono::system_clock::now() + timeout);
    proto::GetResourcesRequest request;
    request.set_type(type);
    request.set_attributes(attributes);
    request.set_evaluation_request_id(id);
    return proto::CallbackService::NewStub(h.Conn()->Conn())->GetResources(&ctx, request, response);
  }
};

TEST_P(TestServiceTest, StandardStreamsTravelOverStdio) {
  auto h = startConnected(config());
  ASSERT_TRUE(h);
  proto::GetResourcesResponse response;
  ASSERT_TRUE(call(*h, "print", "hello <world>", 0, &response).ok());
  // The plugin writes to its ordinary standard streams, and the text arrives here over the stdio
  // call, with the two channels kept apart.
  EXPECT_TRUE(h->Conn()->WaitForStdio(plugin::StdioData::STDOUT, "hello <world>\n", kWait));
  EXPECT_TRUE(h->Conn()->WaitForStdio(plugin::StdioData::STDERR, "err:hello <world>\n", kWait));
  EXPECT_EQ(h->Kill(), 0);
  // Nothing after the handshake line reached the real standard output, and
  // the log on the real standard error holds no stdio text.
  EXPECT_EQ(h->Process().LaterStdout(), "");
  EXPECT_THAT(h->Process().Stderr(), Not(HasSubstr("err:hello")));
}

TEST_P(TestServiceTest, StdioKeepsOnlyTheEndOfLongOutput) {
  auto h = startConnected(config());
  ASSERT_TRUE(h);
  proto::GetResourcesResponse response;
  ASSERT_TRUE(call(*h, "flood", "end of flood", 0, &response).ok());
  for (const auto channel : {plugin::StdioData::STDOUT, plugin::StdioData::STDERR}) {
    SCOPED_TRACE(plugin::StdioData::Channel_Name(channel));
    EXPECT_TRUE(h->Conn()->WaitForStdio(channel, "end of flood\n", kWait));
    // Read only after the last line has arrived; an earlier copy could lack the ending checked
    // below.
    const std::string kept = h->Conn()->Stdio(channel);
    EXPECT_THAT(kept, StartsWith("[earlier output dropped: "));
    EXPECT_THAT(kept, EndsWith("end of flood\n"));
    // The flood is 1048576 dots plus the text on each stream. The spare 64 bytes leave room for
    // the notice about dropped output that precedes the kept text.
    EXPECT_LE(kept.size(), common::kTextTailLimit + 64);
  }
  // A flood may leave gRPC polling for a write for seconds: the plugin still
  // exits within the host's graceful wait.
  EXPECT_EQ(h->Kill(), 0);
}

TEST_P(TestServiceTest, OutputAfterServingIsDropped) {
  host::Config c = config();
  // Makes the plugin write 8 blocks of 64 KiB after Serve has returned. That is 512 KiB, more than
  // a default Linux pipe holds, so an undrained pipe would block the exit and Kill would not
  // return 0.
  c.Env.push_back("ZV_TEST_WRITE_AFTER_SERVE=1");
  auto h = startConnected(c);
  ASSERT_TRUE(h);
  proto::GetResourcesResponse response;
  ASSERT_TRUE(call(*h, "print", "before", 0, &response).ok());
  EXPECT_EQ(h->Kill(), 0);
  EXPECT_EQ(h->Process().LaterStdout(), "");
}

TEST_P(TestServiceTest, PluginDialsAServiceTheHostAnnounced) {
  auto h = startConnected(config());
  ASSERT_TRUE(h);
  // RegisterService keeps only a pointer, so this object must stay alive while the brokered server
  // can receive calls.
  e2e::EchoCallbacks callbacks;
  const uint32_t id = h->Conn()->Broker()->NextId();
  EXPECT_EQ(id, 1u);
  auto served = h->Conn()->Broker()->AcceptAndServe(id, [&](grpc::ServerBuilder& b) { b.RegisterService(&callbacks); });
  ASSERT_TRUE(served.ok()) << served.status().message();

  proto::GetResourcesResponse response;
  // The call makes a round trip: the host asks the plugin to dial this id, the plugin calls back
  // into EchoCallbacks, and that answer returns as the response of the outer call.
  grpc::Status status = call(*h, "dial", "", id, &response);
  ASSERT_TRUE(status.ok()) << status.error_message();
  ASSERT_EQ(response.results_size(), 1);
  EXPECT_EQ(response.results(0), "host saw from-plugin");

  // An id nobody announced: the plugin gives up after 5 seconds.
  status = call(*h, "dial", "", 7, &response);
  // The call's own deadline of 10 seconds is longer than the broker's wait, so the plugin's
  // message arrives instead of a deadline error.
  EXPECT_EQ(status.error_message(), "timeout waiting for connection info");
  EXPECT_EQ(h->Kill(), 0);
}

TEST_P(TestServiceTest, ShutdownCutsACallInFlight) {
  auto h = startConnected(config());
  ASSERT_TRUE(h);
  // The call blocks, so it needs its own thread. The async policy forces one; a deferred task
  // would never report the timeout expected below.
  auto slow = std::async(std::launch::async, [&] {
    proto::GetResourcesResponse response;
    // With 60 seconds allowed, a failure within kWait must come from the shutdown and not from the
    // client's deadline.
    return call(*h, "slow", "", 0, &response, std::chrono::seconds(60));
  });
  ASSERT_EQ(slow.wait_for(300ms), std::future_status::timeout);  // in flight
  (void)h->Conn()->Shutdown(kWait);
  ASSERT_EQ(slow.wait_for(kWait), std::future_status::ready);
  EXPECT_FALSE(slow.get().ok());
  EXPECT_EQ(h->Process().Wait(kWait), 0);
}

// ---- the policy plugin itself ----

class PolicyPluginTest : public ProtocolTest {};
// Without the policy plugin's path this suite has no instantiation, which GoogleTest would
// otherwise report as a failure.
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(PolicyPluginTest);

// Evaluations before Setup are refused and counted; the stop is logged with the counts.
TEST_P(PolicyPluginTest, EvaluationsBeforeSetupFailAndTheStopIsLogged) {
  auto h = startConnected(config());
  ASSERT_TRUE(h);
  auto stub = proto::Policy::NewStub(h->Conn()->Conn());
  // A function rather than a value, so that each call gets the full wait from its own start.
  const auto deadline = [] { return std::chrono::system_clock::now() + kWait; };
  std::vector<std::pair<std::string, grpc::Status>> results;
  {
    // Each call sits in its own scope because a ClientContext cannot be reused.
    grpc::ClientContext ctx;
    ctx.set_deadline(deadline());
    proto::PolicyEvaluateResourceResponse r;
    results.emplace_back("EvaluateResource", stub->EvaluateResource(&ctx, {}, &r));
  }
  {
    grpc::ClientContext ctx;
    ctx.set_deadline(deadline());
    proto::PolicyEvaluateProviderResponse r;
    results.emplace_back("EvaluateProvider", stub->EvaluateProvider(&ctx, {}, &r));
  }
  {
    grpc::ClientContext ctx;
    ctx.set_deadline(deadline());
    proto::PolicyEvaluateModuleResponse r;
    results.emplace_back("EvaluateModule", stub->EvaluateModule(&ctx, {}, &r));
  }
  for (const auto& [name, status] : results) {
    EXPECT_EQ(status.error_code(), grpc::StatusCode::UNKNOWN) << name;
    EXPECT_EQ(status.error_message(), "zorvane policy not setup") << name;
  }
  // The totals are logged when the plugin stops, so it must end before they are looked up: three
  // refused calls give 3 evaluations and 3 rpc_error results.
  EXPECT_EQ(h->Kill(), 0);
  EXPECT_THAT(h->Process().Stderr(), HasSubstr("\"@message\":\"plugin stopped\""));
  EXPECT_THAT(h->Process().Stderr(), HasSubstr("\"evaluations\":3"));
  EXPECT_THAT(h->Process().Stderr(), HasSubstr("\"results\":{\"rpc_error\":3}"));
}

// The name becomes the last part of the test's name, as in
// Plugins/ProtocolTest.CookieRefusal/TestPlugin, so it must be unique and hold only letters,
// digits and underscores.
std::string paramName(const ::testing::TestParamInfo<PluginUnderTest>& info) { return info.param.name; }

// Asking for false gives an empty list in builds without the policy plugin.
std::vector<PluginUnderTest> pluginsWhere(bool testService) {
  std::vector<PluginUnderTest> out;
  for (const PluginUnderTest& p : pluginsUnderTest()) {
    if (p.testService == testService) out.push_back(p);
  }
  return out;
}

INSTANTIATE_TEST_SUITE_P(Plugins, ProtocolTest, ::testing::ValuesIn(pluginsUnderTest()), paramName);
// The derived suite inherits the fixture's helpers but not the tests of ProtocolTest, so those do
// not run a second time here.
INSTANTIATE_TEST_SUITE_P(Plugins, TestServiceTest, ::testing::ValuesIn(pluginsWhere(true)), paramName);
#ifdef ZV_POLICY_PLUGIN_PATH
INSTANTIATE_TEST_SUITE_P(Plugins, PolicyPluginTest, ::testing::ValuesIn(pluginsWhere(false)), paramName);
#endif

}  // namespace
