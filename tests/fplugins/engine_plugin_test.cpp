// A policy set that declares the example function plugin, built into an
// engine with the process launcher and evaluated: each evaluation starts the
// plugin, calls it from enforce conditions and stops it.
#include <filesystem>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "plugin/client/testing/processes.h"
#include "policy/engine.h"
#include "policy/plugins/client/plugin_client.h"
#include "qcf/qcfparse/parser.h"
#include "value/value.h"

namespace {

using ::testing::HasSubstr;
using types::EvaluateResult;

// The engine lives until the fixture is destroyed, which is after TearDown has run. The process
// check in TearDown therefore demands that evaluation itself stops the plugins; stopping them when
// the engine goes away would be too late.
class EnginePluginTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string dir = ZV_NETWORK_CHECKS_DIR;
    framework::File file;
    file.Name = "network.policy.qcf";
    file.Path = dir + "/" + file.Name;
    file.PolicySetDirPath = dir;
    auto [parsed, parseDiags] = parser_.ParseQCFFile(file.Path);
    // A fatal failure in SetUp makes gtest skip the test body, so evaluate() does not run with an
    // empty engine_.
    ASSERT_FALSE(parseDiags.HasErrors()) << parseDiags.Error();
    file.Content = parsed;
    framework::Files files{{file, parsed}};

    policy::EngineOptions options;
    options.Launcher = plugins::ProcessLauncher({.Output = logOut_, .JSONFormat = false});
    auto [engine, configs, diags] = policy::New(ctx_, files, &options);
    ASSERT_FALSE(diags.HasErrors()) << diags.Error();
    engine_ = engine;
  }

  void TearDown() override {
    EXPECT_THAT(plugin::testing::LiveChildren(), ::testing::IsEmpty()) << "a plugin process was left behind";
  }

  // Evaluates one resource of `type` as if it were being created. It reads the fixture's members
  // without changing them, and several threads call it at once on the same engine_.
  policy::PolicyEvaluationDetails evaluate(const std::string& type, value::Value attrs) {
    return engine_->EvaluatePoliciesFor(ctx_, type, attrs, value::Value(),
                                        value::ObjectVal({{"operation", value::StringVal("create")}}), {});
  }

  common::Context ctx_ = common::Context::Background();
  std::shared_ptr<logging::StringWriter> logOut_ = std::make_shared<logging::StringWriter>();
  qcfparse::Parser parser_;
  policy::EnginePtr engine_;
};

TEST_F(EnginePluginTest, ConditionsCallThePlugin) {
  struct Case {
    const char* address;
    EvaluateResult want;
  };
  for (const Case& tc : {Case{"10.1.2.3", EvaluateResult::kAllow}, Case{"192.168.1.1", EvaluateResult::kDeny}}) {
    SCOPED_TRACE(tc.address);
    auto details = evaluate("firewall_rule", value::ObjectVal({{"name", value::StringVal("ssh")},
                                                                {"source_address", value::StringVal(tc.address)}}));
    ASSERT_EQ(details.size(), 1u);
    EXPECT_EQ(details[0].Address, "resource_policy.firewall_rule.internal_only");
    EXPECT_EQ(details[0].Result, tc.want) << details[0].Diagnostics.Error();
    ASSERT_EQ(details[0].EnforceResults.size(), 1u);
    if (tc.want == EvaluateResult::kDeny) {
      EXPECT_THAT(details[0].EnforceResults[0].Diagnostics.Error(), HasSubstr("outside 10.0.0.0/8"));
    }
  }
}

TEST_F(EnginePluginTest, ConcurrentEvaluationsEachStartTheirOwnPlugin) {
  std::vector<std::thread> threads;
  // Sized before the threads start: each thread writes its own element, so no lock is needed and
  // the vector does not move its storage.
  std::vector<EvaluateResult> results(4);
  for (int i = 0; i < 4; ++i) {
    // `i` is copied because the loop changes it while the thread runs. The rest is captured by
    // reference and outlives the joins below.
    threads.emplace_back([&, i] {
      auto details = evaluate("load_balancer", value::ObjectVal({{"name", value::StringVal("lb")},
                                                                 {"tls_policy_version", value::StringVal("1.1.0")}}));
      // An unexpected count becomes a result that fails the check after the joins, instead of an
      // out-of-range index inside a thread.
      results[i] = details.size() == 1 ? details[0].Result : EvaluateResult::kSetupError;
    });
  }
  // Joining comes before reading: it makes the threads' writes to results visible here.
  for (auto& t : threads) t.join();
  // An advisory policy that fails still denies; the level only sets the severity.
  for (EvaluateResult r : results) EXPECT_EQ(r, EvaluateResult::kDeny);
}

}  // namespace
