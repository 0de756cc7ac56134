// End to end: zvpolicy-host's check, eval and test through the real plugin
// executable, each report format against a small golden file, exit codes and
// bad input. ZV_UPDATE_GOLDEN=1 rewrites the golden files.
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tools/zvpolicy-host/runner/json_schema.h"

namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

// Relative to the source root, because host() changes to that directory before it runs the
// command; code in the test process itself must prefix ZV_SOURCE_DIR, as expectGolden does.
const std::string kData = "tools/zvpolicy-host/runner/testdata";

// Binary mode keeps the bytes exact for the golden comparison. A file that can't be opened reads
// as an empty string, so a missing golden file shows up as a mismatch and not as an exception.
std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Code stays outside the host's own 0 to 2 range when the command did not exit normally: host()
// then stores -1.
struct HostRun {
  int Code = -1;
  std::string Out;
  std::string Err;
};

// Gives each test its own scratch directory, which holds the captured output and any input files
// the test writes, and removes it afterwards.
class RunnerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test name together keep tests that run in parallel processes out of
    // each other's directory.
    tmp_ = fs::temp_directory_path() / ("zvrunner-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(tmp_);
  }
  void TearDown() override { fs::remove_all(tmp_); }

  // Runs the host from the source root (reports then show relative paths),
  // bounded by `timeout` so that a hang fails the test instead of blocking it.
  HostRun host(const std::string& args, const std::string& env = "") {
    // Every call reuses these two files. That works because the shell truncates them and their
    // content is read back before host() returns, so calls within a test must stay sequential.
    const fs::path out = tmp_ / "out", err = tmp_ / "err";
    // env must stand right before `timeout` to act as shell variable assignments that the host
    // inherits. args is left unquoted so that the shell splits it, and it follows the default
    // --plugin because some tests pass a second --plugin that has to win. If the time limit
    // expires, `timeout` exits with 124, which no test expects.
    const std::string cmd = "cd '" + std::string(ZV_SOURCE_DIR) + "' && " + env + " timeout 60 '" +
                            ZV_POLICY_HOST_PATH + "' --plugin '" + ZV_POLICY_PLUGIN_PATH + "' " + args + " >'" +
                            out.string() + "' 2>'" + err.string() + "' </dev/null";
    // system() returns a wait status, not an exit code, hence the decoding below.
    const int status = std::system(cmd.c_str());
    return HostRun{WIFEXITED(status) ? WEXITSTATUS(status) : -1, readFile(out), readFile(err)};
  }

  // The name may contain directories, as in "cases/x.policytest.json"; they are created first.
  fs::path write(const std::string& name, const std::string& content) {
    const fs::path p = tmp_ / name;
    fs::create_directories(p.parent_path());
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // a host process can read the file.
    std::ofstream(p, std::ios::binary) << content;
    return p;
  }

  fs::path tmp_;
};

void expectGolden(const std::string& name, const std::string& actual) {
  const fs::path golden = fs::path(ZV_SOURCE_DIR) / kData / "golden" / name;
  // Any value of the variable counts, even an empty one. The rewrite comes before the comparison,
  // which then reads the new content back, so an updating run checks only the exit codes and that
  // the file could be written.
  if (std::getenv("ZV_UPDATE_GOLDEN")) std::ofstream(golden, std::ios::binary) << actual;
  EXPECT_EQ(readFile(golden), actual) << "golden " << name << " (ZV_UPDATE_GOLDEN=1 rewrites it)";
}

struct GoldenCase {
  std::string Golden;
  std::string Args;
  int Code;
};

TEST_F(RunnerTest, ReportsMatchTheirGoldenFiles) {
  // The plan evaluated against both sets contains a mandatory denial and exits with 1; the
  // advisory set with its own plan has only denials that don't count, so that case expects 0.
  const std::string sets = "examples/storage-baseline " + kData + "/advisory";
  const std::string eval = "eval " + sets + " --plan " + kData + "/plan.json";
  const std::vector<GoldenCase> cases = {
      {"check.txt", "check " + kData + "/broken", 2},
      {"check.sarif.json", "check " + kData + "/broken --format sarif", 2},
      {"eval.txt", eval, 1},
      {"eval.json", "eval " + kData + "/advisory --plan " + kData + "/advisory-plan.json --format json", 0},
      {"eval.junit.xml", eval + " --format junit", 1},
      {"eval.sarif.json", eval + " --format sarif", 1},
      {"test.txt", "test " + kData + "/advisory", 1},
      {"test.junit.xml", "test " + kData + "/advisory --format junit", 1},
  };
  // The checks are EXPECT, not ASSERT, so one run compares, or rewrites, all the golden files even
  // when an early one differs.
  for (const GoldenCase& c : cases) {
    SCOPED_TRACE(c.Args);
    const HostRun r = host(c.Args);
    EXPECT_EQ(r.Code, c.Code) << r.Err;
    expectGolden(c.Golden, r.Out);
  }
}

TEST_F(RunnerTest, MachineReportsCarryWhatCIReads) {
  const std::string eval = "eval examples/storage-baseline " + kData + "/advisory --plan " + kData + "/plan.json";
  const nlohmann::json sarif = nlohmann::json::parse(host(eval + " --format sarif").Out);
  EXPECT_EQ(sarif["version"], "2.1.0");
  const nlohmann::json& run = sarif["runs"][0];
  EXPECT_EQ(run["tool"]["driver"]["name"], "zvpolicy-host");
  for (const auto& result : run["results"]) {
    EXPECT_TRUE(result.contains("message") && result["message"].contains("text"));
    const std::string rule = result["ruleId"];
    // ruleIndex is a position in the driver's rules array, so it must lead back to the rule with
    // the same id; this breaks if the writer's index and array get out of step.
    EXPECT_EQ(run["tool"]["driver"]["rules"][result["ruleIndex"].get<size_t>()]["id"], rule);
    const std::string level = result["level"];
    EXPECT_TRUE(level == "error" || level == "warning" || level == "note") << level;
  }
  // The advisory denial is a warning, the mandatory one an error.
  std::string levels;
  // Joins each result into a "rule=level " pair, so that one substring check ties a level to its
  // rule and doesn't depend on the order of results.
  for (const auto& result : run["results"]) levels += result["ruleId"].get<std::string>() + "=" + result["level"].get<std::string>() + " ";
  EXPECT_THAT(levels, HasSubstr("resource_policy.storage_bucket.cost_center=warning"));
  EXPECT_THAT(levels, HasSubstr("resource_policy.storage_bucket.private_and_owned=error"));

  // The counts are part of the expected text, so a change to plan.json or to either policy set may
  // need new numbers here.
  const std::string junit = host(eval + " --format junit").Out;
  EXPECT_THAT(junit, HasSubstr("<?xml version=\"1.0\" encoding=\"UTF-8\"?>"));
  EXPECT_THAT(junit, HasSubstr("<testsuites name=\"zvpolicy-host eval\" tests=\"4\" failures=\"1\" errors=\"0\">"));

  // Sensitive attributes never reach a report.
  for (const char* format : {"text", "json", "junit", "sarif"}) {
    // Each format needs its own run, since each has its own writer. The check has force only while
    // the evaluated data contains this literal.
    EXPECT_THAT(host(eval + " --format " + format).Out, ::testing::Not(HasSubstr("s3cr3t"))) << format;
  }
}

TEST_F(RunnerTest, JSONReportsKeepToTheirDocumentedSchema) {
  runner::SchemaSet schemas;
  schemas.Add("report.schema.json",
              nlohmann::json::parse(readFile(fs::path(ZV_SOURCE_DIR) / "docs/runner/report.schema.json")));
  // The last run names a set that doesn't exist: a run that fails before evaluating anything must
  // still print a report that fits the schema.
  const std::string runs[] = {
      "check " + kData + "/broken",
      "eval examples/storage-baseline " + kData + "/advisory --plan " + kData + "/plan.json",
      "test " + kData + "/advisory",
      "check examples/no-such-set",
  };
  for (const std::string& args : runs) {
    const HostRun r = host(args + " --format json");
    const nlohmann::json doc = nlohmann::json::parse(r.Out);
    EXPECT_EQ(schemas.Validate("report.schema.json", doc), std::nullopt) << args;
    // The code inside the report has to agree with the one the process really returned.
    EXPECT_EQ(doc["exit_code"], r.Code) << args;
  }
}

// The two advisory runs differ only in --strict, so the step from 0 to 1 shows that the flag alone
// makes an advisory denial count.
TEST_F(RunnerTest, ExitCodesFollowEnforcementLevels) {
  const std::string advisory = "eval " + kData + "/advisory --plan " + kData + "/advisory-plan.json";
  struct Case {
    std::string Args;
    int Code;
  } cases[] = {
      {"check examples/storage-baseline examples/network-guardrails", 0},
      {advisory, 0},
      {advisory + " --strict", 1},
      {"test examples/storage-baseline examples/network-guardrails", 0},
      {"eval examples/storage-baseline examples/storage-hygiene examples/network-guardrails --plan examples/plan.json", 1},
  };
  for (const Case& c : cases) {
    const HostRun r = host(c.Args + " --no-progress");
    EXPECT_EQ(r.Code, c.Code) << c.Args << "\n" << r.Out << r.Err;
  }
}

TEST_F(RunnerTest, BadInputGetsOneClearMessageAndExitTwo) {
  // Lacks the opening brace, which each case adds in front; the case then closes the array and the
  // object itself.
  const std::string base = R"("format_version": 1, "resources": [)";
  struct Case {
    std::string Plan;
    std::string Message;
  } plans[] = {
      {"{", "not valid JSON"},
      {"[]", "$: expected object, got an array"},
      {R"({"resources": []})", "$: missing required property \"format_version\""},
      {"{" + base + R"({"type": "bucket"}]})", "$.resources[0]: missing required property \"address\""},
      {"{" + base + R"({"type": "b", "address": "b.x", "operation": "destroy"}]})",
       "$.resources[0].operation: must be one of \"create\", \"update\", \"delete\", got \"destroy\""},
      {"{" + base + R"({"type": "b", "address": "b.x", "atributes": {}}]})", "$.resources[0].atributes: unknown property"},
      {"{" + base + R"({"type": "b", "address": "b.x", "sensitive_paths": [[true]]}]})",
       "$.resources[0].sensitive_paths[0][0]: expected string or integer or object, got a boolean"},
      {R"({"format_version": 1, "callbacks": {"resources": {"vpc": {}}}})",
       "$.callbacks.resources.vpc: expected array, got an object"},
  };
  // Each round overwrites the same plan.json. The message is looked for on standard output because
  // input errors are part of the report.
  for (const Case& c : plans) {
    const fs::path plan = write("plan.json", c.Plan);
    const HostRun r = host("eval examples/storage-baseline --plan " + plan.string());
    EXPECT_EQ(r.Code, 2) << c.Plan;
    EXPECT_THAT(r.Out, HasSubstr(c.Message)) << c.Plan;
  }

  // The case carries both a resource and a provider, which the schema has to reject before the
  // loader picks one.
  write("cases/x.policytest.json",
        R"({"format_version": 1, "cases": [{"name": "two", "resource": {"type": "a", "address": "a.b"},
            "provider": {"type": "p"}, "expect": {}}]})");
  HostRun r = host("test " + (tmp_ / "cases").string());
  EXPECT_EQ(r.Code, 2);
  EXPECT_THAT(r.Out, HasSubstr("$.cases[0]: must have exactly one of resource, provider, module_call"));

  r = host("check examples/no-such-set");
  EXPECT_EQ(r.Code, 2);
  EXPECT_THAT(r.Out, HasSubstr("not a directory: examples/no-such-set"));

  // An executable that runs but never acts as a plugin, so the failure comes from starting the
  // plugin and not from a missing file.
  const fs::path notAPlugin = write("not-a-plugin.sh", "#!/bin/sh\necho hello\n");
  fs::permissions(notAPlugin, fs::perms::owner_all);
  r = host("check examples/storage-baseline --format json --plugin " + notAPlugin.string());
  EXPECT_EQ(r.Code, 2);
  EXPECT_THAT(r.Err, HasSubstr("cannot start the plugin"));
  // Standard output must still parse as a JSON report even though the plugin never started.
  EXPECT_EQ(nlohmann::json::parse(r.Out)["exit_code"], 2);
}

TEST_F(RunnerTest, APluginThatDiesMidRunEndsTheRunWithExitTwo) {
  const std::string dying = std::string(ZV_SOURCE_DIR) + "/" + kData + "/dying-plugin.sh";
  std::string plan = R"({"format_version": 1, "resources": [)";
  // The kill lands asynchronously after the plugin logs its second evaluation:
  // enough objects that the run cannot finish first.
  for (int i = 0; i < 400; ++i) {
    // The comma goes before every object but the first, which keeps the array valid JSON.
    // Addresses run from b.0 to b.399.
    plan += std::string(i ? "," : "") + R"({"type": "storage_bucket", "address": "b.)" + std::to_string(i) +
            R"(", "attributes": {"name": "x", "acl": "private", "region": "eu-west-1", "tags": {"owner": "o"}}})";
  }
  const fs::path planFile = write("plan.json", plan + "]}");
  // The script given as --plugin replaces the default one, so the real plugin's path travels in
  // the environment instead.
  const HostRun r = host("eval examples/storage-baseline --log-level trace --plan " + planFile.string() + " --plugin " + dying,
                     "ZV_TEST_REAL_PLUGIN='" + std::string(ZV_POLICY_PLUGIN_PATH) + "'");
  EXPECT_EQ(r.Code, 2) << r.Err;
  // Stops at "b." because the object in progress when the plugin dies depends on timing.
  EXPECT_THAT(r.Out, HasSubstr("the plugin exited during evaluating b."));
}

}  // namespace
