/*
 * Tests buildLogger through its environment variables, reading the results from an in-memory
 * fallback writer or from a log file in a temporary directory. The fixture clears both variables
 * around each test, because the environment is shared by the whole process.
 */
#include "rpcapi/logger.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace rpcapi {
namespace {

namespace fs = std::filesystem;

class BuildLoggerTest : public ::testing::Test {
 protected:
  // Variables inherited from the shell that runs the tests would change the defaults, so they are
  // cleared here as well as in TearDown.
  void SetUp() override {
    unsetenv("ZV_POLICY_LOG_LEVEL");
    unsetenv("ZV_POLICY_LOG_FILE");
    // mkdtemp replaces the X characters in place, so this must be a writable array and not a
    // pointer to a literal.
    char tmpl[] = "/tmp/zv-rpcapi-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override {
    unsetenv("ZV_POLICY_LOG_LEVEL");
    unsetenv("ZV_POLICY_LOG_FILE");
    fs::remove_all(dir_);
  }
  std::string read(const std::string& path) {
    std::ifstream in(path);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }

  std::shared_ptr<logging::StringWriter> fallback_ = std::make_shared<logging::StringWriter>();
  std::string dir_;
};

TEST_F(BuildLoggerTest, LevelFromEnvironment) {
  struct Case {
    const char* value;  // nullptr: unset
    logging::Level level;
    bool complaint;
  };
  // " Debug\t" shows that case and surrounding blanks are ignored. "verbose" is no level, so it
  // falls back to Error with a complaint, while "off" is a real level and gives none.
  const Case cases[] = {
      {nullptr, logging::Level::Error, false},  {"", logging::Level::Error, false},
      {" Debug\t", logging::Level::Debug, false}, {"TRACE", logging::Level::Trace, false},
      {"verbose", logging::Level::Error, true},   {"off", logging::Level::Off, false},
  };
  for (const auto& c : cases) {
    if (c.value) setenv("ZV_POLICY_LOG_LEVEL", c.value, 1);
    else unsetenv("ZV_POLICY_LOG_LEVEL");
    logging::Logger logger = buildLogger(fallback_);
    EXPECT_EQ(logger.GetLevel(), c.level) << (c.value ? c.value : "unset");
    EXPECT_EQ(logger.Name(), "zvpolicy-plugin");
    // Take must also empty the writer, or the complaint about "verbose" would still be there for
    // the "off" row.
    const std::string out = fallback_->Take();
    if (c.complaint) {
      EXPECT_NE(out.find(R"("@level":"error","@message":"unrecognized log level, defaulting to error")"),
                std::string::npos)
          << out;
      EXPECT_NE(out.find(R"("env":"ZV_POLICY_LOG_LEVEL","value":"verbose"})"), std::string::npos) << out;
    } else {
      EXPECT_EQ(out, "");
    }
  }
}

TEST_F(BuildLoggerTest, FileIsCreatedPrivateAndAppendedAsText) {
  const std::string path = dir_ + "/plugin.log";
  setenv("ZV_POLICY_LOG_FILE", path.c_str(), 1);
  setenv("ZV_POLICY_LOG_LEVEL", "info", 1);
  // Two separate loggers open the same path, so finding both lines below proves that the second
  // appended and did not truncate.
  buildLogger(fallback_).Info("first", "n", 1);
  buildLogger(fallback_).Info("second");
  EXPECT_EQ(fallback_->Take(), "");

  struct stat st{};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  const std::string text = read(path);
  // The text before the first space is the varying timestamp, so the comparison starts at that
  // space.
  const auto firstLine = text.substr(0, text.find('\n'));
  EXPECT_EQ(firstLine.substr(firstLine.find(' ')), " [INFO]  zvpolicy-plugin: first: n=1");
  EXPECT_NE(text.find("zvpolicy-plugin: second\n"), std::string::npos);
}

TEST_F(BuildLoggerTest, UnopenableFileFallsBackToJSON) {
  // Opening with O_CREAT makes a file but not its parent directory, so the absent "missing"
  // directory makes the open fail.
  setenv("ZV_POLICY_LOG_FILE", (dir_ + "/missing/plugin.log").c_str(), 1);
  logging::Logger logger = buildLogger(fallback_);
  const std::string out = fallback_->Take();
  EXPECT_NE(out.find(R"("@message":"failed to open log file, falling back to stderr relay")"), std::string::npos)
      << out;
  EXPECT_NE(out.find(R"("env":"ZV_POLICY_LOG_FILE","error":"open )" + dir_ +
                     "/missing/plugin.log: No such file or directory\""),
            std::string::npos)
      << out;

  // "off" silences even the start-up complaints.
  setenv("ZV_POLICY_LOG_LEVEL", "off", 1);
  // The log file variable still names the unopenable path, so the complaint is raised again and
  // only the level holds it back.
  buildLogger(fallback_);
  EXPECT_EQ(fallback_->Take(), "");
}

}  // namespace
}  // namespace rpcapi
