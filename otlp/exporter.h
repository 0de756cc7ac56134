// The OTLP span exporter: each batch is encoded once and sent to a collector
// over gRPC or HTTP/protobuf. The program's tracing start-up creates it.
#pragma once

#include <memory>

#include "common/status.h"
#include "common/tracing.h"
#include "otlp/config.h"

namespace otlp {

// Fails when a configured TLS file cannot be read or a header cannot be sent.
// Every export ends within the configured timeout, or earlier when the
// processor's deadline or cancellation comes first.
common::Result<std::unique_ptr<tracing::SpanExporter>> NewExporter(const ExporterConfig& config);

}  // namespace otlp
