// Runs qcf-eval's load door over two policy sets written to a temporary directory.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>

#include <unistd.h>

namespace {

using json = nlohmann::json;
namespace fs = std::filesystem;

// The parent directory is created first, since an output stream does not create missing
// directories. The temporary stream closes at the end of its statement, so the text is on disk
// before qcf-eval is started.
void write(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p) << text;
}

// Starts a fresh qcf-eval for one request and returns its answer. The whole output is parsed as
// one document, so an empty output or a second answer line throws and fails the test.
json load(const std::string& request) {
  const fs::path in = fs::temp_directory_path() / ("qcfeval_load_" + std::to_string(::getpid()) + ".jsonl");
  std::ofstream(in) << request << "\n";
  FILE* p = popen((std::string(QCF_EVAL_PATH) + " --jsonl < " + in.string()).c_str(), "r");
  std::string out;
  char buf[4096];
  // Reads to the end of the pipe before pclose, so the child cannot block on a full pipe while it
  // is being waited for.
  for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
  EXPECT_EQ(pclose(p), 0);
  fs::remove(in);
  return json::parse(out);
}

TEST(QcfEvalLoad, NodesAndEdgesOfTwoSets) {
  const fs::path root = fs::temp_directory_path() / ("qcfeval_sets_" + std::to_string(::getpid()));
  write(root / "net/ports.policy.qcf", R"(
input "max_ports" {
  type    = number
  default = 2
}
locals {
  limit = input.max_ports
}
resource_policy "aws_*" "open_ports" {
  enforce {
    condition = length(attrs.ports) <= local.limit
  }
}
)");
  write(root / "net/provider.policy.json",
        R"({"provider_policy": {"aws": {"region": {"enforce": {"condition": "${input.max_ports > 0}"}}}}})");
  write(root / "net/notes.txt", "not a policy file");
  write(root / "broken/bad.policy.qcf", "locals {\n  a = local.b\n  b = local.a\n}\n");
  const std::string net = (root / "net").string();
  const std::string broken = (root / "broken").string();

  json got = load(json{{"load", {net}}}.dump());
  EXPECT_EQ(got["diagnostics"], json::array());
  // The list is sorted by bytes: '/' sorts before ':', so keys that name a file under net come
  // before the set-level keys that start with net and a colon.
  EXPECT_EQ(got["nodes"], json::array({net + "/ports.policy.qcf:resource_policy.aws_*.open_ports",
                                       net + "/provider.policy.json:provider_policy.aws.region",
                                       net + ":input.max_ports", net + ":local.limit"}));
  EXPECT_EQ(got["edges"],
            json::array({json::array({net + "/ports.policy.qcf:resource_policy.aws_*.open_ports", net + ":local.limit"}),
                         json::array({net + "/provider.policy.json:provider_policy.aws.region",
                                      net + ":input.max_ports"}),
                         json::array({net + ":local.limit", net + ":input.max_ports"})}));

  json cyc = load(json{{"load", {broken}}}.dump());
  ASSERT_EQ(cyc["diagnostics"].size(), 1u);
  EXPECT_EQ(cyc["diagnostics"][0]["summary"], "Circular Dependency");
  EXPECT_EQ(cyc["diagnostics"][0]["subject"], broken + "/bad.policy.qcf:3,3-4");

  // A directory that cannot be read gives an error answer rather than a diagnostic.
  json missing = load(json{{"load", {(root / "absent").string()}}}.dump());
  EXPECT_TRUE(missing.contains("error"));
  fs::remove_all(root);
}

}  // namespace
