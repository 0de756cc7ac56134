#include "tools/zvpolicy-host/demo.h"

#include <signal.h>
#include <stdlib.h>

#include <chrono>
#include <thread>

#include <grpcpp/client_context.h>

#include "proto/callback.grpc.pb.h"
#include "proto/policy.grpc.pb.h"
#include "rpcapi/version.h"
#include "plugin/client/host.h"

namespace host {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

// The host's callback service; the plugin reaches it through the broker.
class DemoCallbacks final : public proto::CallbackService::Service {
  grpc::Status GetResources(grpc::ServerContext*, const proto::GetResourcesRequest*,
                            proto::GetResourcesResponse*) override {
    return grpc::Status::OK;
  }
  grpc::Status GetDataSource(grpc::ServerContext*, const proto::GetDataSourceRequest*,
                             proto::GetDataSourceResponse* response) override {
    response->set_deferred(true);
    return grpc::Status::OK;
  }
};

std::string shorten(const std::string& text, size_t max) {
  return text.size() <= max ? text : text.substr(0, max) + "...";
}

std::string firstLine(const std::string& text) { return text.substr(0, text.find('\n')); }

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

    DemoCallbacks callbacks;
    const uint32_t callbackId = conn.Broker()->NextId();
    auto served = conn.Broker()->AcceptAndServe(callbackId,
                                                [&](grpc::ServerBuilder& b) { b.RegisterService(&callbacks); });
    if (!served.ok()) return fail("broker", served.status().message());
    out_ << "broker: proto.CallbackService announced as service " << callbackId << " on unix "
         << (*served)->Address() << "\n";

    proto::PolicySetupRequest setup;
    setup.add_source_locations(options_.PolicyDir);
    setup.set_callback_service(callbackId);
    proto::PolicySetupResponse response;
    grpc::ClientContext ctx;
    ctx.set_deadline(std::chrono::system_clock::now() + seconds(30));
    const grpc::Status setupStatus = proto::Policy::NewStub(conn.Conn())->Setup(&ctx, setup, &response);
    out_ << "proto.Policy/Setup " << options_.PolicyDir << ": " << statusName(setupStatus.error_code())
         << (setupStatus.error_message().empty() ? "" : " (" + setupStatus.error_message() + ")") << "\n";

    if (conn.WaitForStdio(plugin::StdioData::STDOUT, "\n", seconds(10))) {
      // The first line is the span of the first call, written by the console exporter.
      out_ << "stdio (stdout, a span line written after the handshake): "
           << shorten(firstLine(conn.Stdio(plugin::StdioData::STDOUT)), 120) << "\n";
    } else {
      out_ << "stdio: nothing received within 10 seconds\n";
    }

    host_->Process().Signal(SIGINT);
    std::this_thread::sleep_for(milliseconds(200));
    auto afterInterrupt = conn.CheckHealth("plugin", seconds(10));
    out_ << "interrupt: sent SIGINT, plugin health afterwards: "
         << (afterInterrupt.ok() ? *afterInterrupt : afterInterrupt.status().message()) << "\n";

    (*served)->Stop();
    const int code = host_->Kill();
    out_ << "controller: Shutdown sent; plugin exited with code " << code << "\n";
    const std::string log = host_->Process().Stderr();
    const size_t stopped = log.find("plugin stopped");
    if (stopped != std::string::npos) {
      const size_t begin = log.rfind('\n', stopped);
      out_ << "plugin log: " << firstLine(log.substr(begin == std::string::npos ? 0 : begin + 1)) << "\n";
    }
    return code == 0 ? 0 : 1;
  }

 private:
  int fail(const std::string& step, const std::string& message) {
    out_ << step << " failed: " << message << "\n";
    if (host_) {
      host_->Kill();
      out_ << "plugin standard error:\n" << host_->Process().Stderr();
    }
    return 1;
  }

  const DemoOptions& options_;
  std::ostream& out_;
  std::unique_ptr<Host> host_;
};

}  // namespace

int RunDemo(const DemoOptions& options, std::ostream& out) { return Demo(options, out).Run(); }

}  // namespace host
