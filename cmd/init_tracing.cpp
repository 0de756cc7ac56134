#include "cmd/init_tracing.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>

#include "common/propagation.h"
#include "rpcapi/version.h"

namespace cmd {

namespace {

constexpr const char* kSchemaURL = "https://opentelemetry.io/schemas/1.37.0";
constexpr const char* kOTLPUnavailable =
    "OTLP trace export is not available yet; continuing without exporting traces\n";

std::string trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return std::string(s);
}

std::vector<std::string> splitList(std::string_view s) {
  std::vector<std::string> out;
  size_t start = 0;
  for (;;) {
    size_t pos = s.find(',', start);
    std::string part = trim(s.substr(start, pos == std::string_view::npos ? std::string_view::npos : pos - start));
    if (!part.empty()) out.push_back(std::move(part));
    if (pos == std::string_view::npos) break;
    start = pos + 1;
  }
  return out;
}

common::Result<std::string> percentDecode(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '%') {
      out.push_back(s[i]);
      continue;
    }
    auto hex = [](char c) -> int {
      if (c >= '0' && c <= '9') return c - '0';
      if (c >= 'a' && c <= 'f') return c - 'a' + 10;
      if (c >= 'A' && c <= 'F') return c - 'A' + 10;
      return -1;
    };
    if (i + 2 >= s.size() || hex(s[i + 1]) < 0 || hex(s[i + 2]) < 0) {
      return common::Status::Error("invalid percent-encoding in " + std::string(s));
    }
    out.push_back(static_cast<char>(hex(s[i + 1]) << 4 | hex(s[i + 2])));
    i += 2;
  }
  return out;
}

std::string envString(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

}  // namespace

tracing::Attributes buildResource(const std::function<std::string(const char*)>& getenv,
                                  const std::function<void(const std::string&)>& onError) {
  std::map<std::string, std::string> attrs;
  // From the environment: a malformed list is reported and none of it is used.
  std::map<std::string, std::string> fromEnv;
  bool valid = true;
  for (const std::string& member : splitList(getenv("OTEL_RESOURCE_ATTRIBUTES"))) {
    auto eq = member.find('=');
    std::string key = eq == std::string::npos ? "" : trim(std::string_view(member).substr(0, eq));
    if (key.empty()) {
      onError("partial resource: missing value: " + member);
      valid = false;
      break;
    }
    auto value = percentDecode(trim(std::string_view(member).substr(eq + 1)));
    if (!value.ok()) {
      onError("partial resource: " + value.status().message());
      valid = false;
      break;
    }
    fromEnv[key] = *value;
  }
  if (valid) {
    for (auto& [k, v] : fromEnv) attrs[k] = v;
  }
  if (std::string name = trim(getenv("OTEL_SERVICE_NAME")); !name.empty()) attrs["service.name"] = name;
  // The program's own resource (SDK defaults and its identity) wins over the environment.
  attrs["telemetry.sdk.language"] = "cpp";
  attrs["telemetry.sdk.name"] = "zvpolicy-tracing";
  attrs["telemetry.sdk.version"] = rpcapi::kVersion;
  attrs["service.name"] = rpcapi::kProgramName;
  attrs["service.version"] = rpcapi::kVersion;
  attrs["telemetry.schema_url"] = kSchemaURL;

  tracing::Attributes out;
  out.reserve(attrs.size());
  for (auto& [k, v] : attrs) out.push_back({k, v});
  return out;
}

common::Result<ShutdownFunc> initTracing(const common::Context& /*ctx*/) {
  tracing::SetGlobalPropagator(
      tracing::NewCompositePropagator({tracing::NewTraceContextPropagator(), tracing::NewBaggagePropagator()}));

  const ShutdownFunc noop = [](const common::Context&) { return common::OkStatus(); };
  const std::string setting = envString("OTEL_TRACES_EXPORTER");
  if (setting.empty() || setting == "none") return noop;

  bool console = false;
  for (const std::string& name : splitList(setting)) {
    if (name == "console") {
      console = true;
    } else if (name == "otlp") {
      std::fputs(kOTLPUnavailable, stderr);
    } else if (name != "none") {
      return common::Status::Error("unsupported OTEL_TRACES_EXPORTER value \"" + name + "\"")
          .Wrap("create span exporter");
    }
  }
  if (!console) return noop;

  tracing::Attributes resource = buildResource(
      [](const char* name) { return envString(name); },
      [](const std::string& err) { std::fprintf(stderr, "tracing: %s\n", err.c_str()); });
  tracing::InstallProvider(tracing::NewConsoleExporter(stdout), std::move(resource));

  return ShutdownFunc([](const common::Context& ctx) -> common::Status {
    auto timeout = std::chrono::milliseconds(5000);
    if (auto deadline = ctx.Deadline()) {
      timeout = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - common::Clock::now());
      if (timeout.count() < 0) timeout = std::chrono::milliseconds(0);
    }
    return tracing::ShutdownProvider(timeout);
  });
}

}  // namespace cmd
