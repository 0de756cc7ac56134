/*
 * Checks shell completion in two parts: choosing candidates from a line, a cursor position and the
 * known names, and editing shell start-up files on install and uninstall. The file tests share a
 * fixture that gives each test its own temporary home directory. A test writes shell files there,
 * runs the calls on that directory and compares the exact bytes left behind.
 */
#include "cli/autocomplete.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace cli {
namespace {

namespace fs = std::filesystem;

TEST(Completion, Candidates) {
  const std::vector<std::string> commands = {"rpcapi"};
  const std::vector<std::string> flags = {"-autocomplete-install", "-autocomplete-uninstall", "-help",
                                          "-version"};
  struct Case {
    const char* line;
    const char* point;
    std::vector<std::string> want;
  };
  // A point that is empty or no number ("x") gives the same result as a cursor at the end of the
  // line. The program name and its space take 16 bytes, so point 18 in "zvpolicy-plugin rpcapi"
  // leaves "zvpolicy-plugin rp" to complete.
  const std::vector<Case> cases = {
      {"zvpolicy-plugin ", "16", {"rpcapi", "-autocomplete-install", "-autocomplete-uninstall", "-help", "-version"}},
      {"zvpolicy-plugin rp", "18", {"rpcapi"}},
      {"zvpolicy-plugin -h", "18", {"-help"}},
      {"zvpolicy-plugin -auto", "x", {"-autocomplete-install", "-autocomplete-uninstall"}},
      {"zvpolicy-plugin -v rp", "", {"rpcapi"}},
      // cursor in the middle: only the text before it counts
      {"zvpolicy-plugin rpcapi", "18", {"rpcapi"}},
      {"zvpolicy-plugin rpcapi ", "23", {}},
      {"zvpolicy-plugin zz", "18", {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CompletionCandidates(c.line, c.point, commands, flags), c.want) << c.line;
  }
}

class InstallTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp overwrites the X's in place, so this must be a writable array, not a pointer to a
    // literal.
    char tmpl[] = "/tmp/zv-cli-home-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    home_ = tmpl;
  }
  void TearDown() override { fs::remove_all(home_); }

  void write(const std::string& name, const std::string& content) {
    // The temporary stream closes at the end of the statement, so the content is in the file
    // before the next call reads it.
    std::ofstream(home_ + "/" + name) << content;
  }
  std::string read(const std::string& name) {
    std::ifstream in(home_ + "/" + name);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }

  std::string home_;
};

TEST_F(InstallTest, InstallThenUninstallRoundTrip) {
  write(".bashrc", "export A=1\n");
  write(".zshrc", "setopt x");  // no final newline
  ::chmod((home_ + "/.bashrc").c_str(), 0600);

  ASSERT_TRUE(InstallCompletion(home_, "/opt/zv/zvpolicy-plugin", "zvpolicy-plugin").ok());
  EXPECT_EQ(read(".bashrc"), "export A=1\ncomplete -C /opt/zv/zvpolicy-plugin zvpolicy-plugin\n");
  // The missing final newline has to be supplied first, or the added line would be glued to
  // "setopt x".
  EXPECT_EQ(read(".zshrc"),
            "setopt x\nautoload -U +X bashcompinit && bashcompinit\n"
            "complete -C /opt/zv/zvpolicy-plugin zvpolicy-plugin\n");
  struct stat st{};
  ASSERT_EQ(::stat((home_ + "/.bashrc").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // Repeating the install yields one message line per shell file, with no newline after the last.
  common::Status again = InstallCompletion(home_, "/opt/zv/zvpolicy-plugin", "zvpolicy-plugin");
  EXPECT_EQ(again.message(),
            "already installed in " + home_ + "/.bashrc\nalready installed in " + home_ + "/.zshrc");

  ASSERT_TRUE(UninstallCompletion(home_, "/opt/zv/zvpolicy-plugin", "zvpolicy-plugin").ok());
  EXPECT_EQ(read(".bashrc"), "export A=1\n");
  // Uninstall takes out the complete line but leaves the bashcompinit line in place.
  EXPECT_EQ(read(".zshrc"), "setopt x\nautoload -U +X bashcompinit && bashcompinit\n");
  EXPECT_EQ(UninstallCompletion(home_, "/opt/zv/zvpolicy-plugin", "zvpolicy-plugin").message(),
            "not installed in " + home_ + "/.bashrc\nnot installed in " + home_ + "/.zshrc");
}

TEST_F(InstallTest, ZshKeepsExistingCompinitAndPathsAreQuoted) {
  write(".zshrc", "autoload -U +X bashcompinit && bashcompinit\n");
  ASSERT_TRUE(InstallCompletion(home_, "/opt/my tools/zv", "zvpolicy-plugin").ok());
  EXPECT_EQ(read(".zshrc"),
            "autoload -U +X bashcompinit && bashcompinit\ncomplete -C '/opt/my tools/zv' zvpolicy-plugin\n");
}

TEST_F(InstallTest, NoShellFiles) {
  // The home directory exists here but holds no shell files, which is a different error from an
  // empty home path.
  EXPECT_EQ(InstallCompletion(home_, "/bin/x", "x").message(), "did not find any shells to install");
  EXPECT_EQ(InstallCompletion("", "/bin/x", "x").message(), "$HOME is not defined");
}

}  // namespace
}  // namespace cli
