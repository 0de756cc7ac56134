/*
 * Runs ReadDirectory with a real parser on files in a temporary directory. One test mixes entries
 * that should be taken with ones that should be skipped, the other asks for a directory that does
 * not exist.
 */
#include "rpcapi/parse/read_directory.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace parse {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::Key;
using ::testing::StartsWith;

class ReadDirectoryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The name holds only the process id, so both tests use the same path; TearDown empties it
    // between them.
    dir_ = fs::temp_directory_path() / ("zv-readdir-" + std::to_string(::getpid()));
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  void write(const std::string& name, const std::string& content) { std::ofstream(dir_ / name) << content; }

  fs::path dir_;
};

TEST_F(ReadDirectoryTest, ReadsPolicyFilesOfBothSyntaxesOnly) {
  write("b.policy.json", R"({"policy": {}})");
  // Written after b.policy.json, so the order expected below comes from sorting.
  write("a.policy.qcf", "policy {}\n");
  write("c.qcf", "policy {}\n");
  write("broken.policy.qcf", "policy {\n");
  // The name matches but the entry is a directory, so it must not reach the parser.
  fs::create_directory(dir_ / "d.policy.qcf");

  qcfparse::Parser parser;
  auto [table, diags] = ReadDirectory(dir_.string(), "policy", parser);
  ASSERT_TRUE(table.has_value());
  // The broken file comes with its errors and is still handed on.
  EXPECT_THAT(*table, ElementsAre(Key("a.policy.qcf"), Key("b.policy.json"), Key("broken.policy.qcf")));
  EXPECT_TRUE(diags.HasErrors());
  // The sound files must add no diagnostics: each one has to point at the broken file.
  for (const auto& d : diags) EXPECT_EQ(d->Subject->Filename, (dir_ / "broken.policy.qcf").string());
  // The parser keeps the files under the path built from the directory as given.
  EXPECT_EQ(parser.Files().count((dir_ / "a.policy.qcf").string()), 1u);
}

TEST_F(ReadDirectoryTest, MissingDirectoryIsOneError) {
  qcfparse::Parser parser;
  const std::string missing = (dir_ / "missing").string();
  auto [table, diags] = ReadDirectory(missing, "policy", parser);
  EXPECT_FALSE(table.has_value());
  ASSERT_EQ(diags.size(), 1u);
  EXPECT_EQ(diags[0]->Severity, qcf::DiagnosticSeverity::kError);
  EXPECT_EQ(diags[0]->Summary, "Failed to read directory");
  // The system's reason follows the prefix and is left unchecked.
  EXPECT_THAT(diags[0]->Detail, StartsWith("open " + missing + ": "));
}

}  // namespace
}  // namespace parse
