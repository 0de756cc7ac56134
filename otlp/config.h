// The settings of the OTLP trace exporter, read from the standard
// OTEL_EXPORTER_OTLP_* variables; the traces-specific name wins over the general one.
#pragma once

#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "otlp/env.h"

namespace otlp {

enum class Protocol { kGrpc, kHttpProtobuf };
enum class Compression { kNone, kGzip };

struct ExporterConfig {
  Protocol protocol = Protocol::kHttpProtobuf;
  // gRPC: the channel target ("host:port", "unix:/path"); HTTP: the URL spans are posted to.
  std::string endpoint = "http://localhost:4318/v1/traces";
  // gRPC only: plaintext instead of TLS. An HTTP endpoint's scheme decides for itself.
  bool insecure = false;
  std::vector<std::pair<std::string, std::string>> headers;  // values may be secrets: never logged
  Compression compression = Compression::kNone;
  std::chrono::milliseconds timeout{10000};  // one export, connection included
  std::string certificateFile;               // PEM roots to trust; empty: the system's
  std::string clientCertificateFile;         // PEM, for mutual TLS (with the key)
  std::string clientKeyFile;
};

// Reads the variables; malformed values fall back to their defaults with one
// warning each.
ExporterConfig ReadExporterConfig(const EnvReader& env);

}  // namespace otlp
