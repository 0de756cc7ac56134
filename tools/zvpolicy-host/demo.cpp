/*
 * Walks a policy plugin through one whole session and writes what happens to a stream. Run starts
 * the process, connects, checks health and serves the fixture's callbacks before it sends Setup,
 * because the setup request carries the callback service's id. evaluate then sends the sample
 * resources, a provider and a module, and Run ends with the stdio stream, an interrupt and the
 * shutdown. The running plugin is kept in host_, so fail can kill it and show its standard error
 * from whichever step went wrong.
 */
#include "tools/zvpolicy-host/demo.h"

#include <signal.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <thread>
#include <vector>

#include <grpcpp/client_context.h>

#include "proto/callback.grpc.pb.h"
#include "proto/policy.grpc.pb.h"
#include "rpcapi/version.h"
#include "plugin/client/host.h"
#include "tools/zvpolicy-host/callback_service.h"
#include "tools/zvpolicy-host/policy_report.h"

namespace host {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

// Cuts by bytes and adds the dots after the cut, so a 150-byte text with max 100 comes back 103
// bytes long.
std::string shorten(const std::string& text, size_t max) {
  return text.size() <= max ? text : text.substr(0, max) + "...";
}

std::string firstLine(const std::string& text) { return text.substr(0, text.find('\n')); }

// Codes not listed print as ERROR, INVALID_ARGUMENT for example; callers print the error message
// separately.
const char* statusName(grpc::StatusCode code) {
  switch (code) {
    case grpc::StatusCode::OK: return "OK";
    case grpc::StatusCode::CANCELLED: return "CANCELLED";
    case grpc::StatusCode::UNIMPLEMENTED: return "UNIMPLEMENTED";
    case grpc::StatusCode::UNAVAILABLE: return "UNAVAILABLE";
    case grpc::StatusCode::DEADLINE_EXCEEDED: return "DEADLINE_EXCEEDED";
    default: return "ERROR";
  }
}

class Demo {
 public:
  Demo(const DemoOptions& options, std::ostream& out) : options_(options), out_(out) {}

  // Returns 0 when the steps succeed and the plugin exits with code 0, otherwise 1. Silent stdio
  // or a failed health check after the interrupt is only reported.
  int Run() {
    Config config;
    config.Path = options_.PluginPath;
    config.Handshake = {rpcapi::kProtocolVersion, rpcapi::kCookieKey, rpcapi::kCookieValue};
    config.AutoMTLS = options_.MutualTLS;
    config.StartTimeout = seconds(30);
    // Span lines go to the plugin's standard output, which after the
    // handshake is carried by the stdio stream: that is what the demo shows,
    // unless the caller chose an exporter (otlp, to watch a collector).
    const char* exporter = getenv("OTEL_TRACES_EXPORTER");
    // An exporter variable that is set but empty counts as unset and gives console.
    config.Env = {std::string("OTEL_TRACES_EXPORTER=") + (exporter && *exporter ? exporter : "console"),
                  "ZV_POLICY_LOG_LEVEL=" + options_.LogLevel};
    config.Logger = logging::Logger(logging::LoggerOptions{
        .Name = "zvpolicy-host", .Level = logging::Level::Warn, .Output = nullptr, .JSONFormat = false});

    auto started = Host::Start(config);
    if (!started.ok()) return fail("start", started.status().message());
    host_ = std::move(*started);
    const plugin::HandshakeInfo& hs = host_->Handshake();
    out_ << "started " << options_.PluginPath << " rpcapi (pid " << host_->Process().Pid() << ")\n";
    out_ << "handshake line: " << shorten(host_->HandshakeLine(), 100) << "\n";
    out_ << "  core protocol version  1\n";
    out_ << "  protocol version       " << hs.ProtocolVersion << "\n";
    out_ << "  network, address       " << hs.Network << " " << hs.Address << "\n";
    out_ << "  protocol               " << hs.Protocol << "\n";
    out_ << "  server certificate     "
         << (hs.ServerCertPEM ? "present: mutual TLS, pinned to the plugin's certificate" : "none: plain connection")
         << "\n";

    if (common::Status st = host_->Connect(); !st.ok()) return fail("connect", st.message());
    Connection& conn = *host_->Conn();
    for (const std::string service : {"", "plugin"}) {
      auto health = conn.CheckHealth(service, seconds(10));
      if (!health.ok()) return fail("health", health.status().message());
      out_ << "health \"" << service << "\": " << *health << "\n";
    }

    // The host's callback service, answering from the plan fixture next to the policy sets.
    const std::string fixturePath = (std::filesystem::path(options_.PolicyDirs.front()) / "host-fixture.json").string();
    // PolicyDirs must not be empty, since the path is built from its first entry. A missing
    // fixture file falls back to an empty fixture, while a file that is present but cannot be
    // opened or parsed ends the run.
    auto fixture = std::filesystem::exists(fixturePath) ? FixtureCallbacks::Load(fixturePath) : FixtureCallbacks::Parse("{}");
    if (!fixture.ok()) return fail("fixture", fixture.status().message());
    // fixture is declared before served, so on an early return the server handle is destroyed
    // while the callbacks it refers to still exist.
    FixtureCallbacks& callbacks = **fixture;
    const uint32_t callbackId = conn.Broker()->NextId();
    auto served = conn.Broker()->AcceptAndServe(callbackId,
                                                [&](grpc::ServerBuilder& b) { b.RegisterService(&callbacks); });
    if (!served.ok()) return fail("broker", served.status().message());
    out_ << "broker: proto.CallbackService announced as service " << callbackId << " on unix "
         << (*served)->Address() << "\n";

    proto::PolicySetupRequest setup;
    for (const std::string& dir : policySets()) setup.add_source_locations(dir);
    setup.set_callback_service(callbackId);
    proto::PolicySetupResponse response;
    grpc::ClientContext ctx;
    // The deadline is an absolute time that covers the whole call. A ClientContext serves one call
    // only, so evaluate makes a new one for each request.
    ctx.set_deadline(std::chrono::system_clock::now() + seconds(30));
    auto policy = proto::Policy::NewStub(conn.Conn());
    const grpc::Status setupStatus = policy->Setup(&ctx, setup, &response);
    // Printed before the status is checked, so a failed Setup still shows which policy sets were
    // sent.
    out_ << "proto.Policy/Setup with " << setup.source_locations_size() << " policy sets: "
         << statusName(setupStatus.error_code())
         << (setupStatus.error_message().empty() ? "" : " (" + setupStatus.error_message() + ")") << ", "
         << response.diagnostics_size() << " diagnostics\n";
    for (const std::string& dir : setup.source_locations()) out_ << "  " << dir << "\n";
    PrintDiagnostics(out_, response.diagnostics(), "  ");
    if (!setupStatus.ok()) return fail("setup", setupStatus.error_message());
    // evaluate has already reported its failure and killed the plugin through fail, so its code is
    // passed on unchanged.
    if (int st = evaluate(*policy); st != 0) return st;
    out_ << "callback service: answered " << callbacks.Calls() << " calls from policies\n";

    // The line arrives asynchronously over the stream, so the demo waits up to 10 seconds for a
    // newline; none arriving is reported and does not change the exit code.
    if (conn.WaitForStdio(plugin::StdioData::STDOUT, "\n", seconds(10))) {
      // The first line is the span of the first call, written by the console exporter.
      out_ << "stdio (stdout, a span line written after the handshake): "
           << shorten(firstLine(conn.Stdio(plugin::StdioData::STDOUT)), 120) << "\n";
    } else {
      out_ << "stdio: nothing received within 10 seconds\n";
    }

    host_->Process().Signal(SIGINT);
    // Gives the plugin time to act on the signal; a check made at once could succeed merely
    // because the signal had not been handled yet.
    std::this_thread::sleep_for(milliseconds(200));
    auto afterInterrupt = conn.CheckHealth("plugin", seconds(10));
    out_ << "interrupt: sent SIGINT, plugin health afterwards: "
         << (afterInterrupt.ok() ? *afterInterrupt : afterInterrupt.status().message()) << "\n";

    (*served)->Stop();
    const int code = host_->Kill();
    out_ << "controller: Shutdown sent; plugin exited with code " << code << "\n";
    // The log is read after Kill so that it can hold what the plugin writes while stopping.
    const std::string log = host_->Process().Stderr();
    const size_t stopped = log.find("plugin stopped");
    if (stopped != std::string::npos) {
      // Steps back from the match to the start of its line: in "up\nINFO plugin stopped\n" the
      // match is at 8 and the newline before it at 2, so the text from 3 on is cut to "INFO plugin
      // stopped". Without an earlier newline the line starts at 0.
      const size_t begin = log.rfind('\n', stopped);
      out_ << "plugin log: " << firstLine(log.substr(begin == std::string::npos ? 0 : begin + 1)) << "\n";
    }
    return code == 0 ? 0 : 1;
  }

 private:
  static bool holdsPolicyFiles(const std::filesystem::path& dir) {
    std::error_code ec;
    // With ec, a directory that cannot be opened gives no entries instead of throwing, so it
    // counts as holding no policy files.
    for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
      const std::string name = entry.path().filename().string();
      if (name.ends_with(".policy.qcf") || name.ends_with(".policy.json")) return true;
    }
    return false;
  }

  // The policy sets of the demo directories: each directory holding policy
  // files, else its subfolders that do, in name order.
  std::vector<std::string> policySets() const {
    std::vector<std::string> sets;
    for (const std::string& root : options_.PolicyDirs) {
      // A root with policy files of its own is one set and its subfolders are not searched.
      // Otherwise only direct subfolders count: a root p with policy files in p/b and p/a gives
      // p/a, p/b. A root with neither adds nothing.
      if (holdsPolicyFiles(root)) {
        sets.push_back(root);
        continue;
      }
      std::vector<std::string> dirs;
      std::error_code ec;
      for (const auto& entry : std::filesystem::directory_iterator(root, ec)) {
        if (entry.is_directory() && holdsPolicyFiles(entry.path())) dirs.push_back(entry.path().string());
      }
      // Directory iteration has no specified order. Sorting within one root keeps the roots
      // themselves in the order the caller gave.
      std::sort(dirs.begin(), dirs.end());
      sets.insert(sets.end(), dirs.begin(), dirs.end());
    }
    return sets;
  }

  // An allowed and a denied resource, one that asks the host for other
  // resources and a data source, a provider and a module call.
  int evaluate(proto::Policy::StubInterface& policy) {
    struct Resource {
      std::string title, type, attrs;
      proto::Operation operation;
    };
    const Resource resources[] = {
        {"an allowed bucket", "storage_bucket",
         R"({"name": "logs", "acl": "private", "region": "eu-west-1", "tags": {"owner": "platform"}})",
         proto::CREATE},
        {"a denied bucket", "storage_bucket",
         R"({"name": "public-assets", "acl": "public-read", "region": "us-east-1", "tags": {"team": "web"}})",
         proto::UPDATE},
        {"an instance checked against the plan (host callbacks)", "compute_instance",
         R"({"name": "web-1", "vpc_id": "vpc-main", "image_name": "base-2026"})", proto::CREATE},
        {"a rule judged by a function plugin", "firewall_rule",
         R"({"name": "ssh-from-anywhere", "source_address": "203.0.113.7"})", proto::CREATE},
    };
    // Incremented before use, so the resources get ids 1 to 4; the provider and module requests
    // set none.
    uint32_t id = 0;
    for (const Resource& r : resources) {
      proto::PolicyEvaluateResourceRequest request;
      request.set_evaluation_id(++id);
      request.set_resource(r.type);
      auto attrs = AttributesFromJSON(r.attrs);
      if (!attrs.ok()) return fail("attributes", attrs.status().message());
      *request.mutable_attrs() = std::move(*attrs);
      request.mutable_metadata()->set_provider_type("cloud");
      request.mutable_metadata()->set_operation(r.operation);
      proto::PolicyEvaluateResourceResponse response;
      grpc::ClientContext ctx;
      ctx.set_deadline(std::chrono::system_clock::now() + seconds(30));
      const grpc::Status st = policy.EvaluateResource(&ctx, request, &response);
      out_ << "proto.Policy/EvaluateResource " << r.type << " (" << r.title << "): " << statusName(st.error_code())
           << "\n";
      // The status tells whether the call worked, not the verdict: the result in the response is
      // printed and does not affect the exit code.
      if (!st.ok()) return fail("evaluate", st.error_message());
      PrintEvaluation(out_, response.result(), response.policy_details());
    }

    proto::PolicyEvaluateProviderRequest provider;
    provider.set_provider_type("cloud");
    auto providerAttrs = AttributesFromJSON(R"({"region": "us-east-1"})");
    if (!providerAttrs.ok()) return fail("attributes", providerAttrs.status().message());
    *provider.mutable_attrs() = std::move(*providerAttrs);
    provider.mutable_metadata()->set_name("cloud");
    proto::PolicyEvaluateProviderResponse providerResponse;
    grpc::ClientContext providerCtx;
    providerCtx.set_deadline(std::chrono::system_clock::now() + seconds(30));
    const grpc::Status providerStatus = policy.EvaluateProvider(&providerCtx, provider, &providerResponse);
    out_ << "proto.Policy/EvaluateProvider cloud: " << statusName(providerStatus.error_code()) << "\n";
    if (!providerStatus.ok()) return fail("evaluate", providerStatus.error_message());
    PrintEvaluation(out_, providerResponse.result(), providerResponse.policy_details());

    proto::PolicyEvaluateModuleRequest module;
    module.set_module_source("github.com/someone/vpc");
    auto moduleAttrs = AttributesFromJSON(R"({"cidr": "10.2.0.0/16"})");
    if (!moduleAttrs.ok()) return fail("attributes", moduleAttrs.status().message());
    *module.mutable_attrs() = std::move(*moduleAttrs);
    module.mutable_metadata()->set_address("module.vpc");
    module.mutable_metadata()->set_version("1.4.0");
    proto::PolicyEvaluateModuleResponse moduleResponse;
    grpc::ClientContext moduleCtx;
    moduleCtx.set_deadline(std::chrono::system_clock::now() + seconds(30));
    const grpc::Status moduleStatus = policy.EvaluateModule(&moduleCtx, module, &moduleResponse);
    out_ << "proto.Policy/EvaluateModule github.com/someone/vpc: " << statusName(moduleStatus.error_code()) << "\n";
    if (!moduleStatus.ok()) return fail("evaluate", moduleStatus.error_message());
    PrintEvaluation(out_, moduleResponse.result(), moduleResponse.policy_details());
    return 0;
  }

  int fail(const std::string& step, const std::string& message) {
    out_ << step << " failed: " << message << "\n";
    if (host_) {
      host_->Kill();
      out_ << "plugin standard error:\n" << host_->Process().Stderr();
    }
    return 1;
  }

  // Held by reference, so both must outlive the Demo; RunDemo meets this by running a temporary
  // within one statement.
  const DemoOptions& options_;
  std::ostream& out_;
  // Null until Host::Start succeeds, which fail uses to tell whether there is a plugin to kill.
  std::unique_ptr<Host> host_;
};

}  // namespace

int RunDemo(const DemoOptions& options, std::ostream& out) { return Demo(options, out).Run(); }

}  // namespace host
