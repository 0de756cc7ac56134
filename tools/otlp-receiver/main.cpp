// otlp-receiver [GRPC_PORT [HTTP_PORT]]: listens on 127.0.0.1 (4317 and 4318
// by default) for OTLP trace exports and prints one line per span received.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "otlp/test_receiver.h"

int main(int argc, char** argv) {
  // atoi turns text that is not a number into 0 rather than reporting it.
  const int grpcPort = argc > 1 ? std::atoi(argv[1]) : 4317;
  const int httpPort = argc > 2 ? std::atoi(argv[2]) : 4318;
  otlp::testing::Receiver receiver(grpcPort, httpPort);
  std::printf("listening: grpc %s, http %s/v1/traces\n", receiver.GrpcEndpoint().c_str(),
              receiver.HttpEndpoint().c_str());
  // Output to a pipe is buffered in blocks, so without the flush a waiting script would not see
  // the ports.
  std::fflush(stdout);
  static const char* kKinds[] = {"unspecified", "internal", "server", "client", "producer", "consumer"};
  // Counts the spans already shown. With 3 printed the loop waits for a fourth; if 6 have arrived
  // by then, it prints indexes 3 to 5. When the hour passes with nothing new, it prints nothing
  // and waits again.
  for (size_t printed = 0;;) {
    receiver.WaitForSpans(printed + 1, std::chrono::hours(1));
    auto spans = receiver.Spans();
    for (; printed < spans.size(); ++printed) {
      const auto& s = spans[printed];
      // Used as an index into kKinds, so a value outside 0 to 5 prints "?" instead.
      const int kind = s.span.kind();
      std::printf("%s trace=%s span=%s parent=%s kind=%s service=%s status=%d\n", s.span.name().c_str(),
                  s.TraceIdHex().c_str(), s.SpanIdHex().c_str(),
                  s.ParentIdHex().empty() ? "-" : s.ParentIdHex().c_str(), kind >= 0 && kind <= 5 ? kKinds[kind] : "?",
                  s.resource.count("service.name") ? s.resource.at("service.name").c_str() : "-",
                  static_cast<int>(s.span.status().code()));
    }
    std::fflush(stdout);
  }
}
