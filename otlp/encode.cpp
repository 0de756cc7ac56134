/*
 * Turns a batch of span records into one OTLP request. EncodeSpans walks the batch once, finds or
 * creates the resource group and the scope group of each record through two maps, and appends the
 * encoded span to that scope group. The maps hold pointers into the request being built; they stay
 * valid while groups are added, because protobuf does not move the messages of a repeated field
 * when it grows.
 */
#include "otlp/encode.h"

#include <map>
#include <string>

namespace otlp {
namespace {

namespace common_pb = opentelemetry::proto::common::v1;
namespace trace_pb = opentelemetry::proto::trace::v1;

uint64_t unixNanos(std::chrono::system_clock::time_point t) {
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count());
}

// The last branch takes whatever is neither a string nor an int64_t to be a bool, and std::get
// throws on another alternative, so a new attribute type needs its own branch before it.
void setAttribute(common_pb::KeyValue* kv, const tracing::Attribute& a) {
  kv->set_key(a.key);
  common_pb::AnyValue* v = kv->mutable_value();
  if (const auto* s = std::get_if<std::string>(&a.value)) {
    v->set_string_value(*s);
  } else if (const auto* i = std::get_if<int64_t>(&a.value)) {
    v->set_int_value(*i);
  } else {
    v->set_bool_value(std::get<bool>(a.value));
  }
}

trace_pb::Span::SpanKind kindOf(tracing::SpanKind kind) {
  switch (kind) {
    case tracing::SpanKind::kServer: return trace_pb::Span::SPAN_KIND_SERVER;
    case tracing::SpanKind::kClient: return trace_pb::Span::SPAN_KIND_CLIENT;
    case tracing::SpanKind::kProducer: return trace_pb::Span::SPAN_KIND_PRODUCER;
    case tracing::SpanKind::kConsumer: return trace_pb::Span::SPAN_KIND_CONSUMER;
    case tracing::SpanKind::kInternal: break;
  }
  // Reached for kInternal and for a value outside the enum.
  return trace_pb::Span::SPAN_KIND_INTERNAL;
}

trace_pb::Status::StatusCode statusOf(tracing::StatusCode code) {
  switch (code) {
    case tracing::StatusCode::kOk: return trace_pb::Status::STATUS_CODE_OK;
    case tracing::StatusCode::kError: return trace_pb::Status::STATUS_CODE_ERROR;
    case tracing::StatusCode::kUnset: break;
  }
  return trace_pb::Status::STATUS_CODE_UNSET;
}

void encodeSpan(trace_pb::Span* out, const tracing::SpanRecord& r) {
  out->set_trace_id(r.context.traceId.data(), r.context.traceId.size());
  out->set_span_id(r.context.spanId.data(), r.context.spanId.size());
  out->set_trace_state(r.context.traceState);
  // The field stays unset when there is no valid parent, which is how OTLP marks a root span.
  if (r.parent.IsValid()) out->set_parent_span_id(r.parent.spanId.data(), r.parent.spanId.size());
  out->set_name(r.name);
  out->set_kind(kindOf(r.kind));
  out->set_start_time_unix_nano(unixNanos(r.start));
  out->set_end_time_unix_nano(unixNanos(r.end));
  for (const auto& a : r.attributes) setAttribute(out->add_attributes(), a);
  // Recorded errors are "exception" events, as the semantic conventions name them.
  for (const auto& [at, message] : r.errors) {
    trace_pb::Span::Event* e = out->add_events();
    e->set_time_unix_nano(unixNanos(at));
    e->set_name("exception");
    setAttribute(e->add_attributes(), {"exception.message", message});
  }
  out->mutable_status()->set_code(statusOf(r.status));
  // A description set together with another status is not sent.
  if (r.status == tracing::StatusCode::kError) out->mutable_status()->set_message(r.statusDescription);
}

}  // namespace

ExportRequest EncodeSpans(const std::vector<tracing::SpanRecord>& batch) {
  ExportRequest req;
  std::map<const tracing::Resource*, trace_pb::ResourceSpans*> resources;
  std::map<std::pair<const tracing::Resource*, std::string>, trace_pb::ScopeSpans*> scopes;
  for (const auto& r : batch) {
    const tracing::Resource* resource = r.resource.get();
    // The key is the address, so equal resources held in two objects get two groups. Null is a key
    // as well: its records share one group without resource attributes.
    auto [rit, newResource] = resources.try_emplace(resource, nullptr);
    if (newResource) {
      rit->second = req.add_resource_spans();
      if (resource) {
        for (const auto& a : resource->attributes) setAttribute(rit->second->mutable_resource()->add_attributes(), a);
        rit->second->set_schema_url(resource->schemaUrl);
      }
    }
    // The resource is part of the key because a scope group sits inside one resource group.
    // Records with scopes a, b, a under one resource give two scope groups, the first with two
    // spans.
    auto [sit, newScope] = scopes.try_emplace({resource, r.scope}, nullptr);
    if (newScope) {
      sit->second = rit->second->add_scope_spans();
      sit->second->mutable_scope()->set_name(r.scope);
    }
    encodeSpan(sit->second->add_spans(), r);
  }
  return req;
}

}  // namespace otlp
