// Propagation of the trace context and baggage across process boundaries:
// W3C Trace Context ("traceparent", "tracestate") and W3C Baggage ("baggage").
// Used by the gRPC tracing interceptors and anything that calls out or is called.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/context.h"

namespace tracing {

// Key/value headers the propagators read from and write to. Keys are lower case.
class TextMapCarrier {
 public:
  virtual ~TextMapCarrier() = default;
  virtual std::optional<std::string> Get(std::string_view key) const = 0;
  virtual void Set(std::string_view key, std::string_view value) = 0;
};

// A carrier over a plain string map.
class MapCarrier : public TextMapCarrier {
 public:
  explicit MapCarrier(std::map<std::string, std::string>& headers) : headers_(headers) {}
  std::optional<std::string> Get(std::string_view key) const override;
  void Set(std::string_view key, std::string_view value) override;

 private:
  std::map<std::string, std::string>& headers_;  // borrowed; outlives the carrier
};

class TextMapPropagator {
 public:
  virtual ~TextMapPropagator() = default;
  // Writes what `ctx` carries into the headers.
  virtual void Inject(const common::Context& ctx, TextMapCarrier& carrier) const = 0;
  // A child of `ctx` carrying what the headers hold; `ctx` itself when they hold nothing valid.
  virtual common::Context Extract(const common::Context& ctx, const TextMapCarrier& carrier) const = 0;
  // The header names this propagator uses.
  virtual std::vector<std::string> Fields() const = 0;
};
using PropagatorPtr = std::shared_ptr<const TextMapPropagator>;

// "traceparent" and "tracestate": the current span's context. Extraction
// yields a non-recording remote span that new spans take as their parent.
PropagatorPtr NewTraceContextPropagator();
// "baggage": the context's baggage entries (values percent-encoded).
PropagatorPtr NewBaggagePropagator();
// Runs the given propagators in order.
PropagatorPtr NewCompositePropagator(std::vector<PropagatorPtr> propagators);

// The process-wide propagator; a no-op until the program entry installs one.
PropagatorPtr GlobalPropagator();
void SetGlobalPropagator(PropagatorPtr propagator);

// Parses a "traceparent" value ("00-<32 hex>-<16 hex>-<2 hex>"); nothing when invalid.
std::optional<SpanContext> ParseTraceparent(std::string_view value);
std::string FormatTraceparent(const SpanContext& context);

}  // namespace tracing
