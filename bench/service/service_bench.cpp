// EvaluateResource through the real wire, against the no-op call of the same
// connection (the health check): the ratio of their median latencies for a
// resource of a few dozen attributes matched by 3 simple policies, and for a
// small resource matched by 10 and by 100 typical policies; and evaluations
// per second with 1 and 8 concurrent callers.
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <sstream>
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

// The common small case: a few policies with one plain condition each.
std::string simplePolicies(const std::string& type) {
  auto policy = [&](const std::string& name, const std::string& body) {
    return "resource_policy \"" + type + "\" \"" + name + "\" {\n" + body + "}\n";
  };
  return policy("private", "  enforce {\n    condition = attrs.acl == \"private\"\n  }\n") +
         policy("tagged", "  enforce {\n    condition = attrs.tags.owner != \"\"\n  }\n") +
         policy("versioned",
                "  filter = attrs.versioning != null\n"
                "  enforce {\n    condition = attrs.versioning.enabled\n  }\n");
}

// A resource of about 30 attributes, as a plan typically holds.
std::string wideAttributes() {
  std::string json =
      R"({"name": "logs", "acl": "private", "region": "eu-west-1", "tags": {"owner": "platform", "env": "prod"},)"
      R"( "versioning": {"enabled": true, "mfa_delete": false}, "force_destroy": false, "object_lock_enabled": null)";
  for (int i = 0; i < 22; ++i) {
    json += ", \"attr_" + std::to_string(i) + "\": ";
    json += i % 3 == 0 ? std::to_string(i * 17) : i % 3 == 1 ? "\"value-" + std::to_string(i) + "\"" : "null";
  }
  return json + "}";
}

struct Env {
  std::string root;
  std::unique_ptr<host::PolicySession> session;
  std::unique_ptr<grpc::health::v1::Health::Stub> health;

  Env() {
    std::string tmpl = (fs::temp_directory_path() / "zv-bench-XXXXXX").string();
    root = mkdtemp(tmpl.data());
    fs::create_directories(fs::path(root) / "set3");
    std::ofstream(fs::path(root) / "set3" / "bench.policy.qcf") << simplePolicies("bucket3");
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
    grpc::Status st = session->Setup({root + "/set3", root + "/set10", root + "/set100"}, &setup);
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

// Made on first use and stopped in main: the plugin does not end with the process.
Env* started = nullptr;

Env& env() {
  if (!started) started = new Env();
  return *started;
}

proto::PolicyEvaluateResourceRequest request(int policies) {
  proto::PolicyEvaluateResourceRequest r;
  r.set_evaluation_id(1);
  r.set_resource("bucket" + std::to_string(policies));
  *r.mutable_attrs() = *host::AttributesFromJSON(
      policies == 3 ? wideAttributes()
                    : R"({"name": "logs", "acl": "private", "region": "eu-west-1", "tags": {"owner": "platform"}})");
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
BENCHMARK(BM_EvaluateVersusNoop)->Arg(3)->Arg(10)->Arg(100)->UseRealTime()->MinTime(3);

// CPU time and context switches of the plugin process (all its threads),
// read from /proc: unlike latency they hardly depend on the machine's load.
struct ServerUsage {
  double cpuMicros = 0;
  double switches = 0;
};

ServerUsage serverUsage() {
  ServerUsage u;
  const fs::path proc = fs::path("/proc") / std::to_string(env().session->Plugin().Process().Pid());
  // utime and stime, the 14th and 15th fields, follow the parenthesised command name.
  std::ifstream statFile(proc / "stat");
  std::string stat((std::istreambuf_iterator<char>(statFile)), std::istreambuf_iterator<char>());
  std::istringstream fields(stat.substr(stat.rfind(')') + 2));
  std::string field;
  double ticks = 0;
  for (int i = 3; i <= 15 && fields >> field; ++i) {
    if (i >= 14) ticks += std::stod(field);
  }
  u.cpuMicros = ticks * 1e6 / static_cast<double>(sysconf(_SC_CLK_TCK));
  std::error_code ec;
  for (const auto& task : fs::directory_iterator(proc / "task", ec)) {
    std::ifstream status(task.path() / "status");
    for (std::string line; std::getline(status, line);) {
      if (line.find("ctxt_switches:") != std::string::npos) u.switches += std::stod(line.substr(line.find(':') + 1));
    }
  }
  return u;
}

// The plugin's CPU time and context switches per call: the no-op call
// (argument 0) or an evaluation matched by that many policies.
void BM_ServerCostPerCall(benchmark::State& state) {
  const int policies = static_cast<int>(state.range(0));
  const auto req = request(policies == 0 ? 3 : policies);
  const ServerUsage before = serverUsage();
  for (auto _ : state) {
    if (!(policies == 0 ? healthCheck() : evaluate(req))) state.SkipWithError("call failed");
  }
  const ServerUsage after = serverUsage();
  const double n = static_cast<double>(state.iterations());
  state.counters["server_cpu_us"] = (after.cpuMicros - before.cpuMicros) / n;
  state.counters["server_switches"] = (after.switches - before.switches) / n;
}
BENCHMARK(BM_ServerCostPerCall)->Arg(0)->Arg(3)->Arg(10)->Arg(100)->UseRealTime()->MinTime(2);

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

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  delete started;
  return 0;
}
