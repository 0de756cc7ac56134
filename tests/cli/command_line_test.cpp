/*
 * Runs the plugin binary as a separate process and checks its exit code and both output streams.
 * RunPlugin serves commands that finish by themselves, while Child is used for the server, which
 * has to be read from and signalled while it runs. Tests that touch the file system work in a new
 * temporary directory, handed to the process through its environment.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "rpcapi/version.h"
#include "tests/cli/process.h"

namespace e2e {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Compared byte for byte, including the blank line at the end.
const std::string kBasicHelp =
    "Usage: zvpolicy-plugin [--version] [--help] <command> [<args>]\n\n"
    "Available commands are:\n"
    "    rpcapi    rpcapi executes Aegix as an RPC API server\n\n";
const std::string kCommandHelp = "rpcapi executes Aegix as an RPC API server\n";

TEST(CommandLine, ArgumentsTable) {
  struct Case {
    const char* label;
    std::vector<std::string> args;
    int code;
    std::string err;
  };
  // Help and version text is expected on standard error, with standard output empty in every row.
  // Asking for help exits with 0, but the same text shown for a missing or unknown command exits
  // with 127. After "--", the word rpcapi no longer counts as a command.
  const std::vector<Case> cases = {
      {"no arguments", {}, 127, kBasicHelp},
      {"unknown command", {"serve"}, 127, kBasicHelp},
      {"version", {"--version"}, 0, "0.2.0\n"},
      {"version before the command", {"-version", "rpcapi"}, 0, "0.2.0\n"},
      {"help", {"-h"}, 0, kBasicHelp},
      {"command help", {"rpcapi", "-h"}, 0, kCommandHelp},
      {"double dash hides the command", {"--", "rpcapi"}, 127, kBasicHelp},
      {"flags before the command", {"-debug", "rpcapi"}, 1,
       "Invalid flags before the subcommand. If these flags are for\n"
       "the subcommand, please put them after the subcommand.\n\n" +
           kCommandHelp},
      {"both autocomplete flags", {"-autocomplete-install", "-autocomplete-uninstall"}, 1,
       "Either the autocomplete install or uninstall flag may be specified, but not both.\n"},
  };
  for (const auto& c : cases) {
    Outcome o = RunPlugin(c.args, {});
    EXPECT_EQ(o.exitCode, c.code) << c.label;
    EXPECT_EQ(o.err, c.err) << c.label;
    EXPECT_EQ(o.out, "") << c.label;
  }
}

TEST(CommandLine, CompletionRequest) {
  // COMP_POINT is the cursor position within COMP_LINE; 18 is the full length of "zvpolicy-plugin
  // rp", so the last word is completed. The answer goes to standard output, where the shell reads
  // it.
  Outcome o = RunPlugin({}, {{"COMP_LINE", "zvpolicy-plugin rp"}, {"COMP_POINT", "18"}});
  EXPECT_EQ(o.exitCode, 0);
  EXPECT_EQ(o.out, "rpcapi\n");
  EXPECT_EQ(o.err, "");

  // Even with a command on the line, a completion request runs nothing.
  o = RunPlugin({"rpcapi"}, {{"COMP_LINE", "zvpolicy-plugin -v"}, {"COMP_POINT", "bogus"}});
  EXPECT_EQ(o.exitCode, 0);
  EXPECT_EQ(o.out, "-version\n");
}

TEST(CommandLine, AutocompleteInstallWritesThisExecutable) {
  // mkdtemp replaces the X characters in place, so this has to be a writable array and not a
  // pointer to a literal.
  char tmpl[] = "/tmp/zv-e2e-home-XXXXXX";
  ASSERT_NE(::mkdtemp(tmpl), nullptr);
  const std::string home = tmpl;
  std::ofstream(home + "/.bashrc") << "# rc\n";

  // HOME points at the temporary directory, so the .bashrc of whoever runs the test is left alone.
  Outcome o = RunPlugin({"-autocomplete-install"}, {{"HOME", home}});
  EXPECT_EQ(o.exitCode, 0) << o.err;
  std::stringstream rc;
  rc << std::ifstream(home + "/.bashrc").rdbuf();
  // The installed line names the resolved path, so the expected one needs its symbolic links
  // resolved too.
  const std::string binary = fs::canonical(ZV_PLUGIN_BINARY).string();
  EXPECT_EQ(rc.str(), "# rc\ncomplete -C " + binary + " zvpolicy-plugin\n");

  // A second install must fail instead of adding a duplicate line; the double-dash spelling also
  // shows that both forms reach the same flag.
  o = RunPlugin({"--autocomplete-install"}, {{"HOME", home}});
  EXPECT_EQ(o.exitCode, 1);
  EXPECT_EQ(o.err, "already installed in " + home + "/.bashrc\n");

  o = RunPlugin({"-autocomplete-uninstall"}, {{"HOME", home}});
  EXPECT_EQ(o.exitCode, 0) << o.err;
  // Empties the buffer, or the text read after the install would remain in front of the new text.
  rc.str("");
  rc << std::ifstream(home + "/.bashrc").rdbuf();
  // Uninstalling must take out just the added line and leave the user's own content.
  EXPECT_EQ(rc.str(), "# rc\n");
  fs::remove_all(home);
}

TEST(CommandLine, TracingStartUp) {
  // A bad exporter setting is reported ahead of the version but does not change the exit code.
  Outcome o = RunPlugin({"--version"}, {{"OTEL_TRACES_EXPORTER", "zipkin"}});
  EXPECT_EQ(o.exitCode, 0);
  EXPECT_EQ(o.err,
            "failed to initialize tracing: create span exporter: unsupported OTEL_TRACES_EXPORTER value "
            "\"zipkin\"\n0.2.0\n");

  // No span was made, so the unreachable default collector is never asked.
  o = RunPlugin({"--version"}, {{"OTEL_TRACES_EXPORTER", "otlp"}});
  EXPECT_EQ(o.exitCode, 0);
  EXPECT_EQ(o.err, "0.2.0\n");

  // A malformed setting costs one line and its default; a secret header value is never shown.
  o = RunPlugin({"--version"}, {{"OTEL_TRACES_EXPORTER", "otlp"},
                                {"OTEL_BSP_MAX_QUEUE_SIZE", "many"},
                                {"OTEL_EXPORTER_OTLP_HEADERS", "authorization=Bearer%20s3cret,=x"}});
  EXPECT_EQ(o.exitCode, 0);
  EXPECT_EQ(o.err,
            "tracing: ignoring OTEL_EXPORTER_OTLP_HEADERS: member 2 is not of the form key=value\n"
            "tracing: ignoring OTEL_BSP_MAX_QUEUE_SIZE=\"many\": not a positive integer; using 2048\n0.2.0\n");

  // Adds nothing to standard error; standard output is not checked here.
  o = RunPlugin({"--version"}, {{"OTEL_TRACES_EXPORTER", "console"}});
  EXPECT_EQ(o.exitCode, 0);
  EXPECT_EQ(o.err, "0.2.0\n");
}

// The command starts the plugin whatever arguments follow it; the logger keeps
// writing to the original standard error after the streams are redirected.
TEST(CommandLine, RpcapiStartsThePluginAndLogsAfterRedirection) {
  char tmpl[] = "/tmp/zv-e2e-sock-XXXXXX";
  ASSERT_NE(::mkdtemp(tmpl), nullptr);
  {
    Child child({"rpcapi", "ignored", "--also-ignored"},
                {{rpcapi::kCookieKey, rpcapi::kCookieValue},
                 {"PLUGIN_PROTOCOL_VERSIONS", "1"},
                 {"PLUGIN_UNIX_SOCKET_DIR", tmpl},
                 {"ZV_POLICY_LOG_LEVEL", "trace"}});
    const std::string line = child.ReadStdoutLine(20s);
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    // The socket's name after "/plugin" is left open because it may vary.
    EXPECT_EQ(line.rfind(std::string("1|1|unix|") + tmpl + "/plugin", 0), 0u) << line;
    EXPECT_EQ(line.substr(line.size() - 6), "|grpc|");

    // The watcher is in place before the line is written, so signal at once.
    child.Signal(SIGINT);
    const std::string err = child.WaitStderr("plugin received interrupt signal, ignoring", 20s);
    EXPECT_NE(err.find(R"("@message":"plugin starting")"), std::string::npos) << err;
    EXPECT_NE(err.find(R"("@message":"plugin received interrupt signal, ignoring")"), std::string::npos) << err;
    // Signal 0 delivers nothing and only asks whether the process exists.
    EXPECT_EQ(::kill(child.pid(), 0), 0) << "the interrupt must not stop the plugin";
  }
  fs::remove_all(tmpl);
}

}  // namespace
}  // namespace e2e
