/*
 * Builds engines from inline policy sources and checks the details they return, from selection by
 * label and operation through to diagnostics, snippets and messages. A test parses its sources
 * into a set of files, passes them to New, evaluates some attributes, and then looks entries up by
 * address. Problems that belong to no single policy are expected under the addresses system.file
 * and system.error. Several tests share one policy source, so a change to it shifts the expected
 * results in each of them. The last test races threads through one engine and compares them with
 * results taken from a second engine.
 */
#include "policy/engine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <latch>
#include <thread>

#include "policy/diagnostics/extras.h"
#include "policy/diagnostics/snippet/expression_values.h"
#include "policy/lang/marks.h"
#include "qcf/qcfsyntax/parser.h"

namespace policy {
namespace {

using types::EvaluateResult;
using value::Value;

// One policy set "sets/a" built from named sources.
struct Set {
  std::vector<std::pair<std::string, std::string>> files;  // file name, source
};

// Parses each source and keys it by its framework::File. The path is dir plus file name, for
// example "sets/a/p.policy.qcf", which is the text that Targets prefixes and the File field of a
// detail are compared with. Content must be set before emplace, because the map keeps its own copy
// of f.
framework::Files filesOf(const Set& set, const std::string& dir = "sets/a") {
  framework::Files out;
  for (const auto& [name, src] : set.files) {
    framework::File f;
    f.Name = name;
    f.Path = dir + "/" + name;
    f.PolicySetDirPath = dir;
    f.PolicySetName = "set-a";
    auto [file, diags] = qcfsyntax::ParseConfig(src, f.Path, qcf::Pos{1, 1, 0});
    EXPECT_FALSE(diags.HasErrors()) << diags.Error();
    f.Content = file;
    out.emplace(f, file);
  }
  return out;
}

// For sources that must set up without errors; the returned configs are dropped. A test that
// expects setup errors has to call New itself, since this helper would report them as failures.
EnginePtr build(const Set& set, const EngineOptions* options = nullptr) {
  auto [engine, configs, diags] = New(common::Context::Background(), filesOf(set), options);
  EXPECT_FALSE(diags.HasErrors()) << diags.Error();
  return engine;
}

Value resourceMeta(const std::string& op) { return value::ObjectVal({{"operation", value::StringVal(op)}}); }

// The result points into `details`, so it dangles once that vector is reassigned or destroyed.
// Null means that no entry has the address, which callers assert before they dereference it.
const runtime::PolicyEvaluationDetail* find(const PolicyEvaluationDetails& details, const std::string& address) {
  for (const auto& d : details) {
    if (d.Address == address) return &d;
  }
  return nullptr;
}

// Joins the summaries with "; " in list order, so two diagnostics read "A; B". An empty list gives
// the empty string, which lets a test assert "no diagnostics" with the same comparison.
std::string summaries(const qcf::Diagnostics& diags) {
  std::string out;
  for (const auto& d : diags) out += (out.empty() ? "" : "; ") + d->Summary;
  return out;
}

// The canary must appear nowhere a user could read it.
void expectNoCanary(const PolicyEvaluationDetails& details, const std::string& canary) {
  // Covers the three places where a diagnostic can carry text: summary, detail, and the expression
  // values that are built from it for display beside a snippet.
  auto check = [&](const qcf::Diagnostics& diags) {
    for (const auto& d : diags) {
      EXPECT_EQ(d->Summary.find(canary), std::string::npos) << d->Summary;
      EXPECT_EQ(d->Detail.find(canary), std::string::npos) << d->Detail;
      for (const auto& ev : snippet::BuildExpressionValues(*d)) {
        // The known and type tests come first because AsString is meant for a known string. On
        // failure the path alone is printed, not the value.
        EXPECT_FALSE(ev.Value.IsKnown() && ev.Value.Type().IsString() &&
                     ev.Value.AsString().find(canary) != std::string::npos)
            << ev.Path.GoString();
      }
    }
  };
  for (const auto& d : details) {
    check(d.Diagnostics);
    // Enforce blocks hold messages and diagnostics of their own beside the policy-level ones, so
    // both levels are searched. A block may have no snippet, hence the null test before Code is
    // read.
    for (const auto& b : d.EnforceResults) {
      EXPECT_EQ(b.Message.find(canary), std::string::npos) << b.Message;
      check(b.Diagnostics);
      if (b.Snippet) {
        EXPECT_EQ(b.Snippet->Code.find(canary), std::string::npos);
      }
    }
  }
}

// With the default max_size of 10, local.limit is 20. Size 5 therefore passes "size" and both
// conditions of "tagged", while 500 fails "size" (500 > 20) and the second condition of "tagged"
// (500 is not below 100). The labels cover an exact type, a prefix wildcard and a bare "*", and
// "named" alone is limited to an operation.
constexpr std::string_view kPolicies = R"(
input "max_size" {
  type    = number
  default = 10
}

locals {
  limit = input.max_size * 2
}

resource_policy "aws_s3_bucket" "size" {
  enforcement_level = "advisory"
  enforce {
    condition     = attrs.size <= local.limit
    error_message = "size ${attrs.size} exceeds ${local.limit}"
    info_message  = "size is ${attrs.size}"
  }
}

resource_policy "aws_s3_bucket" "tagged" {
  filter = attrs.tagged
  enforce {
    condition = attrs.size > 0
  }
  enforce {
    condition     = attrs.size < 100
    error_message = "too big"
  }
}

resource_policy "aws_*" "named" {
  operations = ["create"]
  enforce {
    condition = attrs.name != ""
  }
}

resource_policy "*" "everything" {
  enforce {
    condition = true
  }
}

provider_policy "aws" "region" {
  enforce {
    condition = attrs.region == "eu-west-1"
  }
}
)";

struct Case {
  std::string name;
  std::string type;
  Value attrs;
  Value meta;
  // Address -> result; policies not listed must not be evaluated.
  std::map<std::string, EvaluateResult> want;
};

// Checks which policies are picked for a resource type and operation, and the overall result of
// each one.
TEST(EngineTest, SelectionAndResults) {
  EnginePtr engine = build({{{"p.policy.qcf", std::string(kPolicies)}}});
  auto attrs = [](int size, bool tagged, std::string name) {
    return value::ObjectVal({{"size", value::NumberIntVal(size)},
                             {"tagged", value::BoolVal(tagged)},
                             {"name", value::StringVal(name)}});
  };
  // Some rows turn on details of the policies. On update, "named" drops out because its operations
  // list holds just "create", and "tagged" is allowed because a false filter skips its blocks.
  // With an empty meta there is no operation to compare, so "named" is still judged and denies the
  // empty name. An unknown filter gives kUnknown even though size 1 would pass both conditions. A
  // missing size turns "size" and "tagged" into errors but leaves the policies that never read it
  // alone.
  const Case cases[] = {
      {"all pass",
       "aws_s3_bucket",
       attrs(5, true, "b"),
       resourceMeta("create"),
       {{"resource_policy.aws_s3_bucket.size", EvaluateResult::kAllow},
        {"resource_policy.aws_s3_bucket.tagged", EvaluateResult::kAllow},
        {"resource_policy.aws_*.named", EvaluateResult::kAllow},
        {"resource_policy.*.everything", EvaluateResult::kAllow}}},
      {"advisory deny, filtered out, create-only skipped on update",
       "aws_s3_bucket",
       attrs(500, false, ""),
       resourceMeta("update"),
       {{"resource_policy.aws_s3_bucket.size", EvaluateResult::kDeny},
        {"resource_policy.aws_s3_bucket.tagged", EvaluateResult::kAllow},
        {"resource_policy.*.everything", EvaluateResult::kAllow}}},
      {"wildcard prefix only",
       "aws_instance",
       attrs(1, true, ""),
       value::EmptyObjectVal(),
       {{"resource_policy.aws_*.named", EvaluateResult::kDeny}, {"resource_policy.*.everything", EvaluateResult::kAllow}}},
      {"no prefix match", "google_compute", attrs(1, true, ""), Value(), {{"resource_policy.*.everything", EvaluateResult::kAllow}}},
      {"unknown filter",
       "aws_s3_bucket",
       value::ObjectVal({{"size", value::NumberIntVal(1)}, {"tagged", value::UnknownVal(value::Type::Bool())},
                         {"name", value::StringVal("x")}}),
       resourceMeta("create"),
       {{"resource_policy.aws_s3_bucket.size", EvaluateResult::kAllow},
        {"resource_policy.aws_s3_bucket.tagged", EvaluateResult::kUnknown},
        {"resource_policy.aws_*.named", EvaluateResult::kAllow},
        {"resource_policy.*.everything", EvaluateResult::kAllow}}},
      {"missing attribute is an error",
       "aws_s3_bucket",
       value::ObjectVal({{"tagged", value::True()}, {"name", value::StringVal("x")}}),
       resourceMeta("create"),
       {{"resource_policy.aws_s3_bucket.size", EvaluateResult::kError},
        {"resource_policy.aws_s3_bucket.tagged", EvaluateResult::kError},
        {"resource_policy.aws_*.named", EvaluateResult::kAllow},
        {"resource_policy.*.everything", EvaluateResult::kAllow}}},
      {"read is not judged", "aws_s3_bucket", attrs(5, true, "b"), resourceMeta("read"), {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto details = engine->EvaluatePoliciesFor(common::Context::Background(), c.type, c.attrs, Value(), c.meta, {});
    // Comparing whole maps catches a policy that is missing as well as one that should not have
    // been judged. Keying by address also makes the comparison independent of the order of the
    // details.
    std::map<std::string, EvaluateResult> got;
    for (const auto& d : details) got[d.Address] = d.Result;
    EXPECT_EQ(got, c.want);
  }
}

// Follows one failing advisory policy through all the fields a caller can display, then repeats
// the evaluation with the filter overridden.
TEST(EngineTest, DetailsOfADeniedAdvisoryPolicy) {
  EnginePtr engine = build({{{"p.policy.qcf", std::string(kPolicies)}}});
  auto details = engine->EvaluatePoliciesFor(
      common::Context::Background(), "aws_s3_bucket",
      value::ObjectVal({{"size", value::NumberIntVal(500)}, {"tagged", value::False()}, {"name", value::StringVal("")}}),
      Value(), resourceMeta("update"), {});
  const auto* size = find(details, "resource_policy.aws_s3_bucket.size");
  ASSERT_NE(size, nullptr);
  EXPECT_EQ(size->File, "sets/a/p.policy.qcf");
  EXPECT_EQ(size->PolicySetName, "set-a");
  // The level comes from enforcement_level in the policy's own body.
  EXPECT_EQ(size->PolicySetEnforcement, types::EnforcementLevel("advisory"));
  ASSERT_TRUE(size->DefRange.has_value());
  ASSERT_EQ(size->EnforceResults.size(), 1u);
  const auto& block = size->EnforceResults[0];
  EXPECT_EQ(block.Result, EvaluateResult::kDeny);
  EXPECT_FALSE(block.ConditionPassed);
  // The two messages go to different places: info_message fills the block's Message even though
  // the condition failed, while error_message becomes the Detail of the verdict diagnostic.
  EXPECT_EQ(block.Message, "size is 500");
  ASSERT_NE(block.Snippet, nullptr);
  EXPECT_NE(block.Snippet->Code.find("info_message"), std::string::npos);
  ASSERT_EQ(block.Diagnostics.size(), 1u);
  const qcf::Diagnostic& verdict = *block.Diagnostics[0];
  EXPECT_EQ(verdict.Summary, "Condition not met");
  // The template is rendered with evaluated values: attrs.size is 500 and local.limit is 10 * 2 =
  // 20.
  EXPECT_EQ(verdict.Detail, "size 500 exceeds 20");
  // The denial of an advisory policy is reported as a warning, not as an error.
  EXPECT_EQ(verdict.Severity, qcf::DiagnosticSeverity::kWarning);
  // The condition reads attrs.size once: the verdict names that attribute.
  auto attribute = qcf::DiagnosticExtra<diagnostics::Attribute>(verdict);
  ASSERT_NE(attribute, nullptr);
  EXPECT_EQ(attribute->Path.GoString(), ".size");

  const auto* tagged = find(details, "resource_policy.aws_s3_bucket.tagged");
  ASSERT_NE(tagged, nullptr);
  EXPECT_TRUE(tagged->EnforceResults.empty());  // the filter was false

  // The same attributes again, but now the blocks of "tagged" run although its filter is false.
  EvaluateOpts all;
  all.EvaluateAllConditions = true;
  details = engine->EvaluatePoliciesFor(
      common::Context::Background(), "aws_s3_bucket",
      value::ObjectVal({{"size", value::NumberIntVal(500)}, {"tagged", value::False()}, {"name", value::StringVal("")}}),
      Value(), resourceMeta("update"), {}, &all);
  // Assigning to details replaced the entries that the earlier pointers and references led to, so
  // "tagged" has to be looked up again.
  tagged = find(details, "resource_policy.aws_s3_bucket.tagged");
  ASSERT_NE(tagged, nullptr);
  // Both blocks ran: 500 > 0 holds and 500 < 100 does not, and one failed block is enough to deny
  // the policy.
  EXPECT_EQ(tagged->EnforceResults.size(), 2u);
  EXPECT_EQ(tagged->Result, EvaluateResult::kDeny);
  // The failed condition is reported in its block, so the policy-level list stays empty.
  EXPECT_EQ(summaries(tagged->Diagnostics), "");
}

// A provider whose attributes are null or empty is deferred as unknown when the meta names no
// operation. Once an operation is given, the same lack of attributes counts as an error.
TEST(EngineTest, ProviderWithoutAttributesIsDeferred) {
  EnginePtr engine = build({{{"p.policy.qcf", std::string(kPolicies)}}});
  const struct {
    std::string name;
    Value attrs;
    Value meta;
    EvaluateResult want;
    std::string verdict;  // summaries of the block's diagnostics
  } cases[] = {
      {"null attributes, no meta", value::NullVal(value::Type::DynamicPseudoType()), Value(), EvaluateResult::kUnknown,
       "Policy evaluation deferred"},
      // With an operation the attributes are what they are: region is missing.
      {"no attributes, an operation", value::EmptyObjectVal(), resourceMeta("create"), EvaluateResult::kError, ""},
      // A marked operation names none.
      {"no attributes, a marked operation", value::EmptyObjectVal(),
       value::ObjectVal({{"operation", value::StringVal("create").Mark(lang::SensitiveMark())}}),
       EvaluateResult::kUnknown, "Policy evaluation deferred"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto details = engine->EvaluateProviderPoliciesFor(common::Context::Background(), "aws", c.attrs, c.meta, {});
    // One provider policy matches "aws", and it has one enforce block. A deferred evaluation still
    // produces an entry for that block, which is where the deferral is reported.
    ASSERT_EQ(details.size(), 1u);
    EXPECT_EQ(details[0].Result, c.want);
    ASSERT_EQ(details[0].EnforceResults.size(), 1u);
    EXPECT_EQ(summaries(details[0].EnforceResults[0].Diagnostics), c.verdict);
  }
}

// A local at file level is shared by the policies of its set, so its failure is reported once
// under system.file and not again by each policy that reads it. Here "x" cannot be converted to a
// number, so the addition fails.
TEST(EngineTest, SetLevelProblemsFormTheSystemFileEntry) {
  EnginePtr engine = build({{{"p.policy.qcf", R"(
locals {
  bad = 1 + "x"
}
resource_policy "r" "uses_bad" {
  enforce {
    condition = local.bad > 0
  }
}
)"}}});
  // Setup succeeded in build, which means that the faulty local comes to light during evaluation.
  auto details = engine->EvaluatePoliciesFor(common::Context::Background(), "r", value::EmptyObjectVal(), Value(),
                                             Value(), {});
  const auto* file = find(details, "system.file");
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(file->Result, EvaluateResult::kError);
  EXPECT_EQ(summaries(file->Diagnostics), "Invalid operand");
  const auto* policy = find(details, "resource_policy.r.uses_bad");
  ASSERT_NE(policy, nullptr);
  // The policy still ends as an error, because its condition depends on the local that has no
  // usable value.
  EXPECT_EQ(policy->Result, EvaluateResult::kError);
  EXPECT_TRUE(policy->Diagnostics.empty());  // reported once, in system.file
}

// Targets are path prefixes: a policy runs when its file's path starts with one of them, and a
// target that fits no file is reported without stopping the others.
TEST(EngineTest, TargetsRestrictAndReportUnknownPaths) {
  Set set{{{"a.policy.qcf", "resource_policy \"r\" \"a\" {\n  enforce {\n    condition = true\n  }\n}\n"},
           {"b.policy.qcf", "resource_policy \"r\" \"b\" {\n  enforce {\n    condition = true\n  }\n}\n"}}};
  EnginePtr engine = build(set);
  EvaluateOpts opts;
  // The first target selects a.policy.qcf and leaves out b.policy.qcf, which lies in the same
  // directory. The second matches nothing and causes the system.error entry.
  opts.Targets = {"sets/a/a.policy.qcf", "sets/missing"};
  auto details =
      engine->EvaluatePoliciesFor(common::Context::Background(), "r", value::EmptyObjectVal(), Value(), Value(), {}, &opts);
  // Exactly two entries: the selected policy, then the report on the bad target. Policy "b" must
  // not appear at all, not even as skipped.
  ASSERT_EQ(details.size(), 2u);
  EXPECT_EQ(details[0].Address, "resource_policy.r.a");
  EXPECT_EQ(details[1].Address, "system.error");
  EXPECT_EQ(summaries(details[1].Diagnostics), "Invalid policy target");
}

// Sends one secret string through two sensitive sources, a marked attribute and a sensitive input,
// and through templates, JSON encoding, string conversion and failing calls. None of the output
// may contain it.
TEST(EngineTest, SensitiveCanaryAppearsNowhere) {
  const std::string canary = "hunter2-canary-value";
  EnginePtr engine = build({{{"p.policy.qcf", R"(
input "token" {
  type      = string
  sensitive = true
}
resource_policy "r" "leaky" {
  enforce {
    condition     = attrs.password == "x"
    error_message = "password ${attrs.password} and token ${input.token} json ${core::jsonencode(attrs.password)}"
    info_message  = "token ${input.token} ${core::valuetostring(attrs.password)}"
  }
  enforce {
    condition     = core::semvercmp(attrs.password, "1.0.0") > 0
    error_message = core::upper(input.token)
  }
  enforce {
    condition = core::startswith(input.token, "x") && attrs.password == null
    info_message = "${core::jsonencode(input.token)}"
  }
}
)"}}});
  // The input has no default and build expects no errors, so a missing value is accepted at setup
  // as long as the call supplies it here.
  EvaluateOpts opts;
  opts.Inputs["token"] = std::make_shared<lang::StringInput>(canary);
  // The attribute gets its mark from the value itself, whereas the token above is a plain string
  // that becomes sensitive through its declaration.
  auto attrs = value::ObjectVal({{"password", value::StringVal(canary).Mark(lang::SensitiveMark())}});
  auto details =
      engine->EvaluatePoliciesFor(common::Context::Background(), "r", attrs, Value(), Value(), {}, &opts);
  const auto* leaky = find(details, "resource_policy.r.leaky");
  ASSERT_NE(leaky, nullptr);
  // All three blocks must have run; otherwise a clean search would say nothing about the
  // expressions in the skipped ones.
  EXPECT_EQ(leaky->EnforceResults.size(), 3u);
  // The second block passes semvercmp a text that is not a version, and the policy as a whole ends
  // as an error.
  EXPECT_EQ(leaky->Result, EvaluateResult::kError);
  expectNoCanary(details, canary);
}

// Runs a function from a declared plugin through a launcher, then sets up the same source without
// one and checks both the setup error and the later call.
TEST(EngineTest, PluginFunctionsWithAndWithoutALauncher) {
  // Stands in for a plugin process. It offers one function, shout, and counts how often it is
  // stopped.
  class fakePlugin : public plugins::Plugin {
   public:
    std::pair<plugins::FunctionMap, qcf::Diagnostics> ListFunctions(const common::Context&) override {
      plugins::Function f;
      f.Params = {value::Parameter{"s", "", value::Type::String()}};
      f.ReturnType = value::Type::String();
      return {{{"shout", f}}, {}};
    }
    // The function name is ignored because shout is the one function listed. It appends "!", so
    // "a" becomes "a!", the value the policy's condition expects.
    common::Result<Value> ExecuteFunction(const common::Context&, const std::string&, const value::Type&,
                                          std::span<const value::Type>, const std::optional<value::Type>&,
                                          std::span<const Value> args) override {
      return value::StringVal(args[0].AsString() + "!");
    }
    void Stop() override { ++stops; }
    // Atomic, so calls to Stop from different threads are counted correctly.
    std::atomic<int> stops{0};
  };
  const std::string src = R"(
policy {
  plugins {
    loud = { source = "./loud" }
  }
}
resource_policy "r" "p" {
  enforce {
    condition    = plugin::loud::shout("a") == "a!"
  }
}
)";
  // Both launches return this one object, so its stop count adds up over setup and evaluation.
  auto plugin = std::make_shared<fakePlugin>();
  int launches = 0;
  EngineOptions options;
  options.Launcher = [&](const common::Context&, const std::string& name, const std::string& path)
      -> std::pair<plugins::PluginPtr, qcf::Diagnostics> {
    ++launches;
    EXPECT_EQ(name, "loud");
    // The source "./loud" is resolved against the policy-set directory "sets/a", not the working
    // directory.
    EXPECT_EQ(path, "sets/a/loud");
    return {plugin, {}};
  };
  EnginePtr engine = build({{{"p.policy.qcf", src}}}, &options);
  auto details = engine->EvaluatePoliciesFor(common::Context::Background(), "r", value::EmptyObjectVal(), Value(),
                                             Value(), {});
  ASSERT_EQ(details.size(), 1u);
  EXPECT_EQ(details[0].Result, EvaluateResult::kAllow) << summaries(details[0].Diagnostics);
  EXPECT_EQ(launches, 2);              // once to list, once for the evaluation
  EXPECT_EQ(plugin->stops.load(), 2);  // both stopped

  // Without a launcher: a clear setup error, and the function stays unknown.
  auto [bare, configs, diags] = New(common::Context::Background(), filesOf({{{"p.policy.qcf", src}}}), nullptr);
  // New is called directly here because build would treat the expected error as a failure.
  EXPECT_EQ(summaries(diags), "Plugin connection error");
  // The setup_error extra marks the diagnostic as a problem of setup, so a caller need not
  // recognise it by its summary.
  auto result = qcf::DiagnosticExtra<diagnostics::Result>(*diags[0]);
  ASSERT_NE(result, nullptr);
  EXPECT_EQ(result->EvaluateResult, EvaluateResult::kSetupError);
  // An engine is returned in spite of the errors and can still evaluate. The policy that calls the
  // plugin fails with an unknown function instead of being left out.
  details = bare->EvaluatePoliciesFor(common::Context::Background(), "r", value::EmptyObjectVal(), Value(), Value(), {});
  ASSERT_EQ(details.size(), 1u);
  EXPECT_EQ(details[0].Result, EvaluateResult::kError);
  EXPECT_EQ(summaries(details[0].Diagnostics), "Call to unknown function");
}

// Two locals of one policy refer to each other, so there is no order in which they could be
// evaluated.
TEST(EngineTest, ACycleAmongPolicyLocalsIsAnInternalError) {
  EnginePtr engine = build({{{"p.policy.qcf", R"(
resource_policy "r" "loop" {
  locals {
    a = local.b
    b = local.a
  }
  enforce {
    condition = local.a
  }
}
)"}}});
  // Setup accepts the source, as build has checked; the cycle is found when the policy is
  // evaluated.
  auto details = engine->EvaluatePoliciesFor(common::Context::Background(), "r", value::EmptyObjectVal(), Value(),
                                             Value(), {});
  // The failure replaces the result list with a single system.error entry. The policy has no entry
  // of its own, so its address must appear in the detail for a user to find it.
  ASSERT_EQ(details.size(), 1u);
  EXPECT_EQ(details[0].Address, "system.error");
  EXPECT_EQ(summaries(details[0].Diagnostics), "Failed to validate resource policies");
  EXPECT_NE(details[0].Diagnostics[0]->Detail.find("resource_policy.r.loop"), std::string::npos);
}

TEST(EngineTest, ConcurrentEvaluationsAgree) {
  // The expected results come from an engine of their own, so that the
  // threads below are the first to evaluate theirs and race through the
  // work each policy does once.
  EnginePtr reference = build({{{"p.policy.qcf", std::string(kPolicies)}}});
  EnginePtr engine = build({{{"p.policy.qcf", std::string(kPolicies)}}});
  // Reduces an evaluation to comparable text: per address, the result followed by one string for
  // each block and each policy-level diagnostic.
  auto evaluate = [](const EnginePtr& e, int size) {
    auto details = e->EvaluatePoliciesFor(
        common::Context::Background(), "aws_s3_bucket",
        value::ObjectVal({{"size", value::NumberIntVal(size)}, {"tagged", value::True()}, {"name", value::StringVal("n")}}),
        Value(), resourceMeta("create"), {});
    // Enforce blocks finish in any order; compare them by index.
    std::map<std::string, std::vector<std::string>> out;
    for (const auto& d : details) {
      std::vector<std::string>& digest = out[d.Address];
      digest.push_back(types::String(d.Result));
      for (const auto& b : d.EnforceResults) {
        // The string starts with the block's index, so two blocks with otherwise equal output
        // remain distinct after sorting.
        digest.push_back(std::to_string(b.EnforceIndex) + types::String(b.Result) + b.Message +
                         summaries(b.Diagnostics) + (b.Snippet ? b.Snippet->Code : ""));
      }
      for (const auto& diag : d.Diagnostics) digest.push_back(diag->Summary + diag->Detail);
      // Sorting starts at the second element to keep the result in front. That element range is
      // valid because the result is pushed before anything else.
      std::sort(digest.begin() + 1, digest.end());
    }
    return out;
  };
  // Size 5 passes everything, while 500 fails "size" and the second block of "tagged", so the two
  // expectations differ and mixed-up results would show.
  const auto small = evaluate(reference, 5);
  const auto big = evaluate(reference, 500);
  std::vector<std::thread> threads;
  std::atomic<int> mismatches{0};
  // The count must equal the number of threads started below. With fewer threads the latch would
  // never reach zero and they would all wait forever.
  std::latch start(4);
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      start.arrive_and_wait();
      for (int i = 0; i < 20; ++i) {
        // The parity of t + i picks the size. In the first round threads 0 and 2 use 5 while 1 and
        // 3 use 500, so different attributes meet in the engine at the same time.
        if (evaluate(engine, (t + i) % 2 ? 500 : 5) != ((t + i) % 2 ? big : small)) ++mismatches;
      }
    });
  }
  // Joining first ensures that all mismatches are counted, and that the captured locals outlive
  // the threads using them.
  for (auto& th : threads) th.join();
  EXPECT_EQ(mismatches.load(), 0);
}

}  // namespace
}  // namespace policy
