/*
 * Builds a span exporter from its configuration and runs each export through one transport.
 * NewExporter reads the TLS files first, then hands their contents to the gRPC or the HTTP
 * transport, so a bad file fails at creation and not at the first export. The Exporter owns the
 * transport, puts the timeout on the caller's context and passes on the encoded batch.
 */
#include "otlp/exporter.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include "otlp/transport.h"

namespace otlp {
namespace {

common::Result<std::string> readPEM(const std::string& path, std::string_view what) {
  // No path means the file is not configured, which is not an error; the empty string carries that
  // on to the transports.
  if (path.empty()) return std::string();
  std::ifstream in(path, std::ios::binary);
  if (!in) return common::Status::Error("read " + std::string(what) + " " + path + ": " + std::strerror(errno));
  std::ostringstream buf;
  buf << in.rdbuf();
  if (in.bad()) return common::Status::Error("read " + std::string(what) + " " + path);
  return buf.str();
}

class Exporter : public tracing::SpanExporter {
 public:
  Exporter(std::unique_ptr<detail::Transport> transport, std::chrono::milliseconds timeout)
      : transport_(std::move(transport)), timeout_(timeout) {}

  common::Status ExportSpans(const common::Context& ctx, const std::vector<tracing::SpanRecord>& batch) override {
    // An empty batch succeeds without contacting the collector.
    if (batch.empty()) return common::OkStatus();
    return transport_->Send(ctx.WithTimeout(timeout_), EncodeSpans(batch));
  }

 private:
  std::unique_ptr<detail::Transport> transport_;
  const std::chrono::milliseconds timeout_;
};

}  // namespace

common::Result<std::unique_ptr<tracing::SpanExporter>> NewExporter(const ExporterConfig& config) {
  detail::TLSMaterial tls;
  ASSIGN_OR_RETURN(tls.roots, readPEM(config.certificateFile, "certificate"));
  ASSIGN_OR_RETURN(tls.certificate, readPEM(config.clientCertificateFile, "client certificate"));
  ASSIGN_OR_RETURN(tls.key, readPEM(config.clientKeyFile, "client key"));
  // The contents are compared, not the paths, so an empty file counts as a missing one.
  if (tls.certificate.empty() != tls.key.empty()) {
    return common::Status::Error("a client certificate needs its key, and a key its certificate");
  }
  std::unique_ptr<detail::Transport> transport;
  if (config.protocol == Protocol::kGrpc) {
    ASSIGN_OR_RETURN(transport, detail::NewGrpcTransport(config, tls));
  } else {
    ASSIGN_OR_RETURN(transport, detail::NewHttpTransport(config, tls));
  }
  return std::unique_ptr<tracing::SpanExporter>(std::make_unique<Exporter>(std::move(transport), config.timeout));
}

}  // namespace otlp
