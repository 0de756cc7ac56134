// The tracing layer: spans, the process-wide tracer provider and exporters.
// Every subsystem opens spans through StartSpan; the program entry installs an exporter.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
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
  friend Span StartSpan(const common::Context&, std::string_view, Attributes, std::string_view);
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
               std::string_view scope = "zvpolicy");

// Receives ended spans; called from the provider's export thread.
class SpanExporter {
 public:
  virtual ~SpanExporter() = default;
  virtual void Export(const std::vector<SpanRecord>& batch) = 0;
  virtual void Shutdown() {}
};

// Writes each span as one JSON line to the given stream (stdout by default).
std::unique_ptr<SpanExporter> NewConsoleExporter(std::FILE* out = stdout);

// Installs the process-wide provider: spans record and go to `exporter` through a
// batching processor on a thread of its own. Passing null uninstalls (no-op spans).
void InstallProvider(std::unique_ptr<SpanExporter> exporter, Attributes resource = {});
// Flushes pending spans and stops the provider; fails when it takes longer than the timeout.
common::Status ShutdownProvider(std::chrono::milliseconds timeout);
bool ProviderInstalled();

}  // namespace tracing
