// Carriers over gRPC metadata for the trace propagators. Used by the
// server and client interceptors of this folder.
#pragma once

#include <map>
#include <string>

#include <grpcpp/support/string_ref.h>

#include "common/propagation.h"

namespace grpctracing::detail {

// Reads incoming metadata; writing is ignored.
class IncomingCarrier : public tracing::TextMapCarrier {
 public:
  explicit IncomingCarrier(const std::multimap<grpc::string_ref, grpc::string_ref>& md) : md_(md) {}
  std::optional<std::string> Get(std::string_view key) const override;
  void Set(std::string_view, std::string_view) override {}

 private:
  const std::multimap<grpc::string_ref, grpc::string_ref>& md_;  // borrowed for the call
};

// Reads and replaces outgoing metadata.
class OutgoingCarrier : public tracing::TextMapCarrier {
 public:
  explicit OutgoingCarrier(std::multimap<std::string, std::string>& md) : md_(md) {}
  std::optional<std::string> Get(std::string_view key) const override;
  void Set(std::string_view key, std::string_view value) override;

 private:
  std::multimap<std::string, std::string>& md_;  // borrowed for the call
};

// Splits "/package.Service/Method" into its parts ("" when malformed).
struct MethodName {
  std::string full;     // "package.Service/Method"
  std::string service;  // "package.Service"
  std::string method;   // "Method"
};
MethodName ParseMethod(const char* fullMethod);

}  // namespace grpctracing::detail
