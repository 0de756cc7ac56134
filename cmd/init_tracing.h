// initTracing: tracing start-up of the program entry (propagator, exporter
// chosen by OTEL_TRACES_EXPORTER, resource, batching) and the matching shutdown.
#pragma once

#include <functional>
#include <string>

#include "common/context.h"
#include "common/status.h"
#include "common/tracing.h"
#include "otlp/env.h"

namespace cmd {

// Flushes and stops tracing within the deadline of the context it is given.
using ShutdownFunc = std::function<common::Status(const common::Context&)>;

// Installs the W3C Trace Context + Baggage propagator (always), then the
// exporters OTEL_TRACES_EXPORTER names (a comma-separated list): unset or
// "none" → no export (spans are no-ops); "console" → JSON lines on standard
// output; "otlp" → an OTLP collector over gRPC or HTTP/protobuf, as the
// OTEL_EXPORTER_OTLP_* variables say. Spans go through a batching processor
// configured by the OTEL_BSP_* variables. Malformed settings are reported
// through tracing::ReportError and replaced by their defaults.
common::Result<ShutdownFunc> initTracing(const common::Context& ctx);

// The resource of the tracer provider: OTEL_RESOURCE_ATTRIBUTES and
// OTEL_SERVICE_NAME, overridden by the SDK attributes, service.name and service.version.
// A malformed OTEL_RESOURCE_ATTRIBUTES is reported through `onError` and skipped.
tracing::Resource buildResource(const otlp::Getenv& getenv, const std::function<void(const std::string&)>& onError);

// The batching processor's settings from OTEL_BSP_SCHEDULE_DELAY, OTEL_BSP_EXPORT_TIMEOUT,
// OTEL_BSP_MAX_QUEUE_SIZE and OTEL_BSP_MAX_EXPORT_BATCH_SIZE.
tracing::BatchOptions readBatchOptions(const otlp::EnvReader& env);

}  // namespace cmd
