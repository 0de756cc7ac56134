/*
 * Checks how the log level and log file variables shape what the plugin writes. The runs pass no
 * cookie, so the process ends by itself with code 1 after its start-up logging, and the fixed
 * cookie message closes standard error. The tests separate that message from the log lines and
 * remove the time, the one part that changes between runs.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "tests/cli/process.h"

namespace e2e {
namespace {

namespace fs = std::filesystem;

// Without the cookie the plugin logs "plugin starting" and stops at the cookie check.
const std::string kNotAPlugin =
    "This binary is a plugin. These are not meant to be executed directly.\n"
    "Please execute the program that consumes these plugins, which will\n"
    "load any plugins automatically\n";

// A final newline adds no empty element and empty text gives an empty vector, which is what the
// rows without log lines compare against.
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

// Drops the timestamp member so that a JSON line can be compared whole.
std::string withoutTimestamp(std::string line) {
  auto pos = line.find(",\"@timestamp\":\"");
  if (pos == std::string::npos) return line;
  // 15 is the length of the searched text, so the search for the closing quote starts at the first
  // character of the value. The leading comma goes as well, leaving valid JSON.
  auto end = line.find('"', pos + 15);
  return line.erase(pos, end + 1 - pos);
}

// Gives each test its own directory, so a log file from one test cannot add lines to another.
class LogEnvTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/zv-e2e-log-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string dir_;
};

TEST_F(LogEnvTest, LevelFromEnvironment) {
  struct Case {
    const char* label;
    std::map<std::string, std::string> env;
    std::vector<std::string> logLines;  // JSON lines before the cookie message
  };
  const std::string starting =
      R"({"@level":"info","@message":"plugin starting","@module":"zvpolicy-plugin","protocol":1,"version":"0.2.0"})";
  // "plugin starting" is logged at info, so it is missing at the default level and after the
  // fall-back from "loud". With "off", even the failure to open the log file stays silent.
  const std::vector<Case> cases = {
      {"default is error", {}, {}},
      {"blanks and case", {{"ZV_POLICY_LOG_LEVEL", "  Debug "}}, {starting}},
      {"unknown word",
       {{"ZV_POLICY_LOG_LEVEL", "loud"}},
       {R"({"@level":"error","@message":"unrecognized log level, defaulting to error","@module":"zvpolicy-plugin","env":"ZV_POLICY_LOG_LEVEL","value":"loud"})"}},
      {"off silences the fall-back line too",
       {{"ZV_POLICY_LOG_LEVEL", "off"}, {"ZV_POLICY_LOG_FILE", "/nonexistent-dir/x.log"}},
       {}},
  };
  for (const auto& c : cases) {
    Outcome o = RunPlugin({"rpcapi"}, c.env);
    EXPECT_EQ(o.exitCode, 1) << c.label;
    // Must stop the test if it fails, since the subtraction below would wrap around on shorter
    // text.
    ASSERT_GE(o.err.size(), kNotAPlugin.size()) << c.label;
    EXPECT_EQ(o.err.substr(o.err.size() - kNotAPlugin.size()), kNotAPlugin) << c.label;
    std::vector<std::string> got;
    for (const auto& l : lines(o.err.substr(0, o.err.size() - kNotAPlugin.size()))) got.push_back(withoutTimestamp(l));
    EXPECT_EQ(got, c.logLines) << c.label;
  }
}

TEST_F(LogEnvTest, MissingDirectoryFallsBackToJSONOnStderr) {
  const std::string path = dir_ + "/missing/plugin.log";
  Outcome o = RunPlugin({"rpcapi"}, {{"ZV_POLICY_LOG_LEVEL", "info"}, {"ZV_POLICY_LOG_FILE", path}});
  auto got = lines(o.err);
  // Both lines are indexed below. The fall-back error has to come first, before the ordinary
  // start-up line.
  ASSERT_GE(got.size(), 2u) << o.err;
  EXPECT_EQ(withoutTimestamp(got[0]),
            R"({"@level":"error","@message":"failed to open log file, falling back to stderr relay","@module":"zvpolicy-plugin","env":"ZV_POLICY_LOG_FILE","error":"open )" +
                path + R"(: No such file or directory"})");
  EXPECT_NE(got[1].find(R"("@message":"plugin starting")"), std::string::npos);
}

TEST_F(LogEnvTest, FileGetsTextLinesAppendedWithMode0600) {
  const std::string path = dir_ + "/plugin.log";
  // Two runs on one path show that the second appends: truncating would leave one line instead of
  // two.
  for (int i = 0; i < 2; ++i) {
    Outcome o = RunPlugin({"rpcapi"}, {{"ZV_POLICY_LOG_LEVEL", "info"}, {"ZV_POLICY_LOG_FILE", path}});
    // With a usable file, no log line may reach standard error.
    EXPECT_EQ(o.err, kNotAPlugin);
  }
  struct stat st{};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  // The mask drops the file type bits; 0600 lets only the owner read and write.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  std::stringstream text;
  text << std::ifstream(path).rdbuf();
  auto got = lines(text.str());
  ASSERT_EQ(got.size(), 2u) << text.str();
  for (const auto& l : got) {
    // 2024-05-01T13:04:05.123+0200 [INFO]  zvpolicy-plugin: plugin starting: version=0.2.0 protocol=1
    ASSERT_GT(l.find(' '), 0u);
    // Compares from the first space on, which skips the timestamp.
    EXPECT_EQ(l.substr(l.find(' ')), " [INFO]  zvpolicy-plugin: plugin starting: version=0.2.0 protocol=1");
  }
}

}  // namespace
}  // namespace e2e
