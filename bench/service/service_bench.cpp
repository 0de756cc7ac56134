// EvaluateResource through the real wire, against the no-op call of the same
// connection (the health check): the ratio of their median latencies for a
// resource matched by 10 and by 100 typical policies, and evaluations per
// second with 1 and 8 concurrent callers.
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <grpcpp/client_context.h>

#include "rpcapi/version.h"
#include "plugin/client/health.grpc.pb.h"
#include "tools/zvpolicy-host/policy_report.h"
#include "tools/zvpolicy-host/policy_session.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// A typical policy: a filter, an enforcement level and two enforce blocks
// over attributes, an input and a function call.
std::string policies(const std::string& type, int n) {
  std::string out = "input \"allowed_regions\" {\n  type    = list(string)\n  default = [\"eu-west-1\", \"eu-central-1\"]\n}\n";
  for (int i = 0; i < n; ++i) {
    out += "resource_policy \"" + type + "\" \"p" + std::to_string(i) + "\" {\n"
           "  enforcement_level = \"mandatory\"\n"
           "  filter = attrs.acl != null\n"
           "  enforce {\n"
           "    condition     = attrs.acl == \"private\"\n"
           "    error_message = \"bucket ${attrs.name} must be private\"\n"
           "  }\n"
           "  enforce {\n"
           "    condition    = core::contains(input.allowed_regions, attrs.region) && core::length(attrs.tags) > 0\n"
           "    info_message = \"bucket ${attrs.name} is in an allowed region\"\n"
           "  }\n"
           "}\n";
  }
  return out;
}

struct Env {
  std::string root;
  std::unique_ptr<host::PolicySession> session;
  std::unique_ptr<grpc::health::v1::Health::Stub> health;

  Env() {
    std::string tmpl = (fs::temp_directory_path() / "zv-bench-XXXXXX").string();
    root = mkdtemp(tmpl.data());
    for (int n : {10, 100}) {
      fs::create_directories(fs::path(root) / ("set" + std::to_string(n)));
      std::ofstream(fs::path(root) / ("set" + std::to_string(n)) / "bench.policy.qcf")
          << policies("bucket" + std::to_string(n), n);
    }
    host::Config c;
    c.Path = ZV_POLICY_PLUGIN_PATH;
    c.Handshake = {rpcapi::kProtocolVersion, rpcapi::kCookieKey, rpcapi::kCookieValue};
    c.AutoMTLS = true;
    c.Env = {"PLUGIN_UNIX_SOCKET_DIR=" + root, "ZV_POLICY_LOG_LEVEL=error"};
    auto s = host::PolicySession::Start(std::move(c));
    if (!s.ok()) {
      std::cerr << "start: " << s.status().message() << "\n";
      std::exit(1);
    }
    session = std::move(*s);
    proto::PolicySetupResponse setup;
    grpc::Status st = session->Setup({root + "/set10", root + "/set100"}, &setup);
    if (!st.ok() || setup.diagnostics_size() != 0) {
      std::cerr << "setup: " << st.error_message() << setup.DebugString() << "\n";
      std::exit(1);
    }
    health = grpc::health::v1::Health::NewStub(session->Plugin().Conn()->Conn());
  }
  ~Env() {
    session.reset();
    fs::remove_all(root);
  }
};

Env& env() {
  static Env* e = new Env();  // lives until the process ends: the plugin is killed with it
  return *e;
}

proto::PolicyEvaluateResourceRequest request(int policies) {
  proto::PolicyEvaluateResourceRequest r;
  r.set_evaluation_id(1);
  r.set_resource("bucket" + std::to_string(policies));
  *r.mutable_attrs() = *host::AttributesFromJSON(
      R"({"name": "logs", "acl": "private", "region": "eu-west-1", "tags": {"owner": "platform"}})");
  r.mutable_metadata()->set_operation(proto::CREATE);
  r.mutable_metadata()->set_provider_type("cloud");
  return r;
}

bool healthCheck() {
  grpc::ClientContext ctx;
  grpc::health::v1::HealthCheckRequest req;
  grpc::health::v1::HealthCheckResponse resp;
  return env().health->Check(&ctx, req, &resp).ok();
}

bool evaluate(const proto::PolicyEvaluateResourceRequest& req) {
  grpc::ClientContext ctx;
  proto::PolicyEvaluateResourceResponse resp;
  return env().session->Policy().EvaluateResource(&ctx, req, &resp).ok() &&
         resp.result() == proto::ALLOW_EVALUATE_RESULT;
}

double medianMicros(std::vector<double>& samples) {
  std::nth_element(samples.begin(), samples.begin() + samples.size() / 2, samples.end());
  return samples[samples.size() / 2];
}

// Health checks and evaluations interleaved, so that both see the same
// machine load; the counters are the two medians and their ratio.
void BM_EvaluateVersusNoop(benchmark::State& state) {
  const auto req = request(static_cast<int>(state.range(0)));
  std::vector<double> noop, eval;
  for (auto _ : state) {
    auto t0 = Clock::now();
    if (!healthCheck()) state.SkipWithError("health check failed");
    auto t1 = Clock::now();
    if (!evaluate(req)) state.SkipWithError("evaluation failed");
    auto t2 = Clock::now();
    noop.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
    eval.push_back(std::chrono::duration<double, std::micro>(t2 - t1).count());
  }
  const double n = medianMicros(noop), e = medianMicros(eval);
  state.counters["noop_median_us"] = n;
  state.counters["eval_median_us"] = e;
  state.counters["ratio"] = e / n;
}
BENCHMARK(BM_EvaluateVersusNoop)->Arg(10)->Arg(100)->UseRealTime()->MinTime(3);

// Evaluations per second of a resource matched by 10 policies.
void BM_EvaluateThroughput(benchmark::State& state) {
  const auto req = request(10);
  for (auto _ : state) {
    if (!evaluate(req)) state.SkipWithError("evaluation failed");
  }
  state.counters["evals_per_s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_EvaluateThroughput)->Threads(1)->Threads(8)->UseRealTime()->MinTime(3);

}  // namespace

BENCHMARK_MAIN();
