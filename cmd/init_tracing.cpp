/*
 * Sets up tracing from environment variables and hands back the function that shuts it down.
 * initTracing installs the propagator, builds the exporters named in the setting, and, if there
 * are any, installs a provider with the resource and batch settings read by the two other public
 * functions. The provider is global, so the returned function needs no state of its own. Problems
 * in the resource list or batch settings are reported and start-up goes on, but a failed exporter
 * ends it with an error.
 */
#include "cmd/init_tracing.h"

#include <chrono>
#include <map>

#include "common/propagation.h"
#include "otlp/config.h"
#include "otlp/exporter.h"
#include "rpcapi/version.h"

namespace cmd {

namespace {

constexpr const char* kSchemaURL = "https://opentelemetry.io/schemas/1.37.0";

// Strips spaces and tabs only; a string of nothing else becomes "".
std::string trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return std::string(s);
}

void report(const std::string& message) { tracing::ReportError(message); }

// The exporter one name of OTEL_TRACES_EXPORTER selects; null for "none".
common::Result<std::unique_ptr<tracing::SpanExporter>> newExporter(const std::string& name,
                                                                   const otlp::EnvReader& env) {
  // A null pointer in a successful result sets "none" apart from a failure.
  if (name == "none") return std::unique_ptr<tracing::SpanExporter>();
  if (name == "console") return tracing::NewConsoleExporter(stdout);
  if (name == "otlp") return otlp::NewExporter(otlp::ReadExporterConfig(env));
  return common::Status::Error("unsupported OTEL_TRACES_EXPORTER value \"" + name + "\"");
}

}  // namespace

// The map holds one value per key, so a later assignment replaces an earlier one. With
// service.name=x in the list and OTEL_SERVICE_NAME=other, the result is still kProgramName.
// Attributes come out sorted by key.
tracing::Resource buildResource(const otlp::Getenv& getenv, const std::function<void(const std::string&)>& onError) {
  std::map<std::string, std::string> attrs;
  // From the environment: a malformed list is reported and none of it is used.
  if (auto fromEnv = otlp::ParseKeyValueList(getenv("OTEL_RESOURCE_ATTRIBUTES")); fromEnv.ok()) {
    for (auto& [k, v] : *fromEnv) attrs[k] = v;
  } else {
    onError("partial resource: OTEL_RESOURCE_ATTRIBUTES: " + fromEnv.status().message());
  }
  if (std::string name = trim(getenv("OTEL_SERVICE_NAME")); !name.empty()) attrs["service.name"] = name;
  // The program's own resource (SDK defaults and its identity) wins over the environment.
  attrs["telemetry.sdk.language"] = "cpp";
  attrs["telemetry.sdk.name"] = "zvpolicy-tracing";
  attrs["telemetry.sdk.version"] = rpcapi::kVersion;
  attrs["service.name"] = rpcapi::kProgramName;
  attrs["service.version"] = rpcapi::kVersion;

  tracing::Resource out;
  out.schemaUrl = kSchemaURL;
  out.attributes.reserve(attrs.size());
  for (auto& [k, v] : attrs) out.attributes.push_back({k, v});
  return out;
}

// The defaults in BatchOptions are passed as fallbacks, so an unset variable keeps its default.
tracing::BatchOptions readBatchOptions(const otlp::EnvReader& env) {
  tracing::BatchOptions o;
  o.scheduleDelay = env.Millis({"OTEL_BSP_SCHEDULE_DELAY"}, o.scheduleDelay);
  o.exportTimeout = env.Millis({"OTEL_BSP_EXPORT_TIMEOUT"}, o.exportTimeout);
  o.maxQueueSize = static_cast<size_t>(env.Positive({"OTEL_BSP_MAX_QUEUE_SIZE"}, static_cast<int64_t>(o.maxQueueSize)));
  o.maxExportBatchSize = static_cast<size_t>(
      env.Positive({"OTEL_BSP_MAX_EXPORT_BATCH_SIZE"}, static_cast<int64_t>(o.maxExportBatchSize)));
  // With the queue set to 100 and the batch left at its default of 512, the batch becomes 100 and
  // a warning is given.
  if (o.maxExportBatchSize > o.maxQueueSize) {
    env.Warning("OTEL_BSP_MAX_EXPORT_BATCH_SIZE exceeds OTEL_BSP_MAX_QUEUE_SIZE; using the queue size");
    o.maxExportBatchSize = o.maxQueueSize;
  }
  return o;
}

common::Result<ShutdownFunc> initTracing(const common::Context& /*ctx*/) {
  // Comes before the early returns, so the propagator is in place even when nothing is exported.
  tracing::SetGlobalPropagator(
      tracing::NewCompositePropagator({tracing::NewTraceContextPropagator(), tracing::NewBaggagePropagator()}));

  const ShutdownFunc noop = [](const common::Context&) { return common::OkStatus(); };
  const otlp::EnvReader env(otlp::ProcessEnv(), report);
  const std::string setting = env.String({"OTEL_TRACES_EXPORTER"}, "");
  if (setting.empty() || setting == "none") return noop;

  std::vector<std::unique_ptr<tracing::SpanExporter>> exporters;
  // rest is a view into setting, which must stay alive and unchanged during the loop.
  std::string_view rest = setting;
  while (!rest.empty()) {
    const size_t comma = rest.find(',');
    const std::string name = trim(rest.substr(0, comma));
    rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
    // Skips empty entries, so "none," is the same as "none".
    if (name.empty()) continue;
    auto exporter = newExporter(name, env);
    // Nothing has been installed yet; the exporters built so far are released on return.
    if (!exporter.ok()) return exporter.status().Wrap("create span exporter");
    // "none" adds nothing but does not cancel the others: "none,otlp" still exports through otlp.
    if (*exporter) exporters.push_back(std::move(exporter).value());
  }
  if (exporters.empty()) return noop;

  tracing::ProviderOptions options;
  options.resource = buildResource(otlp::ProcessEnv(), report);
  options.batch = readBatchOptions(env);
  // A single exporter is used directly; two or more are wrapped so that the provider sees one.
  tracing::InstallProvider(exporters.size() == 1 ? std::move(exporters.front())
                                                 : tracing::NewFanoutExporter(std::move(exporters)),
                           std::move(options));

  return ShutdownFunc([](const common::Context& ctx) -> common::Status {
    // Five seconds apply when the context has no deadline. One already past would give a negative
    // time, so it is raised to zero.
    auto timeout = std::chrono::milliseconds(5000);
    if (auto deadline = ctx.Deadline()) {
      timeout = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - common::Clock::now());
      if (timeout.count() < 0) timeout = std::chrono::milliseconds(0);
    }
    return tracing::ShutdownProvider(timeout);
  });
}

}  // namespace cmd
