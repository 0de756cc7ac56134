/*
 * Exercises the client against real child processes: small shell scripts that exit, hang, print a
 * bad handshake or flood their output. The fixture writes each script into a temporary directory,
 * config builds settings that accept grpc, and startError runs a failing start and checks that the
 * whole process group is gone. Other tests drive ChildProcess or Connection directly, one of them
 * against an in-process gRPC server on a socket in the same directory. Log output is captured in a
 * StringWriter and compared as text.
 */
#include "plugin/client/client.h"

#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include <gmock/gmock.h>
#include <grpcpp/server_builder.h>
#include <gtest/gtest.h>

#include "common/text_tail.h"
#include "plugin/client/testing/processes.h"
#include "plugin/grpc_stdio.grpc.pb.h"

namespace plugin {
namespace {

using namespace std::chrono_literals;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// True once no live process of the group `pgid` is left (killed members
// may stay zombies for a moment until whoever inherited them reaps them).
bool groupGone(pid_t pgid) {
  // 500 rounds of 10 ms give the group about five seconds to disappear.
  for (int i = 0; i < 500; ++i) {
    if (testing::LiveProcesses(pgid, true).empty()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

// Small misbehaving plugins written as shell scripts into a directory that
// the fixture removes.
class ClientTest : public ::testing::Test {
 protected:
  ClientTest() {
    // mkdtemp replaces the six X characters in place, so it needs a writable string.
    std::string tmpl = (std::filesystem::temp_directory_path() / "zv-client-XXXXXX").string();
    dir_ = mkdtemp(tmpl.data());
  }
  ~ClientTest() override { std::filesystem::remove_all(dir_); }

  std::string script(const std::string& name, const std::string& body) {
    const std::string path = dir_ + "/" + name;
    // The temporary stream closes at the end of this statement, so the script is complete on disk
    // before it is made executable and run.
    std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
    chmod(path.c_str(), 0755);
    return path;
  }

  ClientConfig config(const std::string& path) {
    ClientConfig c;
    c.HandshakeConfig = {1, "ZV_TEST_COOKIE", "C0FFEE"};
    c.Cmd.Path = path;
    c.AllowedProtocols = {"grpc"};
    // Generous, so that a slow machine does not turn the expected error into a timeout; tests
    // about the timeout set a shorter one.
    c.StartTimeout = 10s;
    c.Logger = logging::Logger();
    return c;
  }

  // The error of starting `path`; checks that nothing of the child is left.
  std::string startError(ClientConfig c) {
    auto client = Client::New(std::move(c));
    auto started = client->Start();
    EXPECT_FALSE(started.ok());
    // There is no runner when the launch itself failed, as with a missing file or an empty path.
    if (ChildProcess* runner = client->Runner()) {
      EXPECT_TRUE(runner->Exited());
      // The child's pid is used as the group id, so this also fails if the child does not lead a
      // group of its own.
      EXPECT_TRUE(groupGone(runner->Pid())) << "a process of the plugin's group is still alive";
    }
    return started.status().message();
  }

  std::string dir_;
};

TEST_F(ClientTest, StartFailures) {
  struct Case {
    const char* name;
    std::string body;
    std::string wantPrefix;
  };
  // The scripts that end in "sleep 30" are still running when Start gives its verdict, so these
  // cases also prove that a refused child gets killed. The closed-stdout one outlives the short
  // wait for an exit and is therefore reported as an empty handshake.
  const std::vector<Case> cases = {
      {"silent-exit", "exit 3", "plugin exited before we could connect"},
      {"garbage", "echo garbage; sleep 30", "Unrecognized remote plugin message: garbage\nThis usually means\n"},
      {"closed-stdout", "exec >&-; sleep 30",
       "Unrecognized remote plugin message: \nFailed to read any lines from plugin's stdout\nThis usually means\n"},
      {"core-version", "echo '2|1|unix|/tmp/x|grpc|'; sleep 30",
       "incompatible core API version with plugin. Plugin version: 2, Core version: 1\n\n"
       "To fix this, the plugin usually only needs to be recompiled.\nPlease report this to the plugin author"},
      {"netrpc", "echo '1|1|unix|/tmp/x|netrpc|'; sleep 30", "unsupported plugin protocol \"netrpc\". Supported: [grpc]"},
      {"app-version", "echo '1|7|unix|/tmp/x|grpc|'; sleep 30",
       "incompatible API version with plugin. Plugin version: 7, Client versions: [1]"},
      {"no-cert", "echo '1|1|unix|/tmp/x|grpc|'; sleep 30", "plugin sent no server certificate, but mutual TLS is on"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ClientConfig cfg = config(script(c.name, c.body));
    // The other cases run without TLS; here the handshake parses, and the missing certificate is
    // what makes the start fail.
    cfg.AutoMTLS = std::string(c.name) == "no-cert";
    // A prefix is compared because some messages go on with details of the script file, which
    // differ from run to run.
    EXPECT_THAT(startError(std::move(cfg)), StartsWith(c.wantPrefix));
  }
}

TEST_F(ClientTest, UnrecognisedHandshakeExplainsTheExecutable) {
  // A word without bars is a single field, which makes the client add the notes about the file.
  // The mode below is the 0755 set by script.
  const std::string path = script("word", "echo hello; sleep 30");
  const std::string message = startError(config(path));
  EXPECT_THAT(message, HasSubstr("\nAdditional notes about plugin:\n  Path: " + path + "\n  Mode: -rwxr-xr-x\n"));
  EXPECT_THAT(message, HasSubstr("  Owner: " + std::to_string(getuid()) + " ["));
}

TEST_F(ClientTest, TimeoutKillsTheChildAndWhatItStarted) {
  // The first sleep is a background child of the script. Killing just the shell would leave it
  // alive, and the group check in startError would notice.
  ClientConfig c = config(script("hang", "sleep 30 & sleep 30"));
  c.StartTimeout = 300ms;
  EXPECT_EQ(startError(std::move(c)), "timeout while waiting for plugin to start");
}

TEST_F(ClientTest, MissingOrNotExecutableSource) {
  const std::string plain = dir_ + "/plain";
  // The file is created without an execute bit, which is what the second expectation depends on.
  std::ofstream(plain) << "not a program\n";
  EXPECT_THAT(startError(config(dir_ + "/absent")), StartsWith("fork/exec " + dir_ + "/absent: "));
  EXPECT_THAT(startError(config(plain)), StartsWith("fork/exec " + plain + ": Permission denied"));
  // An empty path is refused before anything is launched.
  EXPECT_EQ(startError(config("")), "exactly one of Cmd, or Reattach, or RunnerFunc must be set");
}

TEST_F(ClientTest, CancelledContextKillsTheChild) {
  ClientConfig c = config(script("slow", "sleep 30"));
  auto [ctx, cancel] = common::Context::Background().WithCancel();
  // Cancelled before Start, so the callback registered after the launch has to fire at once. If it
  // did not, the script would sleep on and the error would be the timeout.
  cancel();
  c.Context = ctx;
  EXPECT_EQ(startError(std::move(c)), "plugin exited before we could connect");
}

TEST_F(ClientTest, EachVariableOnceWithTheValueSetHere) {
  // Gives this process conflicting values for two names the client sets itself, as when the host
  // is a plugin too; the child must see the client's values.
  setenv("ZV_TEST_COOKIE", "POLICY-PLUGIN-COOKIE", 1);
  setenv("PLUGIN_PROTOCOL_VERSIONS", "9", 1);
  ClientConfig c = config("/bin/true");
  c.Cmd.Env = {"EXTRA=1"};
  // The config has not passed through a Client, so its ports are still zero and the 10000 expected
  // below comes from ChildEnv.
  const std::vector<std::string> env = Client::ChildEnv(c, "PEM");
  unsetenv("ZV_TEST_COOKIE");
  unsetenv("PLUGIN_PROTOCOL_VERSIONS");
  for (const char* name : {"ZV_TEST_COOKIE=", "PLUGIN_PROTOCOL_VERSIONS=", "PLUGIN_CLIENT_CERT=", "EXTRA="}) {
    EXPECT_EQ(std::count_if(env.begin(), env.end(), [&](const std::string& e) { return e.starts_with(name); }), 1)
        << name;
  }
  EXPECT_NE(std::find(env.begin(), env.end(), "ZV_TEST_COOKIE=C0FFEE"), env.end());
  EXPECT_NE(std::find(env.begin(), env.end(), "PLUGIN_PROTOCOL_VERSIONS=1"), env.end());
  EXPECT_NE(std::find(env.begin(), env.end(), "PLUGIN_MIN_PORT=10000"), env.end());
}

TEST_F(ClientTest, StandardErrorReachesTheSinkAndTheLogByLevel) {
  ClientConfig c = config(script("chatty", R"(echo '{"@level":"debug","@message":"quiet"}' >&2
echo '{"@level":"error","@message":"loud","n":1}' >&2
exit 0)"));
  auto out = std::make_shared<logging::StringWriter>();
  c.Logger = logging::Logger(
      logging::LoggerOptions{.Name = "plugin", .Level = logging::Level::Error, .Output = out, .JSONFormat = false});
  std::string raw;
  c.Stderr = [&raw](std::string_view d) { raw += d; };
  auto client = Client::New(std::move(c));
  // Exit status 0 is a failed start too, since no handshake line came.
  EXPECT_EQ(client->Start().status().message(), "plugin exited before we could connect");
  client->Kill();
  EXPECT_EQ(raw, "{\"@level\":\"debug\",\"@message\":\"quiet\"}\n{\"@level\":\"error\",\"@message\":\"loud\",\"n\":1}\n");
  const std::string log = out->Take();
  // The logger's name gains the script's file name, and the leftover JSON field n is appended as a
  // key and value.
  EXPECT_THAT(log, HasSubstr("[ERROR] plugin.chatty: loud: n=1"));
  EXPECT_THAT(log, Not(HasSubstr("quiet")));
}

// A child that writes far more than is kept: what is passed on sees every
// byte, what is kept for later is only the end of each stream.
TEST_F(ClientTest, LongOutputKeepsOnlyItsEnd) {
  const std::string path = script("flood", R"(echo handshake
yes 0123456789abcdef | head -c 1000000
echo last-out
yes fedcba9876543210 | head -c 1000000 >&2
echo last-err >&2)");
  size_t relayed = 0;
  ProcessOptions options;
  options.OnStderr = [&relayed](std::string_view piece, bool lineEnd) { relayed += piece.size() + (lineEnd ? 1 : 0); };
  // PATH is handed over explicitly so that the script finds yes and head.
  auto child = ChildProcess::Start(path, {}, {std::string("PATH=") + getenv("PATH")}, std::move(options));
  ASSERT_TRUE(child.ok()) << child.status().message();
  EXPECT_EQ((*child)->FirstStdoutLine(10s), "handshake");
  EXPECT_EQ((*child)->Wait(30s), 0);
  (*child)->Join();
  // The extra 9 bytes are "last-err" and its newline. The plain counter is written by the
  // callback, so it is read after Join.
  EXPECT_EQ(relayed, 1000000u + 9);
  const std::string later = (*child)->LaterStdout();
  const std::string err = (*child)->Stderr();
  for (const std::string& kept : {later, err}) {
    EXPECT_THAT(kept, StartsWith("[earlier output dropped: "));
    // The 64 bytes leave room for the notice put in front of the kept text.
    EXPECT_LE(kept.size(), common::kTextTailLimit + 64);
  }
  EXPECT_THAT(later, EndsWith("last-out\n"));
  EXPECT_THAT(err, EndsWith("last-err\n"));
  EXPECT_TRUE((*child)->WaitForStderr("last-err", 0ms));
}

// A first line over the limit is cut there; the rest counts as later output.
TEST_F(ClientTest, OverlongFirstLineIsCut) {
  const std::string path = script("wide", "head -c 100000 /dev/zero | tr '\\0' x; echo; echo after");
  auto child = ChildProcess::Start(path, {}, {std::string("PATH=") + getenv("PATH")});
  ASSERT_TRUE(child.ok()) << child.status().message();
  EXPECT_EQ((*child)->FirstStdoutLine(10s), std::string(ChildProcess::kMaxStdoutLine, 'x'));
  EXPECT_EQ((*child)->Wait(30s), 0);
  (*child)->Join();
  // What was cut off the first line comes first, followed by that line's own newline and then the
  // second line.
  EXPECT_EQ((*child)->LaterStdout(), std::string(100000 - ChildProcess::kMaxStdoutLine, 'x') + "\nafter\n");
}

TEST_F(ClientTest, DispenseNamesWhatItCannotHandOut) {
  // The channel connects lazily: no plugin needs to listen for these lookups.
  auto conn = Connection::Open("unix", dir_ + "/nobody", std::nullopt, logging::Logger());
  ASSERT_TRUE(conn.ok()) << conn.status().message();
  // The name is known but its plugin pointer is null, which must give a different error from an
  // unknown name.
  const PluginSet plugins = {{"bare", nullptr}};
  const common::Context ctx = common::Context::Background();
  EXPECT_EQ((*conn)->Dispense("absent", plugins, ctx).status().message(), "unknown plugin type: absent");
  EXPECT_EQ((*conn)->Dispense("bare", plugins, ctx).status().message(), "plugin \"bare\" doesn't support gRPC");
}

// A stdio service that sends one chunk on a channel the protocol does not know.
class OddChannelStdio final : public GRPCStdio::Service {
  grpc::Status StreamStdio(grpc::ServerContext*, const google::protobuf::Empty*,
                           grpc::ServerWriter<StdioData>* writer) override {
    StdioData data;
    data.set_channel(static_cast<StdioData::Channel>(3));
    data.set_data("odd");
    writer->Write(data);
    // Returning ends the stream after one chunk, which lets WaitStdioEnd below finish.
    return grpc::Status::OK;
  }
};

TEST_F(ClientTest, StdioChunksOfAnUnknownChannelAreDroppedWithAWarning) {
  OddChannelStdio service;
  grpc::ServerBuilder builder;
  builder.AddListeningPort("unix:" + dir_ + "/stdio.sock", grpc::InsecureServerCredentials());
  builder.RegisterService(&service);
  std::unique_ptr<grpc::Server> server = builder.BuildAndStart();
  ASSERT_NE(server, nullptr);
  // The chunk must be dropped even when the stream is kept, and must not turn up under either
  // known channel.
  for (const bool keep : {false, true}) {
    SCOPED_TRACE(keep);
    auto out = std::make_shared<logging::StringWriter>();
    const logging::Logger logger(
        logging::LoggerOptions{.Name = "stdio", .Level = logging::Level::Warn, .Output = out, .JSONFormat = false});
    auto conn =
        Connection::Open("unix", dir_ + "/stdio.sock", std::nullopt, logger, {.DialOptions = {}, .KeepStdio = keep});
    ASSERT_TRUE(conn.ok()) << conn.status().message();
    // Waiting for the end of the stream makes sure the warning has been written before the log is
    // read.
    ASSERT_TRUE((*conn)->WaitStdioEnd(10s).has_value());
    EXPECT_THAT(out->Take(), HasSubstr("[WARN]  stdio: unknown channel, dropping: channel=3"));
    EXPECT_EQ((*conn)->Stdio(StdioData::STDOUT) + (*conn)->Stdio(StdioData::STDERR), "");
  }
  server->Shutdown();
}

// A TLS configuration given by the caller takes the plugin's certificate as
// its authority just like a generated one.
TEST_F(ClientTest, GivenTLSConfigurationTrustsTheAnnouncedCertificate) {
  // Two different certificates, so the test can tell the announced one from the client's own.
  auto server = GenerateCert();
  auto own = GenerateCert();
  ASSERT_TRUE(server.ok() && own.ok());
  ClientConfig c =
      config(script("tls", "echo '1|1|unix|/tmp/x|grpc|" + EncodeBase64NoPad(server->DER) + "'; sleep 30"));
  c.TLSConfig = TLSConfig{own->CertPEM, own->KeyPEM, "", "localhost"};
  auto client = Client::New(std::move(c));
  auto started = client->Start();
  // Start succeeds though nothing listens on /tmp/x, because it reads the handshake and does not
  // connect.
  ASSERT_TRUE(started.ok()) << started.status().message();
  ASSERT_TRUE(client->TLS().has_value());
  EXPECT_EQ(client->TLS()->RootCAsPEM, server->CertPEM);
  client->Kill();
}

// The exit is described the way people read it: a high exit status is no signal.
TEST_F(ClientTest, ExitsAreLoggedAsStatusOrSignal) {
  // Shells use 130 for a process ended by signal 2, yet here the script really exits with that
  // number, so it must be logged as a status. In the last case $$ is the script's own shell, which
  // kills itself.
  const struct {
    const char* name;
    const char* body;
    const char* want;
  } cases[] = {
      {"status", "exit 3", "error=\"exit status 3\""},
      {"high-status", "exit 130", "error=\"exit status 130\""},
      {"signalled", "kill -KILL $$", "error=\"signal: killed\""},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    ClientConfig c = config(script(tc.name, tc.body));
    auto out = std::make_shared<logging::StringWriter>();
    c.Logger = logging::Logger(logging::LoggerOptions{.Name = "host", .Output = out});
    auto client = Client::New(std::move(c));
    EXPECT_FALSE(client->Start().ok());
    client->Kill();
    // The failed Start has already joined the child's threads, so the exit line is in the log by
    // now.
    EXPECT_THAT(out->Take(), HasSubstr(tc.want));
  }
}

// A child that exits at once is reaped, and logged, while Start is still
// busy; the line still names its process id.
TEST_F(ClientTest, QuickExitIsLoggedWithTheChildsId) {
  ClientConfig c = config(script("quick", "exit 3"));
  auto out = std::make_shared<logging::StringWriter>();
  c.Logger = logging::Logger(logging::LoggerOptions{.Name = "host", .Output = out});
  auto client = Client::New(std::move(c));
  EXPECT_FALSE(client->Start().ok());
  // A failed start keeps the runner, so the process id can still be asked for.
  ASSERT_NE(client->Runner(), nullptr);
  EXPECT_THAT(out->Take(), HasSubstr("plugin process exited: plugin=" + dir_ + "/quick id=" +
                                     std::to_string(client->Runner()->Pid())));
}

}  // namespace
}  // namespace plugin
