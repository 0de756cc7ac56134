// libFuzzer entry: trace propagation headers from a caller. The input's lines
// are the "traceparent", "tracestate" and "baggage" values; what is extracted
// is injected again.
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "common/propagation.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const tracing::PropagatorPtr propagator = tracing::NewCompositePropagator(
      {tracing::NewTraceContextPropagator(), tracing::NewBaggagePropagator()});
  std::string_view text(reinterpret_cast<const char*>(data), size);
  std::map<std::string, std::string> headers;
  const char* names[] = {"traceparent", "tracestate", "baggage"};
  for (const char* name : names) {
    size_t nl = text.find('\n');
    headers[name] = std::string(text.substr(0, nl));
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  if (auto parsed = tracing::ParseTraceparent(headers["traceparent"])) {
    (void)tracing::ParseTraceparent(tracing::FormatTraceparent(*parsed));
  }
  tracing::MapCarrier in(headers);
  common::Context ctx = propagator->Extract(common::Context::Background(), in);
  std::map<std::string, std::string> out;
  tracing::MapCarrier outCarrier(out);
  propagator->Inject(ctx, outCarrier);
  return 0;
}
