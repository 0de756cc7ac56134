// End-to-end tests of function plugins: the example plugin and misbehaving
// plugins started as real child processes, listed, called from expressions,
// and stopped; no test leaves a process behind.
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <grpcpp/server.h>
#include <grpcpp/server_builder.h>
#include <gtest/gtest.h>

#include "common/text_tail.h"
#include "grpctracing/call_context.h"
#include "plugin/client/testing/processes.h"
#include "policy/plugins/bind.h"
#include "policy/plugins/client/plugin_client.h"
#include "qcf/eval_context.h"
#include "qcf/qcfsyntax/parser.h"
#include "value/value.h"

namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

using plugin::testing::LiveChildren;

// Generous bounds: they only keep a broken build from hanging the test.
constexpr auto kWait = 30s;

// Polls `done` until it holds or kWait has passed.
template <typename P>
bool eventually(P done) {
  // The steady clock is unaffected by changes to the system time. The condition is tested before
  // the clock, so one that already holds returns at once, and each sleep is followed by another
  // test before giving up.
  const auto limit = std::chrono::steady_clock::now() + kWait;
  while (!done()) {
    if (std::chrono::steady_clock::now() > limit) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

// Each test gets its own directory for scripts and notes, so notes from one test cannot satisfy
// another. A test must have its plugins stopped by the time it returns, since the destructor looks
// for live children.
class FunctionPluginTest : public ::testing::Test {
 protected:
  FunctionPluginTest() {
    // mkdtemp overwrites the six X's in place with the name it chose, so it needs a writable
    // string.
    std::string tmpl = (std::filesystem::temp_directory_path() / "zv-fplugin-XXXXXX").string();
    dir_ = mkdtemp(tmpl.data());
  }
  // Runs after the test's local variables, clients included, have been destroyed. The check is an
  // EXPECT because gtest's fatal assertions cannot be used in a destructor.
  ~FunctionPluginTest() override {
    std::filesystem::remove_all(dir_);
    EXPECT_THAT(LiveChildren(), ::testing::IsEmpty()) << "a plugin process was left behind";
  }

  // A wrapper script that starts the misbehaving plugin in `mode`.
  std::string misbehaving(const std::string& mode) {
    // The variables are set for this one command, so plugins in different modes can run in one
    // test without touching the test's environment. `exec` replaces the shell with the plugin: the
    // process that the client started is then the plugin itself, with no shell in between.
    return script(mode, "ZV_TEST_FPLUGIN_MODE=" + mode + " ZV_TEST_FPLUGIN_NOTES=" + notesPath() +
                            " exec " ZV_MISBEHAVING_PLUGIN_PATH);
  }
  // What the misbehaving plugin noted so far.
  std::string notesPath() const { return dir_ + "/notes"; }
  // Reopens the file on each poll because the plugin appends to it from another process. A file
  // that does not exist yet simply yields no lines. Whole lines are compared, and one match is
  // enough, however old it is.
  bool waitForNote(const std::string& line) {
    return eventually([&] {
      std::ifstream in(notesPath());
      for (std::string got; std::getline(in, got);) {
        if (got == line) return true;
      }
      return false;
    });
  }

  std::string script(const std::string& name, const std::string& body) {
    const std::string path = dir_ + "/" + name;
    // The temporary stream is flushed and closed at the end of this statement, so the script is
    // complete before anyone can start it.
    std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
    // A newly written file has no execute permission. Without this step, starting the script fails
    // with "Permission denied", as the "plain" case of ConnectionAndSetupFailures shows.
    chmod(path.c_str(), 0755);
    return path;
  }

  // Returns the client even when errors were reported, because a fatal assertion cannot be used in
  // a function that returns a value. Callers check for null before using the result.
  std::shared_ptr<plugins::PluginClient> setup(const std::string& name, const std::string& path) {
    auto [client, diags] = plugins::Setup(ctx_, name, path, log_);
    EXPECT_FALSE(diags.HasErrors()) << diags.Error();
    return client;
  }

  // The single diagnostic of a failed Setup as "summary | detail".
  std::string setupFailure(const std::string& name, const std::string& path) {
    auto [client, diags] = plugins::Setup(ctx_, name, path, log_);
    EXPECT_EQ(client, nullptr);
    // With any other count the text cannot match what the caller expects, so the test fails and
    // prints all the diagnostics instead of indexing an empty list.
    if (diags.size() != 1) return "diagnostics: " + diags.Error();
    return diags[0]->Summary + " | " + diags[0]->Detail;
  }

  // Has no deadline and cannot be cancelled by a test. Tests that need either one derive or create
  // a context of their own.
  common::Context ctx_ = common::Context::Background();
  // Must stay above log_, whose initializer copies this pointer; members are initialized in the
  // order of their declaration.
  std::shared_ptr<logging::StringWriter> logOut_ = std::make_shared<logging::StringWriter>();
  plugins::ClientLogOptions log_{.Output = logOut_, .JSONFormat = false};
  std::string dir_;
};

TEST_F(FunctionPluginTest, ExampleListsItsFunctions) {
  auto netver = setup("netver", ZV_NETVER_PLUGIN_PATH);
  ASSERT_NE(netver, nullptr);
  auto [functions, diags] = netver->ListFunctions(ctx_);
  EXPECT_FALSE(diags.HasErrors()) << diags.Error();
  ASSERT_EQ(functions.size(), 3u);
  const plugins::Function& contains = functions.at("cidr_contains");
  EXPECT_EQ(contains.Description, "Whether the IP address lies in the CIDR block (IPv4 or IPv6).");
  ASSERT_EQ(contains.Params.size(), 2u);
  EXPECT_EQ(contains.Params[1].name, "address");
  EXPECT_TRUE(contains.Params[1].type.Equals(value::Type::String()));
  EXPECT_TRUE(contains.ReturnType.Equals(value::Type::Bool()));
  const plugins::Function& max = functions.at("semver_max");
  // semver_max takes variadic arguments alone, so the list of fixed parameters is empty and
  // VarParam describes the arguments.
  EXPECT_TRUE(max.Params.empty());
  ASSERT_TRUE(max.VarParam.has_value());
  EXPECT_TRUE(max.ReturnType.Equals(value::Type::String()));
  netver->Stop();
}

// Expressions calling plugin::netver::* the way policies do.
TEST_F(FunctionPluginTest, PoliciesCallTheExampleThroughTheFunctionTable) {
  auto netver = setup("netver", ZV_NETVER_PLUGIN_PATH);
  ASSERT_NE(netver, nullptr);
  auto [functions, listDiags] = netver->ListFunctions(ctx_);
  qcf::EvalContext evalCtx;
  // Creates the table that the loop below inserts into.
  evalCtx.Functions.emplace();
  for (const auto& [name, fn] : functions) {
    // The table key carries the namespace while the bound call uses the plugin's own name:
    // "plugin::netver::cidr_contains" calls "cidr_contains".
    evalCtx.Functions->emplace("plugin::netver::" + name, plugins::BindFunction(netver, ctx_, name, fn));
  }
  struct Case {
    std::string expr;
    std::string want;  // GoString of the value, or the error detail
  };
  // The cases sit at the edges of the rules. An address of the other IP family is False, not an
  // error. 1.10.0 is above 1.9.3 because 10 and 9 compare as numbers. A leading "v" is accepted,
  // and rc.1 sorts before its release, giving -1. For semver_max the minor version 10 beats 9
  // before the pre-release part counts. A /33 prefix exceeds the 32 bits of an IPv4 address.
  const std::vector<Case> cases = {
      {R"(plugin::netver::cidr_contains("10.0.0.0/8", "10.20.30.40"))", "value.True"},
      {R"(plugin::netver::cidr_contains("10.0.0.0/8", "192.168.0.1"))", "value.False"},
      {R"(plugin::netver::cidr_contains("2001:db8::/32", "2001:db8:1::1"))", "value.True"},
      {R"(plugin::netver::cidr_contains("10.0.0.0/8", "2001:db8::1"))", "value.False"},
      {R"(plugin::netver::semver_compare("1.10.0", "1.9.3"))", "value.NumberVal(1)"},
      {R"(plugin::netver::semver_compare("v2.0.0-rc.1", "2.0.0"))", "value.NumberVal(-1)"},
      {R"(plugin::netver::semver_max("1.2.0", "1.10.0-rc.1", "1.9.9"))", R"(value.StringVal("1.10.0-rc.1"))"},
      {R"(plugin::netver::cidr_contains("10.0.0.0/33", "10.0.0.1"))", "error: invalid prefix length"},
      {R"(plugin::netver::semver_compare("1.2.3", "one"))", "error: "},
      {R"(plugin::netver::cidr_contains("10.0.0.0/8", "10.0.0.1", "extra"))", "error: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expr);
    auto [node, parseDiags] = qcfsyntax::ParseExpression(c.expr, "policy.qcf", qcf::Pos{1, 1, 0});
    ASSERT_FALSE(parseDiags.HasErrors()) << parseDiags.Error();
    auto [v, diags] = node->Value(&evalCtx);
    if (c.want.starts_with("error: ")) {
      ASSERT_TRUE(diags.HasErrors());
      // The prefix "error: " has seven characters, so the rest is the text to look for. A case
      // with nothing after the prefix accepts any detail and only requires that the call fails.
      EXPECT_THAT(diags[0]->Detail, HasSubstr(c.want.substr(7)));
    } else {
      EXPECT_FALSE(diags.HasErrors()) << diags.Error();
      EXPECT_EQ(v.GoString(), c.want);
    }
  }
  netver->Stop();
}

TEST_F(FunctionPluginTest, ConcurrentCallsShareTheConnection) {
  auto netver = setup("netver", ZV_NETVER_PLUGIN_PATH);
  ASSERT_NE(netver, nullptr);
  const value::Type str = value::Type::String();
  const std::vector<value::Type> params = {str, str};
  std::vector<std::future<std::string>> calls;
  for (int i = 0; i < 16; ++i) {
    calls.push_back(std::async(std::launch::async, [&, i] {
      const std::vector<value::Value> args = {value::StringVal("10.0.0.0/8"),
                                              value::StringVal(i % 2 ? "10.0.0.1" : "11.0.0.1")};
      auto r = netver->ExecuteFunction(ctx_, "cidr_contains", value::Type::Bool(), params, std::nullopt, args);
      // A failure comes back as its message, which equals neither expected value and so appears in
      // the comparison on the test's thread.
      return r.ok() ? r->GoString() : r.status().message();
    }));
  }
  for (int i = 0; i < 16; ++i) EXPECT_EQ(calls[i].get(), i % 2 ? "value.True" : "value.False") << i;
  // A surplus argument without a variadic parameter never reaches the plugin.
  const std::vector<value::Value> three = {value::StringVal("a"), value::StringVal("b"), value::StringVal("c")};
  EXPECT_EQ(netver->ExecuteFunction(ctx_, "cidr_contains", value::Type::Bool(), params, std::nullopt, three)
                .status()
                .message(),
            "too many arguments");
  netver->Stop();
}

TEST_F(FunctionPluginTest, ConnectionAndSetupFailures) {
  const std::string plain = dir_ + "/plain";
  // Written without script(), so the file exists but may not be executed.
  std::ofstream(plain) << "no program\n";
  struct Case {
    std::string name;
    std::string path;
    std::string want;
  };
  // The cases fail at successive stages. The first two never become a process. "early" and
  // "wrongcookie" start but exit before a connection is made, so their standard error is quoted.
  // "setup" connects and then refuses the Setup call, which is why its summary reads "Plugin setup
  // error" and its detail carries the RPC status.
  const std::vector<Case> cases = {
      {"missing", dir_ + "/absent",
       "Plugin connection error | Error connecting to plugin \"missing\": failed to create client: fork/exec " + dir_ +
           "/absent: No such file or directory."},
      {"plain", plain,
       "Plugin connection error | Error connecting to plugin \"plain\": failed to create client: fork/exec " + plain +
           ": Permission denied."},
      {"early", script("early", "echo 'cannot start: no config' >&2; exit 1"),
       "Plugin connection error | Error connecting to plugin \"early\": failed to create client: plugin exited before "
       "we could connect.\n\nThe plugin wrote the following to stderr, please include it in any bug reports "
       "filed:\n\ncannot start: no config\n"},
      // A plugin started with the policy plugin's cookie refuses to run.
      {"wrongcookie", script("wrongcookie", "ZV_POLICY_PLUGIN=7A3F9C2E5B1D exec " ZV_NETVER_PLUGIN_PATH),
       "Plugin connection error | Error connecting to plugin \"wrongcookie\": failed to create client: plugin exited "
       "before we could connect.\n\nThe plugin wrote the following to stderr, please include it in any bug reports "
       "filed:\n\nThis binary is a plugin. These are not meant to be executed directly.\nPlease execute the program "
       "that consumes these plugins, which will\nload any plugins automatically\n"},
      {"setup", misbehaving("setup-error"),
       "Plugin setup error | Error setting up plugin \"setup\": rpc error: code = FailedPrecondition desc = no "
       "licence.\n\nThe plugin wrote the following to stderr, please include it in any bug reports filed:\n\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Only the beginning is compared, so the "setup" case leaves open what follows the heading for
    // standard error.
    EXPECT_THAT(setupFailure(c.name, c.path), StartsWith(c.want));
  }
}

// A plugin that floods its standard error before failing: the diagnostic
// quotes only the end of it.
TEST_F(FunctionPluginTest, LongStandardErrorIsCutToItsEnd) {
  // The script writes 1000000 bytes of flood and the 11 bytes of "last words" with its newline,
  // 1000011 in all. With 934475 dropped, 65536 remain. `head` cuts the flood inside a line: 58823
  // lines of 17 bytes make 999991, and 9 more bytes follow without a newline, so "last words"
  // continues that line. This is why the test compares the end of the text and not a whole line.
  const std::string failure = setupFailure(
      "flood", script("flood", "yes 0123456789abcdef | head -c 1000000 >&2\necho 'last words' >&2\nexit 1"));
  EXPECT_THAT(failure, HasSubstr("please include it in any bug reports filed:\n\n"
                                 "[earlier output dropped: 934475 bytes]\n"));
  EXPECT_THAT(failure, EndsWith("last words\n"));
  // The extra 1024 bytes leave room for the summary, the fixed wording and the note about dropped
  // output.
  EXPECT_LT(failure.size(), common::kTextTailLimit + 1024);
}

// The counterpart of the "wrongcookie" case. There the wrapper sets the variable after the client
// has started it, and the plugin refuses. Here the same value is in the host's environment when
// Setup runs, and the plugin must still start.
TEST_F(FunctionPluginTest, ThePolicyPluginsCookieInTheEnvironmentIsReplaced) {
  setenv("ZV_POLICY_PLUGIN", "7A3F9C2E5B1D", 1);
  auto netver = setup("netver", ZV_NETVER_PLUGIN_PATH);
  // Cleared before the assertion, which may leave the test early, so that later tests in this
  // process do not inherit it.
  unsetenv("ZV_POLICY_PLUGIN");
  ASSERT_NE(netver, nullptr);
  netver->Stop();
}

TEST_F(FunctionPluginTest, MalformedListingsAndCrashes) {
  auto bad = setup("bad", misbehaving("bad-types"));
  ASSERT_NE(bad, nullptr);
  auto [functions, diags] = bad->ListFunctions(ctx_);
  // One malformed function costs only itself: "bad" is left out with a diagnostic while "echo"
  // stays usable.
  EXPECT_EQ(functions.size(), 1u);
  EXPECT_TRUE(functions.contains("echo"));
  ASSERT_EQ(diags.size(), 1u);
  EXPECT_EQ(diags[0]->Summary, "Invalid parameter");
  // Indexes count from zero. Parameter 0 of "bad" is a valid string, and parameter 1 is a list
  // type without its element type.
  EXPECT_THAT(diags[0]->Detail, StartsWith("Invalid parameter at index 1: "));
  bad->Stop();

  auto lister = setup("lister", misbehaving("list-error"));
  ASSERT_NE(lister, nullptr);
  auto [none, listDiags] = lister->ListFunctions(ctx_);
  EXPECT_TRUE(none.empty());
  ASSERT_EQ(listDiags.size(), 1u);
  EXPECT_EQ(listDiags[0]->Summary + " | " + listDiags[0]->Detail,
            "Failed to list functions | rpc error: code = Internal desc = lost the list");
  lister->Stop();

  auto crash = setup("crash", misbehaving("crash"));
  ASSERT_NE(crash, nullptr);
  const std::vector<value::Type> params = {value::Type::String()};
  const std::vector<value::Value> args = {value::StringVal("x")};
  // The plugin exits while it handles this call, so the client gets no answer and reports the lost
  // connection as Unavailable. The text after "desc = " is left open.
  auto r = crash->ExecuteFunction(ctx_, "echo", value::Type::String(), params, std::nullopt, args);
  EXPECT_THAT(r.status().message(), StartsWith("rpc error: code = Unavailable desc = "));
  // Stop is called here on a plugin whose process has already ended by itself.
  crash->Stop();
}

TEST_F(FunctionPluginTest, LogLevelFromTheEnvironment) {
  // Unset: only errors are logged.
  auto quiet = setup("quiet", ZV_NETVER_PLUGIN_PATH);
  ASSERT_NE(quiet, nullptr);
  quiet->Stop();
  EXPECT_THAT(logOut_->Take(), Not(HasSubstr("starting plugin")));

  // The variable's name ends in the name passed to setup, so it selects the level for "chatty" and
  // not for other plugins.
  setenv("ZV_POLICY_LOG_LEVEL_chatty", "debug", 1);
  auto chatty = setup("chatty", ZV_NETVER_PLUGIN_PATH);
  unsetenv("ZV_POLICY_LOG_LEVEL_chatty");
  ASSERT_NE(chatty, nullptr);
  chatty->Stop();
  const std::string log = logOut_->Take();
  EXPECT_THAT(log, HasSubstr("[DEBUG] plugin.chatty: starting plugin"));
  EXPECT_THAT(log, HasSubstr("[DEBUG] plugin.chatty: using plugin: version=1"));
}

// A function call the plugin never answers ends at the deadline of the
// caller's context, or the default one when it has none.
TEST_F(FunctionPluginTest, ACallThatIsNeverAnsweredEndsAtTheDeadline) {
  auto hung = setup("hung", misbehaving("hang"));
  ASSERT_NE(hung, nullptr);
  const std::vector<value::Type> params = {value::Type::String()};
  // The argument picks the plugin's behaviour in "hang" mode: "deadline" is answered at once with
  // the time left, and anything else waits for cancellation.
  const auto call = [&](const common::Context& ctx, const char* arg) {
    const std::vector<value::Value> args = {value::StringVal(arg)};
    return hung->ExecuteFunction(ctx, "echo", value::Type::String(), params, std::nullopt, args);
  };
  auto r = call(ctx_.WithTimeout(1s), "x");
  EXPECT_THAT(r.status().message(), StartsWith("rpc error: code = DeadlineExceeded desc = "));
  // The error above shows only that the client stopped waiting. The note is written by the plugin,
  // so it proves that the deadline ended the call on that side too.
  EXPECT_TRUE(waitForNote("cancelled")) << "the plugin's side of the call was never ended";

  // Without a deadline the plugin sees the default one (whole seconds left).
  auto left = call(ctx_, "deadline");
  ASSERT_TRUE(left.ok()) << left.status().message();
  const std::string text = left->AsString();
  // Must be fatal and come before std::stol, which throws on text without a number.
  ASSERT_NE(text, "none") << "the call had no deadline";
  const long seconds = std::stol(text);
  const long timeout = std::chrono::duration_cast<std::chrono::seconds>(plugins::kCallTimeout).count();
  // The plugin rounds down to whole seconds and some time passes before it looks: with a timeout
  // of 600 seconds, 599.9 left would read as 599. The 60 seconds of slack allow for a slow
  // machine, while more than the timeout itself would be wrong.
  EXPECT_GE(seconds, timeout - 60);
  EXPECT_LE(seconds, timeout);
  hung->Stop();
}

// A service whose ExecuteFunction calls the hung plugin for the call it
// serves, the way an evaluation does, and hands the outcome to the test.
struct Relay final : public protocol::Plugin::Service {
  // WithIncomingCall ties the plugin call to the call being served; with the plain background
  // context, cancelling the served call would not reach the plugin. The handler returns OK
  // whatever happened, because the outcome travels through the promise. A promise can be set once,
  // so one Relay can serve one call.
  grpc::Status ExecuteFunction(grpc::ServerContext* sc, const protocol::ExecuteFunctionRequest*,
                               protocol::ExecuteFunctionResponse*) override {
    const std::vector<value::Type> params = {value::Type::String()};
    const std::vector<value::Value> args = {value::StringVal("x")};
    auto r = plugin->ExecuteFunction(grpctracing::WithIncomingCall(common::Context::Background(), sc), "echo",
                                     value::Type::String(), params, std::nullopt, args);
    outcome.set_value(r.status());
    return grpc::Status::OK;
  }

  // Must be set before the server starts, because the handler uses it without a check.
  std::shared_ptr<plugins::PluginClient> plugin;
  // Carries the status from the server's thread to the test's thread.
  std::promise<common::Status> outcome;
};

TEST_F(FunctionPluginTest, CancellingTheServedCallEndsItsPluginCalls) {
  Relay relay;
  relay.plugin = setup("hung", misbehaving("hang"));
  ASSERT_NE(relay.plugin, nullptr);
  grpc::ServerBuilder builder;
  builder.RegisterService(&relay);
  // No listening port is added; the stub reaches the server through the in-process channel.
  std::unique_ptr<grpc::Server> server = builder.BuildAndStart();
  auto stub = protocol::Plugin::NewStub(server->InProcessChannel(grpc::ChannelArguments()));

  grpc::ClientContext served;  // no deadline: only the cancellation can end the plugin call early
  protocol::ExecuteFunctionResponse response;
  // The stub's call blocks until it ends, so it runs on another thread while this one waits for
  // the note and cancels.
  auto done = std::async(std::launch::async, [&] { return stub->ExecuteFunction(&served, {}, &response); });
  // Cancelling before the plugin has been reached could end the served call without any plugin
  // call to cancel, and the test would prove nothing.
  ASSERT_TRUE(waitForNote("hanging"));
  served.TryCancel();
  EXPECT_EQ(done.get().error_code(), grpc::StatusCode::CANCELLED);
  auto outcome = relay.outcome.get_future();
  // The caller sees CANCELLED without waiting for the handler, so the relay's own outcome may come
  // later. The wait is bounded because get() would block for as long as the plugin call hung.
  ASSERT_EQ(outcome.wait_for(kWait), std::future_status::ready);
  EXPECT_THAT(outcome.get().message(), StartsWith("rpc error: code = Canceled desc = "));
  EXPECT_TRUE(waitForNote("cancelled")) << "the plugin call outlived the served call";
  // The server goes first because its handler uses the plugin. Calls still running at the deadline
  // are cancelled.
  server->Shutdown(std::chrono::system_clock::now() + kWait);
  relay.plugin->Stop();
}

TEST_F(FunctionPluginTest, CancellingTheContextEndsThePlugin) {
  auto [ctx, cancel] = common::Context::Background().WithCancel();
  // Calls plugins::Setup directly because the setup() helper passes ctx_, which cannot be
  // cancelled.
  auto [netver, diags] = plugins::Setup(ctx, "netver", ZV_NETVER_PLUGIN_PATH, log_);
  ASSERT_NE(netver, nullptr) << diags.Error();
  cancel();
  const std::vector<value::Type> params = {value::Type::String(), value::Type::String()};
  const std::vector<value::Value> args = {value::StringVal("10.0.0.0/8"), value::StringVal("10.0.0.1")};
  // The child is gone, so calls fail rather than hang.
  for (int i = 0; i < 100 && LiveChildren().size() > 0; ++i) std::this_thread::sleep_for(20ms);
  // The call uses ctx_, which is still live, so its failure has to come from the plugin being gone
  // and not from a cancelled context.
  EXPECT_FALSE(netver->ExecuteFunction(ctx_, "cidr_contains", value::Type::Bool(), params, std::nullopt, args).ok());
  netver->Stop();
}

}  // namespace
