// initTracing: tracing start-up of the program entry (propagator, exporter
// chosen by OTEL_TRACES_EXPORTER, resource) and the matching shutdown.
#pragma once

#include <functional>
#include <string>

#include "common/context.h"
#include "common/status.h"
#include "common/tracing.h"

namespace cmd {

// Flushes and stops tracing within the deadline of the context it is given.
using ShutdownFunc = std::function<common::Status(const common::Context&)>;

// Installs the W3C Trace Context + Baggage propagator (always), then the
// exporter OTEL_TRACES_EXPORTER names: unset or "none" → no export (spans are
// no-ops); "console" → JSON lines on standard output; "otlp" → a notice on
// standard error that OTLP export is not available yet, and no export.
common::Result<ShutdownFunc> initTracing(const common::Context& ctx);

// The resource of the tracer provider: OTEL_RESOURCE_ATTRIBUTES and
// OTEL_SERVICE_NAME, overridden by the SDK attributes, service.name and service.version.
// A malformed OTEL_RESOURCE_ATTRIBUTES is reported through `onError` and skipped.
tracing::Attributes buildResource(const std::function<std::string(const char*)>& getenv,
                                  const std::function<void(const std::string&)>& onError);

}  // namespace cmd
