#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "policy/configs/prepare.h"
#include "policy/configs/provider_constraints.h"
#include "policy/diagnostics/extras.h"
#include "policy/runtime/input_expression.h"
#include "policy/runtime/policy_node.h"
#include "qcf/qcfparse/parser.h"

namespace configs {
namespace {

// Files are written as "<set dir>/<name>" => source; the set directory is the part before the last "/".
class PrepareFixture : public ::testing::Test {
 protected:
  void add(const std::string& path, const std::string& src) {
    const auto slash = path.rfind('/');
    framework::File f;
    f.Path = path;
    f.Name = path.substr(slash + 1);
    f.PolicySetDirPath = path.substr(0, slash);
    auto [parsed, diags] = path.ends_with(".json") ? parser_.ParseJSON(src, path) : parser_.ParseQCF(src, path);
    ASSERT_FALSE(diags.HasErrors()) << path << ": " << diags.Error();
    f.Content = parsed;
    files_[f] = parsed;
  }

  void prepare() {
    auto fw = NewPolicyFramework(data_);
    auto [g, diags] = fw.Prepare(common::Context::Background(), files_);
    graph_ = std::move(g);
    diags_ = std::move(diags);
  }

  // "summary | detail | subject" per diagnostic.
  std::vector<std::string> rows() const {
    std::vector<std::string> out;
    for (const auto& d : diags_) {
      out.push_back(d->Summary + " | " + d->Detail + " | " + (d->Subject ? d->Subject->String() : "<nil>"));
    }
    return out;
  }

  std::vector<std::string> keys() const {
    std::vector<std::string> out;
    if (!graph_) return out;
    for (const auto& start : graph_->Starters()) out.push_back(start);
    return out;
  }

  std::vector<std::string> parentsOf(const std::string& key) const {
    auto p = graph_->Parents(key);
    std::vector<std::string> out = p ? *p : std::vector<std::string>{};
    std::sort(out.begin(), out.end());
    return out;
  }

  template <typename T>
  std::shared_ptr<const T> node(const std::string& key) const {
    auto impl = graph_->NodeImpl(key);
    return impl ? std::dynamic_pointer_cast<const T>(*impl) : nullptr;
  }

  qcfparse::Parser parser_;
  framework::Files files_;
  std::shared_ptr<PolicyFiles> data_ = std::make_shared<PolicyFiles>();
  std::optional<graph::Graph<runtime::EvaluationData>> graph_;
  qcf::Diagnostics diags_;
};

TEST_F(PrepareFixture, NoFilesGiveAnEmptyGraph) {
  prepare();
  ASSERT_TRUE(graph_);
  EXPECT_EQ(graph_->Size(), 0u);
  EXPECT_TRUE(diags_.empty());
}

TEST_F(PrepareFixture, NativeAndJSONFilesIntoOneGraph) {
  add("sets/net/ports.policy.qcf", R"(
input "max_ports" {
  type    = number
  default = 3
}
locals {
  ports = [22, 443]
  limit = input.max_ports
}
resource_policy "aws_instance" "open_ports" {
  locals {
    allowed = local.ports
  }
  filter = attrs.public
  enforce {
    condition     = length(local.allowed) <= local.limit
    error_message = "too many ports"
  }
}
)");
  add("sets/net/more.policy.json", R"({
  "provider_policy": {"aws": {"region": {"enforce": {"condition": "${input.max_ports > 0}"}}}},
  "module_policy": {"./modules/net": {"check": {"filter": "${local.ports != []}", "enforce": {"condition": true}}}}
})");
  prepare();
  ASSERT_TRUE(graph_) << diags_.Error();
  EXPECT_TRUE(diags_.empty()) << diags_.Error();
  EXPECT_EQ(graph_->Size(), 6u);
  const std::string policy = "sets/net/ports.policy.qcf:resource_policy.aws_instance.open_ports";
  EXPECT_EQ(parentsOf(policy), (std::vector<std::string>{"sets/net:local.limit", "sets/net:local.ports"}));
  EXPECT_EQ(parentsOf("sets/net:local.limit"), (std::vector<std::string>{"sets/net:input.max_ports"}));
  EXPECT_EQ(parentsOf("sets/net/more.policy.json:provider_policy.aws.region"),
            (std::vector<std::string>{"sets/net:input.max_ports"}));
  EXPECT_EQ(parentsOf("sets/net/more.policy.json:module_policy../modules/net.check"),
            (std::vector<std::string>{"sets/net:local.ports"}));

  auto rp = node<runtime::ResourcePolicy>(policy);
  ASSERT_TRUE(rp);
  ASSERT_EQ(rp->Conditions.size(), 1u);
  EXPECT_TRUE(rp->Conditions[0].ErrorMessage);
  EXPECT_FALSE(rp->Conditions[0].InfoMessage);
  ASSERT_EQ(rp->Operations.size(), 2u);  // create and update by default
  EXPECT_EQ(rp->Operations[1].String(), "update");
  EXPECT_EQ(data_->ResourcePolicyOperations.at(policy).size(), 2u);
  EXPECT_EQ(data_->ResourcePolicies.at("aws_instance").size(), 1u);
  EXPECT_EQ(data_->ModulePolicies.at("./modules/net").size(), 1u);
}

TEST_F(PrepareFixture, InputsResolveAtParseTime) {
  data_->PolicySetInputs["sets/a"]["region"] = std::make_shared<lang::StringInput>("eu-west-1");
  data_->Inputs["count"] = std::make_shared<lang::StringInput>("\"many\"");
  data_->PolicySetSensitiveVariables["sets/a"] = {"region"};
  add("sets/a/in.policy.qcf", R"(
input "region" { type = string }
input "count" { type = number }
input "later" {
  type        = string
  description = upper(1, 2, 3)
}
)");
  prepare();
  EXPECT_EQ(rows(), (std::vector<std::string>{
                        "Invalid input value | The value for input \"sets/a:input.count\" is not of the expected type: "
                        "a number is required. | sets/a/in.policy.qcf:3,1-14"}));
  EXPECT_FALSE(graph_);
  // Inspect the nodes through a run without the bad input.
  files_.clear();
  parser_ = qcfparse::Parser();
  data_ = std::make_shared<PolicyFiles>();
  data_->PolicySetInputs["sets/a"]["region"] = std::make_shared<lang::StringInput>("eu-west-1");
  data_->PolicySetSensitiveVariables["sets/a"] = {"region"};
  add("sets/a/in.policy.qcf", "input \"region\" { type = string }\ninput \"later\" { type = string }\n");
  prepare();
  ASSERT_TRUE(graph_) << diags_.Error();
  auto region = node<runtime::InputExpression>("sets/a:input.region");
  ASSERT_TRUE(region);
  EXPECT_TRUE(region->Sensitive);
  EXPECT_TRUE(region->Value.HasMark(value::Mark::Sensitive()));
  EXPECT_EQ(region->Value.Marks().Size(), 1u);
  EXPECT_TRUE(node<runtime::InputExpression>("sets/a:input.later")->Value.IsEmpty());
}

// Each case is one policy set of small files; the table lists the exact diagnostics.
struct DiagCase {
  std::string name;
  std::vector<std::pair<std::string, std::string>> files;
  std::vector<std::string> want;
};

class PrepareDiagnostics : public PrepareFixture, public ::testing::WithParamInterface<DiagCase> {};

TEST_P(PrepareDiagnostics, Exact) {
  for (const auto& [path, src] : GetParam().files) add(path, src);
  prepare();
  EXPECT_EQ(rows(), GetParam().want);
  for (const auto& d : diags_) {
    if (d->Summary == "Unsupported block type" || d->Summary == "Unsupported argument" ||
        d->Summary == "Missing required argument" || d->Summary.starts_with("Circular") ||
        d->Summary.starts_with("Undefined") || d->Summary == "Invalid reference" || d->Summary == "Unknown reference") {
      continue;  // language-layer and graph diagnostics carry no set information
    }
    auto set = qcf::DiagnosticExtra<diagnostics::PolicySetMeta>(*d);
    ASSERT_TRUE(set) << d->Summary;
    EXPECT_EQ(set->Path, "s");
  }
}

const DiagCase kDiagCases[] = {
    {"duplicate_input_across_files",
     {{"s/a.policy.qcf", "input \"region\" { type = string }\n"}, {"s/b.policy.qcf", "input \"region\" { type = string }\n"}},
     {"Duplicate input block | The input block \"input.region\" is already defined at s/a.policy.qcf:1,1-15. | "
      "s/b.policy.qcf:1,1-15"}},
    {"duplicate_local_across_files",
     {{"s/a.policy.qcf", "locals {\n  ports = 1\n}\n"}, {"s/b.policy.qcf", "locals {\n  ports = 2\n}\n"}},
     {"Duplicate local expression | The local expression \"local.ports\" is already defined at "
      "s/a.policy.qcf:2,3-8. | s/b.policy.qcf:2,3-8"}},
    {"policy_local_shadows_set_local",
     {{"s/a.policy.qcf", "locals {\n  ports = 1\n}\nresource_policy \"x\" \"y\" {\n  locals {\n    ports = 2\n  }\n}\n"}},
     {"Duplicate local expression | The policy-scoped local \"local.ports\" conflicts with a policy set level local "
      "already defined at s/a.policy.qcf:2,3-8. | s/a.policy.qcf:6,5-10"}},
    {"duplicate_local_in_one_policy",
     {{"s/a.policy.qcf",
       "resource_policy \"x\" \"y\" {\n  locals {\n    x = 1\n  }\n  locals {\n    x = 2\n  }\n}\n"}},
     {"Duplicate local expression | The local expression \"local.x\" is already defined at s/a.policy.qcf:3,5-6. | "
      "s/a.policy.qcf:6,5-6"}},
    {"duplicate_policies",
     {{"s/a.policy.qcf", "resource_policy \"x\" \"y\" {}\nmodule_policy \"./m\" \"c\" {}\nprovider_policy \"p\" \"q\" {}\n"},
      {"s/b.policy.qcf", "resource_policy \"x\" \"y\" {}\nmodule_policy \"./m\" \"c\" {}\nmodule_policy \"./m\" \"d\" {}\n"
                         "provider_policy \"p\" \"q\" {}\n"}},
     {"Duplicate resource policy block | The resource block \"x.y\" is already defined at s/a.policy.qcf:1,1-24. | "
      "s/b.policy.qcf:1,1-24",
      "Duplicate provider policy block | The provider block \"p.q\" is already defined at s/a.policy.qcf:3,1-24. | "
      "s/b.policy.qcf:4,1-24",
      "Duplicate module policy block | The module policy block \"./m\" is already defined at s/a.policy.qcf:2,1-24. | "
      "s/b.policy.qcf:2,1-24"}},
    {"operations_and_prior_attrs",
     {{"s/a.policy.qcf", R"(resource_policy "x" "create" {
  operations = ["create", "update"]
  enforce {
    condition = prior_attrs.size == 1
  }
}
resource_policy "x" "missing" {
  filter = prior_attrs.size > 0
}
resource_policy "x" "ok" {
  operations = ["update", "delete"]
  enforce {
    condition = prior_attrs.size == 1
  }
}
)"}},
     {"`prior_attrs` cannot be used when `operations` includes `create` | The `prior_attrs` value has no prior state "
      "during a `create` operation. Remove `create` from `operations`, or remove the `prior_attrs` reference. | "
      "s/a.policy.qcf:4,17-33",
      "Missing `operations` for `prior_attrs` reference | The `prior_attrs` value is only available during `update` "
      "and `delete` lifecycle operations. Add an `operations` attribute to the `resource_policy` block that lists only "
      "`update` and/or `delete` to make the intent explicit. | s/a.policy.qcf:8,12-28"}},
    {"unsupported_and_missing",
     {{"s/a.policy.qcf", R"(provider_policy "p" "q" {
  operations = ["create"]
  enforce {
    info_message = "x"
  }
}
unknown_block {}
stray = 1
)"}},
     {"Unsupported argument | An argument named \"operations\" is not expected here. | s/a.policy.qcf:2,3-13",
      "Missing required argument | The argument \"condition\" is required, but no definition was found. | "
      "s/a.policy.qcf:3,11-11",
      "Unsupported argument | An argument named \"stray\" is not expected here. | s/a.policy.qcf:8,1-6",
      "Unsupported block type | Blocks of type \"unknown_block\" are not expected here. | s/a.policy.qcf:7,1-14"}},
    {"cycle_across_locals",
     {{"s/a.policy.qcf", "locals {\n  a = local.b\n  b = local.a\n}\n"}},
     {"Circular Dependency | Circular dependency detected: local.a -> local.b -> local.a. Please review your policy "
      "dependencies. | s/a.policy.qcf:3,3-4"}},
    {"undefined_reference",
     {{"s/a.policy.qcf", "locals {\n  a = local.nope + input.gone\n}\n"}},
     {"Undefined Reference | The reference \"local.nope\" is not defined. Please check your policy configuration. | "
      "s/a.policy.qcf:2,3-4",
      "Undefined Reference | The reference \"input.gone\" is not defined. Please check your policy configuration. | "
      "s/a.policy.qcf:2,3-4"}},
    {"bad_references",
     {{"s/a.policy.qcf", "locals {\n  a = var.x\n}\nresource_policy \"x\" \"y\" {\n  filter = input\n}\n"}},
     {"Unknown reference | The root of a traversal must be one of input, local, attrs, meta, or prior_attrs. | "
      "s/a.policy.qcf:2,7-12",
      "Invalid reference | An input reference must be followed by a variable name: `input.name`. | "
      "s/a.policy.qcf:5,12-17"}},
};

INSTANTIATE_TEST_SUITE_P(Table, PrepareDiagnostics, ::testing::ValuesIn(kDiagCases),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace configs

namespace configs {
namespace {

TEST_F(PrepareFixture, PolicyBlockAndRequiredProviders) {
  add("s/a.policy.qcf", R"(policy {
  zorvane_config {
    required_version = ">= 1.5"
  }
  plugins {
    lookup = { source = "./plugins/lookup" }
  }
  plugins {
    other = { source = "x" }
  }
  required_providers {
    aws = { source = "mellowfen/aws" }
    num = { source = "a/num", version = 5 }
    nul = { source = "a/nul", version = null }
    bad = { source = "a/b/c/d" }
    nosrc = { version = "1.0" }
    str = "mellowfen/aws"
  }
}
)");
  add("s/b.policy.qcf", R"(policy {
  zorvane_config {}
  plugins {
    p = { source = "./p" }
  }
  required_providers {
    cloud = { source = "aws", version = ">= 5.0" }
    nul   = { source = "othercorp/nul" }
  }
}
)");
  add("s/c.policy.qcf", "policy {}\npolicy {}\n");
  prepare();
  EXPECT_EQ(rows(), (std::vector<std::string>{
      "Duplicate plugins block | A plugins block is already defined in this file at s/a.policy.qcf:5,3-10. | "
      "s/a.policy.qcf:8,3-10",
      "Invalid provider source | Provider \"bad\" has an invalid source \"a/b/c/d\": Invalid provider source string: "
      "The \"source\" attribute must be in the format \"[hostname/][namespace/]name\". | s/a.policy.qcf:15,5-33",
      "Missing provider source | Provider \"nosrc\" must set a source, for example source = \"mellowfen/aws\". "
      "Policies match providers by source address. | s/a.policy.qcf:16,5-32",
      "Invalid provider version constraint | Provider \"num\" must set version to a string, for example version = "
      "\">= 5.0.0, < 6.0.0\". | s/a.policy.qcf:13,5-44",
      "Invalid required_providers entry | Provider \"str\" must be an object with a source and an optional version. | "
      "s/a.policy.qcf:17,5-26",
      "Duplicate zorvane_config block | A zorvane_config block is already defined at s/a.policy.qcf:2,3-17. | "
      "s/b.policy.qcf:2,3-17",
      "Multiple policy blocks | Found multiple policy blocks, expected exactly one. | s/c.policy.qcf:1,1-7"}));
  const Policy& policy = data_->Files.at("s")->Policy;
  EXPECT_EQ(policy.ZorvaneConfig->ZorvaneVersion, ">= 1.5");
  EXPECT_EQ(policy.Plugins.size(), 2u);
  EXPECT_EQ(policy.Plugins.at("s/a.policy.qcf").Sources.at("lookup"), "./plugins/lookup");
  EXPECT_EQ(policy.Plugins.at("s/b.policy.qcf").FilePath, "s/b.policy.qcf");
  EXPECT_EQ(policy.EnforcementLevel.String(), "mandatory");

  const auto& rp = policy.RequiredProviders;
  const RequiredProvider& aws = rp.at("aws");
  EXPECT_EQ(aws.Source, "mellowfen/aws");
  EXPECT_EQ(aws.Version, ">= 5.0");
  EXPECT_EQ(aws.LocalNames, (std::vector<std::string>{"aws", "cloud"}));
  ASSERT_EQ(aws.Constraints.size(), 2u);
  EXPECT_EQ(aws.Constraints[0].Version, "");
  EXPECT_EQ(rp.at("nul").Version, "");  // a null version counts as absent
  // The same local name for another provider goes under that provider's source key.
  ASSERT_TRUE(rp.contains("registry.zorvane.io/othercorp/nul"));
  EXPECT_EQ(rp.at("registry.zorvane.io/othercorp/nul").Source, "othercorp/nul");
}

TEST_F(PrepareFixture, ConstraintConflictsAcrossSets) {
  add("one/a.policy.qcf", "policy {\n  required_providers {\n    aws = { source = \"aws\", version = \">= 5.0\" }\n  }\n}\n");
  add("two/b.policy.qcf",
      "policy {\n  required_providers {\n    a = { source = \"registry.zorvane.io/mellowfen/aws\", version = \"< 5.0\" }\n"
      "    ok = { source = \"x/ok\", version = \"~> 1.2\" }\n  }\n}\n");
  add("three/c.policy.qcf", "policy {\n  required_providers {\n    ok = { source = \"x/ok\", version = \">= 1.5\" }\n  }\n}\n");
  prepare();
  ASSERT_TRUE(diags_.empty()) << diags_.Error();
  auto conflicts = ValidateRequiredProviderConstraints(data_->Files);
  ASSERT_EQ(conflicts.size(), 1u);
  EXPECT_EQ(conflicts[0]->Summary, "Conflicting provider version constraints");
  EXPECT_EQ(conflicts[0]->Detail,
            "Provider \"registry.zorvane.io/mellowfen/aws\" is required with version constraints that no single "
            "version can satisfy:\n  - one/a.policy.qcf:3: >= 5.0\n  - two/b.policy.qcf:3: < 5.0\nReconcile the "
            "required_providers constraints so their version ranges overlap.");
  EXPECT_EQ(conflicts[0]->Subject->String(), "one/a.policy.qcf:3,5-49");
}

}  // namespace
}  // namespace configs
