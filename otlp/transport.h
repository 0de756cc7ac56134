// How one export request reaches the collector: over gRPC or as an HTTP POST
// of the protobuf bytes. Internal to the exporter of this folder.
#pragma once

#include <memory>
#include <string>

#include "common/context.h"
#include "common/status.h"
#include "otlp/config.h"
#include "otlp/encode.h"

namespace otlp::detail {

// PEM contents of the configured TLS files, read once when the exporter is made.
struct TLSMaterial {
  std::string roots;
  std::string certificate;
  std::string key;
};

class Transport {
 public:
  virtual ~Transport() = default;
  // Returns once the collector answered, the send failed, or `ctx` ran out
  // (its deadline passed or it was cancelled); never later.
  virtual common::Status Send(const common::Context& ctx, ExportRequest request) = 0;
};

common::Result<std::unique_ptr<Transport>> NewGrpcTransport(const ExporterConfig& config, const TLSMaterial& tls);
common::Result<std::unique_ptr<Transport>> NewHttpTransport(const ExporterConfig& config, const TLSMaterial& tls);

// How often a send in progress looks at its context.
inline constexpr auto kCancelPoll = std::chrono::milliseconds(50);

}  // namespace otlp::detail
