// The OTLP form of ended spans: one request message that groups a batch by
// resource and by instrumentation scope. Used by both transports.
#pragma once

#include <vector>

#include "common/tracing.h"
#include "opentelemetry/proto/collector/trace/v1/trace_service.pb.h"

namespace otlp {

using ExportRequest = opentelemetry::proto::collector::trace::v1::ExportTraceServiceRequest;

// Groups keep the order in which the batch first names them.
ExportRequest EncodeSpans(const std::vector<tracing::SpanRecord>& batch);

}  // namespace otlp
