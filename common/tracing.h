// The tracing layer: spans, the process-wide tracer provider and exporters.
// Every subsystem opens spans through StartSpan; the program entry installs an exporter.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace common {
class Context;
class Status;
}  // namespace common

namespace tracing {

struct SpanContext {
  std::array<uint8_t, 16> traceId{};
  std::array<uint8_t, 8> spanId{};
  uint8_t flags = 0;  // bit 0: sampled
  bool remote = false;
  std::string traceState;

  bool IsValid() const;
  std::string TraceIdHex() const;
  std::string SpanIdHex() const;
};

using AttributeValue = std::variant<std::string, int64_t, bool>;
struct Attribute {
  std::string key;
  AttributeValue value;
};
using Attributes = std::vector<Attribute>;

enum class StatusCode { kUnset, kOk, kError };

// The role of a span in a call between processes (OTLP's SpanKind).
enum class SpanKind { kInternal, kServer, kClient, kProducer, kConsumer };

// The process that produced a span: its attributes (service.name, ...) and the
// semantic-conventions schema they follow.
struct Resource {
  Attributes attributes;
  std::string schemaUrl;
};

// Everything an exporter receives about one ended span.
struct SpanRecord {
  std::string name;
  std::string scope;  // instrumentation scope
  SpanContext context;
  SpanContext parent;
  std::chrono::system_clock::time_point start;
  std::chrono::system_clock::time_point end;
  Attributes attributes;
  StatusCode status = StatusCode::kUnset;
  std::string statusDescription;
  std::vector<std::pair<std::chrono::system_clock::time_point, std::string>> errors;  // recorded errors
  SpanKind kind = SpanKind::kInternal;
  std::shared_ptr<const Resource> resource;  // the provider's; set when the span ends
};

namespace detail {
struct SpanData;
}

// A handle to a span; cheap to copy. When no exporter is installed spans are
// non-recording: they only carry the (possibly remote) span context, and every
// method is a no-op.
class Span {
 public:
  Span() = default;

  bool IsRecording() const { return data_ != nullptr; }
  const SpanContext& Context() const { return context_; }

  void SetAttribute(std::string key, AttributeValue value) const;
  void SetAttributes(const Attributes& attrs) const;
  void SetStatus(StatusCode code, std::string_view description = {}) const;
  // Records an error event (does not change the status).
  void RecordError(std::string_view message) const;
  // Ends the span; later calls are ignored.
  void End() const;

  // A non-recording span that only carries `context` (for remote parents).
  static Span FromContext(SpanContext context);

 private:
  friend Span StartSpan(const common::Context&, std::string_view, Attributes, std::string_view, SpanKind);
  std::shared_ptr<detail::SpanData> data_;
  SpanContext context_;
};

// Ends a span when the scope is left.
class SpanEnder {
 public:
  explicit SpanEnder(Span span) : span_(std::move(span)) {}
  ~SpanEnder() { span_.End(); }
  SpanEnder(const SpanEnder&) = delete;
  SpanEnder& operator=(const SpanEnder&) = delete;

 private:
  Span span_;
};

// Starts a child span of parent.Span() (a new trace when it has none). The
// caller passes the returned span on with parent.WithSpan(span).
Span StartSpan(const common::Context& parent, std::string_view name, Attributes attrs = {},
               std::string_view scope = "zvpolicy", SpanKind kind = SpanKind::kInternal);

// Receives ended spans; called from the provider's export thread only.
class SpanExporter {
 public:
  virtual ~SpanExporter() = default;
  // The plain form, for exporters that cannot fail or be interrupted.
  virtual void Export(const std::vector<SpanRecord>& batch) { (void)batch; }
  // Sends one batch. `ctx` carries the export deadline and is cancelled when
  // shutdown runs out of time; an exporter returns promptly then. The default
  // calls Export and succeeds.
  virtual common::Status ExportSpans(const common::Context& ctx, const std::vector<SpanRecord>& batch);
  virtual void Shutdown() {}
};

// Writes each span as one JSON line to the given stream (stdout by default).
std::unique_ptr<SpanExporter> NewConsoleExporter(std::FILE* out = stdout);
// Hands every batch to each exporter in turn (OTEL_TRACES_EXPORTER=otlp,console).
std::unique_ptr<SpanExporter> NewFanoutExporter(std::vector<std::unique_ptr<SpanExporter>> exporters);

// The batching span processor's settings (the OTEL_BSP_* variables).
struct BatchOptions {
  size_t maxQueueSize = 2048;        // ended spans waiting; more are dropped and counted
  size_t maxExportBatchSize = 512;   // a full batch is exported at once
  std::chrono::milliseconds scheduleDelay{5000};  // a partial batch waits at most this long
  std::chrono::milliseconds exportTimeout{30000};  // the deadline of one export
};

struct ProviderOptions {
  Resource resource;
  BatchOptions batch;
};

// Installs the process-wide provider: spans record and go to `exporter` through a
// batching processor on a thread of its own. Ending a span never waits for the
// exporter. Passing null uninstalls (no-op spans).
void InstallProvider(std::unique_ptr<SpanExporter> exporter, ProviderOptions options);
void InstallProvider(std::unique_ptr<SpanExporter> exporter, Attributes resource = {});
// Flushes pending spans and stops the provider within the timeout; an export
// still running then is cancelled and the error is "context deadline exceeded".
common::Status ShutdownProvider(std::chrono::milliseconds timeout);
bool ProviderInstalled();
// Spans the installed provider dropped because its queue was full.
uint64_t DroppedSpans();

// Where the tracing layer reports its own failures (export errors, dropped
// spans, malformed settings). The default writes "tracing: <message>" lines to
// standard error; null restores it.
void SetErrorHandler(std::function<void(std::string_view)> handler);
void ReportError(std::string_view message);

}  // namespace tracing
