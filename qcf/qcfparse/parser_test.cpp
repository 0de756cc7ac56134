/*
 * Checks the by-name cache of Parser, with text passed in directly and with real files on disk.
 * Comparing returned pointers tells a cached file from a fresh parse, while Files and Sources show
 * what was stored. Files are written to the gtest temporary directory and removed at the end of
 * the test.
 */
#include "qcf/qcfparse/parser.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>

namespace qcfparse {
namespace {

TEST(Parser, CachesByNameEvenWithErrors) {
  Parser p;
  auto [first, diags] = p.ParseQCF("a = \n", "x.policy.qcf");
  ASSERT_NE(first, nullptr);
  EXPECT_TRUE(diags.HasErrors());
  // A second parse under the same name returns the cached file silently,
  // whatever the new bytes are.
  auto [again, diags2] = p.ParseQCF("b = 2\n", "x.policy.qcf");
  EXPECT_EQ(again, first);
  EXPECT_TRUE(diags2.empty());
  EXPECT_EQ(p.Files().size(), 1u);
  EXPECT_EQ(p.Sources().at("x.policy.qcf"), "a = \n");
}

TEST(Parser, ReadsFilesAndReportsReadFailures) {
  std::string path = ::testing::TempDir() + "qcfparse_read_test.policy.qcf";
  {
    // The inner scope closes the stream, so the text is on disk before the parser opens the path.
    std::ofstream out(path);
    out << "policy {\n  a = 1\n}\n";
  }
  Parser p;
  auto [file, diags] = p.ParseQCFFile(path);
  ASSERT_NE(file, nullptr);
  EXPECT_FALSE(diags.HasErrors()) << diags.Error();
  // The schema allows no attributes and one block type, policy, without labels.
  auto [content, cdiags] = file->Body->Content(qcf::BodySchema{{}, {{"policy", {}}}});
  EXPECT_FALSE(cdiags.HasErrors()) << cdiags.Error();
  EXPECT_EQ(content.Blocks.size(), 1u);
  std::remove(path.c_str());

  auto [missing, mdiags] = p.ParseQCFFile("/nonexistent/dir/a.policy.qcf");
  EXPECT_EQ(missing, nullptr);
  ASSERT_EQ(mdiags.size(), 1u);
  // A read failure has no source range, so nil is printed where the position would be.
  EXPECT_EQ(mdiags.Error(),
            "<nil>: Failed to read file; The configuration file \"/nonexistent/dir/a.policy.qcf\" could not be read.");
}

TEST(Parser, JSONFilesShareTheCacheAndRetryAbsentOnes) {
  Parser p;
  auto [file, diags] = p.ParseJSON(R"({"policy": {"a": 1}})", "p.policy.json");
  ASSERT_NE(file, nullptr);
  EXPECT_FALSE(diags.HasErrors()) << diags.Error();
  auto [content, cdiags] = file->Body->Content(qcf::BodySchema{{}, {{"policy", {}}}});
  EXPECT_FALSE(cdiags.HasErrors()) << cdiags.Error();
  EXPECT_EQ(content.Blocks.size(), 1u);
  EXPECT_EQ(p.ParseJSON("{}", "p.policy.json").first, file);

  // A file that cannot be read is remembered as absent and read again next time.
  const std::string path = ::testing::TempDir() + "qcfparse_retry.policy.json";
  // A file left over from an earlier run would make the first read succeed.
  std::remove(path.c_str());
  auto [missing, mdiags] = p.ParseJSONFile(path);
  EXPECT_EQ(missing, nullptr);
  EXPECT_TRUE(mdiags.HasErrors());
  // The name is present in Files with a null pointer, and Sources skips such entries.
  EXPECT_EQ(p.Files().count(path), 1u);
  EXPECT_EQ(p.Sources().count(path), 0u);
  {
    std::ofstream out(path);
    out << R"({"input": {"x": {}}})";
  }
  auto [found, fdiags] = p.ParseJSONFile(path);
  EXPECT_NE(found, nullptr);
  EXPECT_FALSE(fdiags.HasErrors()) << fdiags.Error();
  std::remove(path.c_str());
}

}  // namespace
}  // namespace qcfparse
