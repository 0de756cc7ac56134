// End-to-end tests of proto.Policy through the real zvpolicy-plugin
// executable, driven by the reference host with its fixture callback service.
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "rpcapi/version.h"
#include "tools/zvpolicy-host/policy_report.h"
#include "tools/zvpolicy-host/policy_session.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::Not;

constexpr auto kWait = 10s;
// kAlphaMetadata spells out the same text as the value of token, because a raw string cannot refer
// to this constant. Change both together, or the leak checks will no longer look for the token.
constexpr char kCanary[] = "canary-7f3a9c";

// Two policy sets; the second has no metadata file. The first keeps a
// sensitive token and a redacted attribute that must never reach the host.
constexpr char kAlphaMetadata[] = R"({
  "policy_set_name": "alpha", "enforcement_level": "mandatory",
  "variables": {"token": "canary-7f3a9c", "allowed": ["eu"]},
  "sensitive_variables": ["token"],
  "stack_metadata": {"stack_name": "web", "deployment_name": "prod", "deployment_group": "g1"}})";

// The error message of "region" quotes both the secret and the token, so a denied bucket would
// expose them if they were not masked. "secret_number" makes a function fail on the secret, and
// its filter limits that to the region "number-check". "tagged" needs the host's tags and the
// stack from the metadata. "vpc" makes two callbacks to the host. The provider and module policies
// serve the other two kinds of evaluation.
constexpr char kAlphaPolicy[] = R"(
input "token" {
  type = string
}
input "allowed" {
  type = list(string)
}

resource_policy "bucket" "region" {
  enforce {
    condition     = core::contains(input.allowed, attrs.region)
    error_message = "bucket in ${attrs.region} with secret ${attrs.secret} and token ${input.token}"
  }
}

resource_policy "bucket" "secret_number" {
  filter = attrs.region == "number-check"
  enforce {
    condition = core::parseint(attrs.secret, 10) > 0
  }
}

resource_policy "bucket" "tagged" {
  enforce {
    condition     = meta.zvh_workspace.tags.env == "prod" && meta.zvh_stack.stack_name == "web"
    error_message = "workspace tags or stack are wrong"
  }
}

resource_policy "instance" "vpc" {
  locals {
    vpcs = core::getresources("vpc", { id = attrs.vpc_id })
    ami  = core::getdatasource("ami", { name = "base" })
  }
  enforce {
    condition     = core::length(local.vpcs) == 1 && local.ami.id == "ami-1"
    error_message = "instance ${attrs.name} is not in a planned VPC"
  }
}

provider_policy "cloud" "region" {
  enforce {
    condition     = attrs.region == "eu"
    error_message = "provider region ${attrs.region}"
  }
}

module_policy "registry/*" "version" {
  enforce {
    condition     = meta.version != ""
    error_message = "module ${meta.address} needs a version"
  }
}
)";

// Passes for the regions the tests use, so it adds a detail to each evaluated bucket without
// changing the overall result.
constexpr char kBetaPolicy[] = R"(
resource_policy "bucket" "beta" {
  enforce {
    condition     = attrs.region != "moon"
    error_message = "no buckets on the moon"
  }
}
)";

// The callback service answers from this data. vpc-1 and vpc-2 exist, while the ids vpc-7 and
// vpc-9 used further down are absent on purpose and lead to a denial.
constexpr char kFixture[] = R"({
  "resources": {"vpc": [{"id": "vpc-1", "cidr": "10.0.0.0/16"}, {"id": "vpc-2", "cidr": "10.1.0.0/16"}]},
  "data_sources": {"ami": {"id": "ami-1"}}})";

// Gives each test a directory of its own with the two policy sets and, once start has run, a
// plugin process. The same directory holds the plugin's socket. Tests write extra sets with write
// before they call Setup.
class PolicyServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
#ifndef ZV_POLICY_PLUGIN_PATH
    // GTEST_SKIP returns from SetUp, so nothing below runs and root_ stays empty.
    GTEST_SKIP() << "zvpolicy-plugin is not part of this build";
#endif
    std::string tmpl = (fs::temp_directory_path() / "zv-policy-XXXXXX").string();
    // mkdtemp replaces the six X characters in place, which is why it gets the string's own
    // writable buffer.
    root_ = mkdtemp(tmpl.data());
    write("alpha/.zvpolicy.metadata.json", kAlphaMetadata);
    write("alpha/main.policy.qcf", kAlphaPolicy);
    write("beta/main.policy.qcf", kBetaPolicy);
  }
  void TearDown() override {
    // The session goes first, because the plugin's socket lies in the directory that is removed
    // next.
    session_.reset();
    // TearDown also runs after a skipped SetUp, when there is no directory to remove.
    if (!root_.empty()) fs::remove_all(root_);
  }

  void write(const std::string& name, const std::string& content) {
    // Creates the folder of the set as needed, so a test can name a new set just by writing into
    // it.
    fs::create_directories((fs::path(root_) / name).parent_path());
    std::ofstream(fs::path(root_) / name) << content;
  }
  // The location as a path relative to the working directory, the form a
  // host that runs in the configuration's directory sends.
  std::string relative(const std::string& name) const {
    // With a root of /tmp/zv-policy-abc and a working directory of /home/u/build, "alpha" becomes
    // ../../../tmp/zv-policy-abc/alpha.
    return fs::relative(fs::path(root_) / name, fs::current_path()).string();
  }

  // The started session, or null after a failure that the test then reports.
  host::PolicySession* start(std::vector<std::string> env = {}) {
    host::Config c;
#ifdef ZV_POLICY_PLUGIN_PATH
    // Guarded so that the file still compiles when the plugin is not built; SetUp skips the tests
    // then.
    c.Path = ZV_POLICY_PLUGIN_PATH;
#endif
    c.Handshake = {rpcapi::kProtocolVersion, rpcapi::kCookieKey, rpcapi::kCookieValue};
    c.StartTimeout = kWait;
    // The tag env=prod is what the "tagged" policy compares with. Without it that policy would
    // deny the buckets the tests expect to pass.
    c.Env = {"PLUGIN_UNIX_SOCKET_DIR=" + root_, "ZV_POLICY_LOG_LEVEL=trace", "ZV_POLICY_TAGS={\"env\":\"prod\"}"};
    c.Env.insert(c.Env.end(), env.begin(), env.end());
    auto s = host::PolicySession::Start(std::move(c), kFixture);
    EXPECT_TRUE(s.ok()) << s.status().message();
    if (!s.ok()) return nullptr;
    session_ = std::move(*s);
    // session_ keeps ownership, so the pointer is good until TearDown or another start.
    return session_.get();
  }

  // start, then Setup with both sets.
  host::PolicySession* startSetUp() {
    host::PolicySession* s = start();
    if (s == nullptr) return nullptr;
    proto::PolicySetupResponse setup;
    // Setup can return OK and still report problems as diagnostics, so both are checked.
    const grpc::Status st = s->Setup({relative("alpha"), relative("beta")}, &setup);
    EXPECT_TRUE(st.ok()) << st.error_message();
    EXPECT_EQ(setup.diagnostics_size(), 0) << setup.DebugString();
    return s;
  }

  // Builds a CREATE request for a bucket. The JSON must be valid, as the parsed result is used
  // without a check; tests that need bad attributes overwrite them afterwards.
  static proto::PolicyEvaluateResourceRequest bucket(const std::string& json, uint32_t id = 1) {
    proto::PolicyEvaluateResourceRequest r;
    r.set_evaluation_id(id);
    r.set_resource("bucket");
    *r.mutable_attrs() = *host::AttributesFromJSON(json);
    r.mutable_metadata()->set_operation(proto::CREATE);
    return r;
  }

  // Details have no fixed order, so tests look them up by address. The copies stay valid when the
  // response is reused. If two details shared an address, the later one would win.
  static std::map<std::string, proto::PolicyEvaluationDetail> byAddress(
      const google::protobuf::RepeatedPtrField<proto::PolicyEvaluationDetail>& details) {
    std::map<std::string, proto::PolicyEvaluationDetail> out;
    for (const auto& d : details) out[d.address()] = d;
    return out;
  }

  std::string root_;
  std::unique_ptr<host::PolicySession> session_;
};

// Calls before Setup fail; Setup reports broken sets with their set and a
// setup-error result, and refuses to run twice.
TEST_F(PolicyServiceTest, SetupDiagnosticsForBrokenSets) {
  // Three different faults: "broken" has good metadata and a policy cut off after its opening
  // brace, "nometa" has metadata that is not JSON beside an empty policy file, and "missing" in
  // the Setup call below is never created.
  write("broken/.zvpolicy.metadata.json", R"({"policy_set_name": "broken"})");
  write("broken/bad.policy.qcf", "resource_policy \"bucket\" {\n");
  write("nometa/.zvpolicy.metadata.json", "{not json");
  write("nometa/ok.policy.qcf", "");
  ASSERT_TRUE(start());
  host::PolicySession& s = *session_;

  proto::PolicyEvaluateProviderResponse early;
  proto::PolicyEvaluateProviderRequest provider;
  provider.set_provider_type("cloud");
  // A provider request is used here because it needs no callback service, so the refusal can come
  // just from the missing Setup.
  grpc::Status st = s.EvaluateProvider(provider, &early);
  EXPECT_EQ(st.error_code(), grpc::StatusCode::UNKNOWN);
  EXPECT_EQ(st.error_message(), "zorvane policy not setup");

  proto::PolicySetupResponse setup;
  // Broken sets do not fail the call; they show up in the diagnostics, at least one for each of
  // the three sets.
  ASSERT_TRUE(s.Setup({relative("broken"), relative("nometa"), relative("missing")}, &setup).ok());
  ASSERT_GE(setup.diagnostics_size(), 3) << setup.DebugString();
  // Flags are collected over the whole list, so the test does not depend on the order of the
  // diagnostics or on extra ones.
  bool parseError = false, metadataWarning = false, missingDir = false;
  for (const proto::Diagnostic& d : setup.diagnostics()) {
    if (d.severity() == proto::ERROR) {
      // An error carries the setup-error result, while a warning must carry none.
      EXPECT_EQ(d.result().result(), proto::SETUP_ERROR_EVALUATE_RESULT) << d.summary();
    } else {
      EXPECT_FALSE(d.has_result()) << d.summary();
    }
    if (d.subject().filename() == relative("broken") + "/bad.policy.qcf") {
      parseError = true;
      // The relative subject still finds its set.
      EXPECT_EQ(d.policy_set().name(), "broken");
      EXPECT_EQ(d.policy_set().path(), relative("broken"));
      EXPECT_TRUE(d.has_snippet());
    }
    if (d.summary() == "Failed to load policy set metadata") {
      metadataWarning = true;
      EXPECT_EQ(d.severity(), proto::WARNING);
      EXPECT_THAT(d.detail(), HasSubstr("Could not load metadata from " + relative("nometa") + ": failed to parse"));
    }
    if (d.summary() == "Failed to read directory") missingDir = true;
  }
  EXPECT_TRUE(parseError && metadataWarning && missingDir) << setup.DebugString();
  EXPECT_TRUE(s.Plugin().Process().WaitForStderr("setup completed with error diagnostics", kWait))
      << s.Plugin().Process().Stderr();

  // "alpha" is a good set, yet it is refused: a first Setup that ended with errors still counts as
  // the one allowed.
  st = s.Setup({relative("alpha")}, &setup);
  EXPECT_EQ(st.error_code(), grpc::StatusCode::UNKNOWN);
  EXPECT_EQ(st.error_message(), "zorvane policy already setup");
}

// A set whose preparation failed never lets its resources through.
TEST_F(PolicyServiceTest, FailedPreparationAnswersError) {
  // Local a needs b and b needs a, so neither can be worked out, although the file itself parses.
  write("cycle/main.policy.qcf", R"(
locals {
  a = local.b
  b = local.a
}
resource_policy "bucket" "cyclic" {
  enforce {
    condition = local.a == "x"
  }
}
)");
  ASSERT_TRUE(start());
  host::PolicySession& s = *session_;
  proto::PolicySetupResponse setup;
  ASSERT_TRUE(s.Setup({relative("cycle")}, &setup).ok());
  ASSERT_GE(setup.diagnostics_size(), 1);
  EXPECT_EQ(setup.diagnostics(0).result().result(), proto::SETUP_ERROR_EVALUATE_RESULT);
  proto::PolicyEvaluateResourceResponse r;
  ASSERT_TRUE(s.EvaluateResource(bucket(R"({"region": "eu"})"), &r).ok());
  EXPECT_EQ(r.result(), proto::ERROR_EVALUATE_RESULT) << r.DebugString();
  // The overall error is not enough: no single policy of the failed set may claim to have allowed
  // the resource. An empty list of details passes.
  for (const auto& d : r.policy_details()) EXPECT_NE(d.result(), proto::ALLOW_EVALUATE_RESULT) << d.address();
}

// A set without a metadata file reports no name; the host tags and the stack
// of the set before it are seen by every evaluation.
TEST_F(PolicyServiceTest, EachSetKeepsItsOwnMetadata) {
  ASSERT_TRUE(startSetUp());
  host::PolicySession& s = *session_;
  proto::PolicyEvaluateResourceResponse r;
  ASSERT_TRUE(s.EvaluateResource(bucket(R"({"region": "eu", "secret": "x"})"), &r).ok());
  auto details = byAddress(r.policy_details());
  // Checked first because operator[] adds an empty detail for an unknown address, and the empty
  // set name expected next would then match without proving anything.
  ASSERT_EQ(details.count("resource_policy.bucket.beta"), 1u);
  EXPECT_EQ(details["resource_policy.bucket.beta"].policy_set_name(), "");
  EXPECT_EQ(details["resource_policy.bucket.region"].policy_set_name(), "alpha");
  // Passes just when both halves hold: env is "prod" from the tags set in start, and stack_name is
  // "web" from the metadata of alpha.
  EXPECT_EQ(details["resource_policy.bucket.tagged"].result(), proto::ALLOW_EVALUATE_RESULT)
      << details["resource_policy.bucket.tagged"].DebugString();
  EXPECT_EQ(r.result(), proto::ALLOW_EVALUATE_RESULT);
}

TEST_F(PolicyServiceTest, EachEvaluateKindWithCallbacks) {
  ASSERT_TRUE(startSetUp());
  host::PolicySession& s = *session_;

  proto::PolicyEvaluateResourceRequest instance;
  instance.set_evaluation_id(42);
  instance.set_resource("instance");
  instance.mutable_metadata()->set_operation(proto::UPDATE);
  *instance.mutable_attrs() = *host::AttributesFromJSON(R"({"name": "web", "vpc_id": "vpc-2"})");
  proto::PolicyEvaluateResourceResponse r;
  ASSERT_TRUE(s.EvaluateResource(instance, &r).ok());
  // vpc-2 occurs once in the fixture, so the length is 1, and the image has the id ami-1. Both
  // halves of the condition hold.
  EXPECT_EQ(r.result(), proto::ALLOW_EVALUATE_RESULT) << r.DebugString();
  ASSERT_EQ(r.policy_details_size(), 1);
  // One id for getresources and one for getdatasource, each tagged with the evaluation id 42 that
  // the request carried.
  EXPECT_THAT(s.Callbacks().EvaluationIds(), ::testing::ElementsAre(42, 42));

  *instance.mutable_attrs() = *host::AttributesFromJSON(R"({"name": "web", "vpc_id": "vpc-9"})");
  ASSERT_TRUE(s.EvaluateResource(instance, &r).ok());
  // No VPC has the id vpc-9, so the list is empty and the length is 0 instead of 1.
  EXPECT_EQ(r.result(), proto::DENY_EVALUATE_RESULT);
  // Index 0 is enough, as "vpc" is the one policy for instances and has a single enforce block.
  const proto::EnforceBlockResult& block = r.policy_details(0).enforce_results(0);
  EXPECT_FALSE(block.condition_passed());
  ASSERT_GE(block.diagnostics_size(), 1);
  EXPECT_THAT(block.diagnostics(0).detail(), HasSubstr("instance web is not in a planned VPC"));
  EXPECT_TRUE(block.diagnostics(0).has_snippet());

  // A host that fails its callbacks makes a policy error, not a failed call.
  s.Callbacks().SetBeforeAnswer([](const std::string&, uint32_t) {
    return grpc::Status(grpc::StatusCode::UNAVAILABLE, "host busy");
  });
  ASSERT_TRUE(s.EvaluateResource(instance, &r).ok());
  EXPECT_EQ(r.result(), proto::ERROR_EVALUATE_RESULT);
  EXPECT_THAT(r.DebugString(), HasSubstr("host busy"));
  // Removes the hook, so the later calls are answered from the fixture again.
  s.Callbacks().SetBeforeAnswer(nullptr);

  proto::PolicyEvaluateProviderRequest provider;
  provider.set_provider_type("cloud");
  *provider.mutable_attrs() = *host::AttributesFromJSON(R"({"region": "us"})");
  proto::PolicyEvaluateProviderResponse p;
  ASSERT_TRUE(s.EvaluateProvider(provider, &p).ok());
  EXPECT_EQ(p.result(), proto::DENY_EVALUATE_RESULT);
  EXPECT_THAT(p.DebugString(), HasSubstr("provider region us"));

  proto::PolicyEvaluateModuleRequest module;
  module.set_module_source("registry/vpc");
  module.mutable_metadata()->set_address("module.vpc");
  module.mutable_metadata()->set_version("1.0.0");
  *module.mutable_attrs() = *host::AttributesFromJSON(R"({"cidr": "10.0.0.0/16"})");
  proto::PolicyEvaluateModuleResponse m;
  ASSERT_TRUE(s.EvaluateModule(module, &m).ok());
  EXPECT_EQ(m.result(), proto::ALLOW_EVALUATE_RESULT);
  ASSERT_EQ(m.policy_details_size(), 1);
  // The address holds the pattern as written in the policy, not the source of the module that
  // matched.
  EXPECT_EQ(m.policy_details(0).address(), "module_policy.registry/*.version");

  // Nothing targets this module: allow with no details.
  module.set_module_source("elsewhere/vpc");
  ASSERT_TRUE(s.EvaluateModule(module, &m).ok());
  EXPECT_EQ(m.result(), proto::ALLOW_EVALUATE_RESULT);
  EXPECT_EQ(m.policy_details_size(), 0);
}

// Neither a redacted attribute nor a sensitive input reaches a response or a
// log line, not even through a function's error message.
TEST_F(PolicyServiceTest, SensitiveValuesNeverLeave) {
  ASSERT_TRUE(startSetUp());
  host::PolicySession& s = *session_;
  proto::PolicyEvaluateResourceRequest request =
      bucket(std::string(R"({"region": "number-check", "secret": ")") + kCanary + "\"}");
  // Builds a path of one step that names the attribute "secret", which marks its value as
  // sensitive.
  request.mutable_attrs()->add_redacted_paths()->add_steps()->set_attribute_name("secret");
  proto::PolicyEvaluateResourceResponse r;
  ASSERT_TRUE(s.EvaluateResource(request, &r).ok());
  // "region" denies, since "number-check" is not in the allowed list, and "secret_number" fails
  // because the canary is not a decimal number. The error outweighs the denial in the overall
  // result.
  EXPECT_EQ(r.result(), proto::ERROR_EVALUATE_RESULT) << r.DebugString();
  auto details = byAddress(r.policy_details());
  // The message of this policy quotes both secrets, so the placeholder shows that it was built and
  // masked, not left out.
  EXPECT_THAT(details["resource_policy.bucket.region"].DebugString(), HasSubstr("(sensitive value)"));
  EXPECT_EQ(details["resource_policy.bucket.secret_number"].result(), proto::ERROR_EVALUATE_RESULT);
  // Searches the whole serialized response, which covers fields that the checks above do not name.
  EXPECT_THAT(r.SerializeAsString(), Not(HasSubstr(kCanary)));
  // Stopping first lets the search below cover the lines the plugin logs while it shuts down.
  s.Stop();
  EXPECT_THAT(s.Plugin().Process().Stderr(), Not(HasSubstr(kCanary)));
  // Output that the plugin prints reaches the host over the stdio stream and is searched as well.
  EXPECT_THAT(s.Plugin().Conn()->Stdio(plugin::StdioData::STDOUT), Not(HasSubstr(kCanary)));
}

// Undecodable or odd input gets its error; later calls keep working.
TEST_F(PolicyServiceTest, BadInputIsRefusedAndLaterCallsWork) {
  ASSERT_TRUE(startSetUp());
  host::PolicySession& s = *session_;
  // A request with one fault in it and the text its gRPC error must contain.
  struct Case {
    std::string name;
    proto::PolicyEvaluateResourceRequest request;
    std::string wantError;
  };
  std::vector<Case> cases;
  cases.push_back({"malformed attributes", bucket("{}"), "failed to unserialize attributes: "});
  cases.back().request.mutable_attrs()->set_raw("\xc1\x00");
  cases.push_back({"malformed prior attributes", bucket("{}"), "failed to unserialize attributes: "});
  // The current attributes stay valid here, so the error can come just from the prior ones.
  cases.back().request.mutable_prior_attrs()->set_raw("\x92\x01");
  cases.push_back({"path step without selector", bucket(R"({"region": "eu"})"), "unsupported path step type <nil>"});
  // Adds a step and sets no selector in it, which the plugin reports as <nil>.
  cases.back().request.mutable_attrs()->add_redacted_paths()->add_steps();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    proto::PolicyEvaluateResourceResponse r;
    const grpc::Status st = s.EvaluateResource(c.request, &r);
    // Bad input fails the call itself, unlike a policy error, which comes back inside a successful
    // response.
    EXPECT_EQ(st.error_code(), grpc::StatusCode::UNKNOWN);
    EXPECT_THAT(st.error_message(), HasSubstr(c.wantError));
  }

  proto::PolicyEvaluateProviderRequest provider;
  provider.set_provider_type("cloud");
  provider.mutable_attrs()->set_raw("\xff");
  proto::PolicyEvaluateProviderResponse p;
  EXPECT_THAT(s.EvaluateProvider(provider, &p).error_message(), HasSubstr("failed to unserialize provider attributes: "));

  // An unknown operation number reads as the empty operation, which no
  // resource policy evaluates; a path that does not exist marks nothing.
  proto::PolicyEvaluateResourceRequest odd = bucket(R"({"region": "eu", "secret": "x"})");
  // A proto3 enum field keeps numbers it has no name for, so 7 reaches the plugin as it is.
  odd.mutable_metadata()->set_operation(static_cast<proto::Operation>(7));
  proto::PolicyEvaluateResourceResponse r;
  ASSERT_TRUE(s.EvaluateResource(odd, &r).ok());
  EXPECT_EQ(r.result(), proto::ALLOW_EVALUATE_RESULT);
  EXPECT_EQ(r.policy_details_size(), 0);
  odd.mutable_metadata()->set_operation(proto::UPDATE);
  odd.mutable_attrs()->add_redacted_paths()->add_steps()->set_attribute_name("nope");
  ASSERT_TRUE(s.EvaluateResource(odd, &r).ok());
  EXPECT_EQ(r.result(), proto::ALLOW_EVALUATE_RESULT) << r.DebugString();
  // Three bucket policies from alpha and one from beta make 4. "secret_number" is among them
  // although its filter does not match the region "eu", so a filtered policy still yields a
  // detail.
  EXPECT_EQ(r.policy_details_size(), 4);
  // A request beyond what the transport takes is refused by it.
  const std::string huge(8 << 20, 'x');
  // 8 << 20 is 8388608 characters, twice gRPC's default limit of 4 MiB for a received message.
  EXPECT_FALSE(s.EvaluateResource(bucket(R"({"region": "eu", "secret": ")" + huge + "\"}"), &r).ok());

  // A host whose callback hangs past the call's deadline: the call fails,
  // the next one works.
  s.Callbacks().SetBeforeAnswer([](const std::string&, uint32_t) {
    // Three seconds outlast the one second that the call below is given.
    std::this_thread::sleep_for(3s);
    return grpc::Status::OK;
  });
  proto::PolicyEvaluateResourceRequest instance;
  instance.set_resource("instance");
  instance.mutable_metadata()->set_operation(proto::CREATE);
  *instance.mutable_attrs() = *host::AttributesFromJSON(R"({"name": "web", "vpc_id": "vpc-1"})");
  EXPECT_FALSE(s.EvaluateResource(instance, &r, 1s).ok());
  s.Callbacks().SetBeforeAnswer(nullptr);
  // The same request now succeeds, which shows that the call that ran out of time left the session
  // usable.
  ASSERT_TRUE(s.EvaluateResource(instance, &r).ok());
  EXPECT_EQ(r.result(), proto::ALLOW_EVALUATE_RESULT);
}

TEST_F(PolicyServiceTest, WithoutCallbackServiceOnlyResourcesFail) {
  ASSERT_TRUE(start());
  host::PolicySession& s = *session_;
  proto::PolicySetupResponse setup;
  // The 0 takes the place of a callback service id, so Setup runs without one.
  ASSERT_TRUE(s.Setup({relative("alpha")}, &setup, 0).ok());
  proto::PolicyEvaluateResourceRequest request = bucket("{}");
  request.mutable_attrs()->set_raw("\xc1");  // never decoded
  proto::PolicyEvaluateResourceResponse r;
  const grpc::Status st = s.EvaluateResource(request, &r);
  // Getting this message rather than a decoding error shows that the callback check comes before
  // the attributes are read.
  EXPECT_EQ(st.error_message(), "callback service not initialized: Setup must be called before EvaluateResource");
  proto::PolicyEvaluateProviderRequest provider;
  provider.set_provider_type("cloud");
  proto::PolicyEvaluateProviderResponse p;
  EXPECT_TRUE(s.EvaluateProvider(provider, &p).ok());
}

// Many evaluations at once on one connection answer exactly what they
// answer one by one; the shutdown summary counts them all.
TEST_F(PolicyServiceTest, ConcurrentEvaluationsAndTheShutdownSummary) {
  ASSERT_TRUE(startSetUp());
  host::PolicySession& s = *session_;
  std::vector<proto::PolicyEvaluateResourceRequest> requests;
  for (int i = 0; i < 8; ++i) {
    // Odd numbers give the region "eu" and even ones "us", so allowed and denied buckets are mixed
    // in one run.
    requests.push_back(bucket(i % 2 ? R"({"region": "eu", "secret": "x"})" : R"({"region": "us", "secret": "x"})", i));
    proto::PolicyEvaluateResourceRequest instance;
    instance.set_evaluation_id(100 + i);
    instance.set_resource("instance");
    instance.mutable_metadata()->set_operation(proto::CREATE);
    *instance.mutable_attrs() =
        *host::AttributesFromJSON(std::string(R"({"name": "w", "vpc_id": "vpc-)") + (i % 3 ? "1" : "7") + "\"}");
    // For i of 0, 3 and 6 the VPC is vpc-7, which the fixture lacks; the others use vpc-1. With
    // the buckets this makes 16 requests.
    requests.push_back(instance);
  }
  // Details come in no particular order: compare them sorted by address.
  auto canonical = [](proto::PolicyEvaluateResourceResponse r) {
    // Sorts the lambda's own copy, as the response is passed by value. The addresses within one
    // response differ, so the order is fully settled.
    std::sort(r.mutable_policy_details()->begin(), r.mutable_policy_details()->end(),
              [](const auto& a, const auto& b) { return a.address() < b.address(); });
    return r.SerializeAsString();
  };
  std::vector<std::string> sequential;
  for (const auto& req : requests) {
    proto::PolicyEvaluateResourceResponse r;
    ASSERT_TRUE(s.EvaluateResource(req, &r).ok());
    sequential.push_back(canonical(r));
  }
  constexpr int kRounds = 4;
  std::vector<std::future<std::vector<std::string>>> workers;
  for (int w = 0; w < 8; ++w) {
    // Captures by reference: the workers share the session and just read requests, and each fills
    // a list of its own. The get calls below wait for them before those locals go away.
    workers.push_back(std::async(std::launch::async, [&] {
      std::vector<std::string> out;
      for (int round = 0; round < kRounds; ++round) {
        for (const auto& req : requests) {
          proto::PolicyEvaluateResourceResponse r;
          // ASSERT cannot be used in a lambda that returns a value, so a failed call leaves a
          // marker that matches no expected answer and shows up in the comparison.
          out.push_back(s.EvaluateResource(req, &r).ok() ? canonical(r) : "failed");
        }
      }
      return out;
    }));
  }
  for (auto& w : workers) {
    const std::vector<std::string> got = w.get();
    // A worker gives 4 rounds of 16 answers, 64 in all. Answer 35 is compared with number 35 % 16
    // = 3 of the sequential run.
    for (size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i], sequential[i % sequential.size()]) << i;
  }
  proto::PolicyEvaluateResourceResponse failed;
  proto::PolicyEvaluateResourceRequest bad = bucket("{}");
  // This call fails at decoding, yet the summary still counts it, both as an evaluation and as the
  // one rpc_error.
  bad.mutable_attrs()->set_raw("\xc1");
  EXPECT_FALSE(s.EvaluateResource(bad, &failed).ok());

  EXPECT_EQ(s.Stop(), 0);
  // 16 requests times 1 sequential pass plus 8 workers of 4 rounds gives 16 * 33 = 528, and the
  // refused call makes 529.
  const int64_t total = static_cast<int64_t>(requests.size()) * (1 + 8 * kRounds) + 1;
  // Read after Stop, since the summary is written when the plugin shuts down.
  const std::string log = s.Plugin().Process().Stderr();
  EXPECT_THAT(log, HasSubstr("\"@message\":\"plugin stopped\""));
  EXPECT_THAT(log, HasSubstr("\"evaluations\":" + std::to_string(total)));
  EXPECT_THAT(log, HasSubstr("\"rpc_error\":1"));
}

#ifdef ZV_NETWORK_CHECKS_DIR
// A set that declares a function plugin: each evaluation starts it, its
// functions decide the conditions, and Setup and evaluations leave no process.
TEST_F(PolicyServiceTest, PolicySetsCallTheirFunctionPlugins) {
  ASSERT_TRUE(start());
  host::PolicySession& s = *session_;
  proto::PolicySetupResponse setup;
  // This set comes from the build's own directory and is passed as given, not written into root_
  // by the test.
  ASSERT_TRUE(s.Setup({ZV_NETWORK_CHECKS_DIR}, &setup).ok());
  ASSERT_EQ(setup.diagnostics_size(), 0) << setup.DebugString();

  struct Case {
    const char* address;
    proto::EvaluateResult want;
  };
  // Both requests are alike except for the address, so the differing results must come from how
  // the policy judges it.
  for (const Case& tc : {Case{"10.4.0.1", proto::ALLOW_EVALUATE_RESULT}, Case{"203.0.113.9", proto::DENY_EVALUATE_RESULT}}) {
    SCOPED_TRACE(tc.address);
    proto::PolicyEvaluateResourceRequest r;
    r.set_resource("firewall_rule");
    r.mutable_metadata()->set_operation(proto::CREATE);
    *r.mutable_attrs() =
        *host::AttributesFromJSON(std::string(R"({"name": "ssh", "source_address": ")") + tc.address + R"("})");
    proto::PolicyEvaluateResourceResponse out;
    ASSERT_TRUE(s.EvaluateResource(r, &out).ok());
    EXPECT_EQ(out.result(), tc.want) << out.DebugString();
  }
}
#endif

}  // namespace
